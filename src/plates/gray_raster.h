// GrayRaster: an 8-bit grayscale raster, row after row from the top, no gap
// between rows. 255 is no ink (white paper), 0 is full ink: every channel
// file is written negated, so its values read as ink coverage inverted.
#pragma once

#include <cstdint>

#include "base/buffer.h"

struct GrayRaster {
  std::int64_t width = 0;
  std::int64_t height = 0;
  PixelBuffer pixels;  // at least width * height bytes
};

// A non-owning view of gray pixels, used where plates share buffers.
struct GrayView {
  std::int64_t width = 0;
  std::int64_t height = 0;
  const std::uint8_t* pixels = nullptr;  // width * height bytes
};
