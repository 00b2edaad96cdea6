// The plate file writer: one fixed TIFF layout, little-endian, a single
// uncompressed 8-bit gray strip with the directory after the pixel data.
#pragma once

#include <cstdint>
#include <span>

#include "base/byte_io.h"
#include "base/error.h"
#include "base/gray_view.h"

// Whether plates of width x height can be written: each side must lie
// within 0 to tiff::kMaxPlateSide, 65535 (the format's 16-bit fields).
// Errors: "недопустимый размер изображения WxH" for a negative side,
// "размер изображения WxH превышает предел формата пластин 65535x65535"
// for one too large.
Error checkPlateSize(std::int64_t width, std::int64_t height);

// The length in bytes of the plate file that writeGrayscaleTiff writes for
// a raster of width x height, a size checkPlateSize accepts.
std::uint64_t grayscaleTiffSize(std::int64_t width, std::int64_t height);

// Appends the whole plate file for `raster` to `file`. A size that
// checkPlateSize refuses is refused with its error before anything is
// written. Otherwise returns the error of the first write that failed,
// unchanged; writes nothing after it.
Error writeGrayscaleTiff(ByteSink& file, const GrayView& raster);

// A plate's pixel data handed to the writer in pieces, for rasters that are
// never held whole.
class PixelBands {
 public:
  virtual ~PixelBands() = default;
  // Stores in *band the next bytes of the raster in raster order, valid until
  // the next call. The bands together hold exactly width * height bytes, and
  // each holds at least one; the writer asks for no more once it has them
  // all (so never, for an empty raster). An error ends the plate.
  virtual Error next(std::span<const std::uint8_t>* band) = 0;
};

// Appends the same plate file as writeGrayscaleTiff, byte for byte, for a
// raster of `width` x `height` whose pixels `bands` supplies; each band goes
// out in one write request. Returns the first error of a write or of
// `bands`, unchanged, and writes nothing after it; bands that do not add up
// to width * height bytes fail with "tiffout: pixel bands do not add up to
// N bytes".
Error writeGrayscaleTiffInBands(ByteSink& file, std::int64_t width, std::int64_t height,
                                PixelBands& bands);
