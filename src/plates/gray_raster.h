// GrayRaster: an 8-bit grayscale raster, row after row from the top, no gap
// between rows. 255 is no ink (white paper), 0 is full ink: every channel
// file is written negated, so its values read as ink coverage inverted.
#pragma once

#include <cstdint>

#include "base/gray_view.h"
#include "platform/pixel_buffer.h"

struct GrayRaster {
  std::int64_t width = 0;
  std::int64_t height = 0;
  PixelBuffer pixels;  // at least width * height bytes

  // A read-only view of the raster, valid while the raster lives unchanged.
  GrayView view() const { return GrayView{width, height, pixels.data()}; }
};
