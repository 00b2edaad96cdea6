// GrayView: a non-owning view of an 8-bit gray raster, row after row from the
// top, no gap between rows. 255 is no ink (white paper), 0 is full ink.
#pragma once

#include <cstdint>

struct GrayView {
  std::int64_t width = 0;
  std::int64_t height = 0;
  const std::uint8_t* pixels = nullptr;  // width * height bytes
};
