// How a CMYK TIFF image is read band by band, planned from its directory
// alone: the sample layout the rows are separated with, the planes of
// blocks read, the rows of a band and whether tall compressed blocks are
// decoded a band at a time. Memory follows from the plan: it depends on
// the width and the file's strip or tile size, never on the height.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "sources/cmyk_rows.h"
#include "tiffin/directory.h"

namespace sources {

// A band of the image holds about this many bytes of decoded samples
// (whole strips or rows of tiles where they are shorter): enough work for
// every core, little enough that memory never depends on the image's
// height.
inline constexpr std::uint64_t kDefaultBandBytes = std::uint64_t{8} << 20;

struct CmykBandPlan {
  std::uint64_t width = 0, height = 0;
  std::uint32_t compression = 1;  // the Compression value
  bool reverseBits = false;       // FillOrder 2: every stored byte's bits reversed
  std::uint32_t samples = 4;      // samples per pixel, extra samples included
  RowSeparator::Format format;
  bool planar = false;
  std::uint64_t planesRead = 1;  // planes of blocks decoded: 1, 4 or 5
  std::uint64_t pixelBytes = 0;  // bytes of one pixel within a block
  std::uint64_t rowBytes = 0;    // bytes of one stored row of a block
  std::uint64_t itemRows = 0;    // rows of an uncompressed block per work item
  std::uint64_t bandRows = 0;    // image rows per band
  bool streamed = false;         // compressed blocks decoded a band at a time
  tiffin::BlockGrid grid;        // where the strips or tiles are; points into the directory
};

// Plans the reading of a directory that classifyCmyk took, bands of about
// `bandBytes` of decoded samples. Errors: "tiff: invalid format: image
// width is 0" (or height), "tiff: unsupported feature: PlanarConfiguration
// N", the block grid's, "tiff: invalid format: inconsistent header" when
// the file has fewer offsets or counts than blocks.
Error planCmykBands(const tiffin::Directory& directory, std::uint64_t bandBytes,
                    CmykBandPlan* plan);

}  // namespace sources
