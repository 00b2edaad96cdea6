// The plate file writer: one fixed TIFF layout, little-endian, a single
// uncompressed 8-bit gray strip with the directory after the pixel data.
#pragma once

#include "base/byte_io.h"
#include "base/error.h"
#include "base/gray_view.h"

// Appends the whole plate file for `raster` to `file`. The raster's width
// and height must each lie within 0 to 65535 (the format's 16-bit fields);
// any other size is refused before anything is written, with the error
// "недопустимый размер изображения WxH" for a negative side and
// "размер изображения WxH превышает предел формата пластин 65535x65535"
// for one too large. Otherwise returns the error of the first write that
// failed, unchanged; writes nothing after it.
Error writeGrayscaleTiff(ByteSink& file, const GrayView& raster);
