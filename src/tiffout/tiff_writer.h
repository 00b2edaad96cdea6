// The plate file writer: one fixed TIFF layout, little-endian, a single
// uncompressed 8-bit gray strip with the directory after the pixel data.
#pragma once

#include "base/byte_io.h"
#include "base/error.h"
#include "base/gray_view.h"

// Appends the whole plate file for `raster` to `file`. Returns the error of
// the first write that failed, unchanged; writes nothing after it.
Error writeGrayscaleTiff(ByteSink& file, const GrayView& raster);
