// A CMYK file decoded whole, through the same bands as the plates are made
// from, so that what a test or fuzz target sees is what a run decodes.
// Header-only, so that the fuzz targets take it without the test library.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "bands/cmyk_bands.h"
#include "base/byte_io.h"
#include "base/error.h"
#include "platform/pixel_buffer.h"
#include "sources/refusal.h"
#include "sources/tiff_cmyk.h"

namespace testsupport {

struct CmykImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  // The plate value of every pixel of each ink, indexed by Ink (C, M, Y, K):
  // width * height bytes each, row after row from the top, no gap between
  // rows (see sources/cmyk_rows.h for the values).
  std::array<PixelBuffer, 4> planes;
};

// Decodes the CMYK TIFF in `source` into *image, band after band as
// sources::openTiffCmykBands reads them, with its refusals and errors; on
// failure the planes are left empty. Planes that cannot be allocated fail
// with "tiff: invalid format: image too large".
inline Error decodeCmyk(ByteSource& source, const bands::BeforePixels& beforePixels,
                        CmykImage* image, sources::CmykRefusal* refusal, unsigned threads = 0) {
  std::unique_ptr<bands::CmykBandSource> bands;
  if (Error err = sources::openTiffCmykBands(source, beforePixels, &bands, refusal, threads);
      !err.ok())
    return err;
  const auto width = static_cast<std::uint64_t>(bands->width());
  const auto height = static_cast<std::uint64_t>(bands->height());
  const auto bandRows = static_cast<std::uint64_t>(bands->bandRows());
  image->width = bands->width();
  image->height = bands->height();
  const Error tooLarge = Error::failure("tiff: invalid format: image too large");
  std::uint64_t size;
  if (__builtin_mul_overflow(width, height, &size) ||
      size > std::numeric_limits<std::size_t>::max()) {
    return tooLarge;
  }
  std::uint8_t* planes[4];
  for (std::size_t k = 0; k < 4; ++k) {
    if (!image->planes[k].allocate(static_cast<std::size_t>(size))) {
      for (PixelBuffer& p : image->planes) p.reset();
      return tooLarge;
    }
    planes[k] = image->planes[k].mutableData();
  }
  for (std::uint64_t y = 0; y < height; y += bandRows) {
    const std::array<std::uint8_t*, 4> band = {planes[0] + y * width, planes[1] + y * width,
                                               planes[2] + y * width, planes[3] + y * width};
    if (Error err =
            bands->readBand(static_cast<std::int64_t>(std::min(bandRows, height - y)), band);
        !err.ok()) {
      for (PixelBuffer& p : image->planes) p.reset();
      return err;
    }
  }
  return Error();
}

}  // namespace testsupport
