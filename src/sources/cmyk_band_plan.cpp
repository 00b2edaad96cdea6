#include "sources/cmyk_band_plan.h"

#include <algorithm>
#include <string>

#include "base/checked_math.h"
#include "sources/cmyk_classify.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/block_decoder.h"
#include "tiffin/messages.h"

namespace sources {
namespace {

namespace tag = tiff::tag;
namespace compression = tiff::compression;

// Uncompressed strips are cut into work items of about this many bytes, so
// that one large strip still spreads over every core and needs no buffer
// larger than an item.
constexpr std::uint64_t kItemBytes = 1 << 20;

// Compressed blocks taller than a band are decoded a band at a time, each
// on a thread of its own, when there are at most this many side by side
// (a strip, or four planar ones; a few tall tiles); otherwise a block row
// is decoded whole.
constexpr std::uint64_t kMostStreams = 16;

// The header's own claims that no image can have: a width or height of 0
// (or none stated), which would give plates without pixels.
Error checkHeader(std::uint64_t width, std::uint64_t height) {
  if (width == 0) return tiffin::invalidFormat("image width is 0");
  if (height == 0) return tiffin::invalidFormat("image height is 0");
  return Error();
}

// A block decoded whole costs its stored rows' bytes, however little of
// them lies inside the image: a tile millions of pixels wide over an image
// of two thousand would take gigabytes. Such a block is decoded a band at
// a time, its columns beyond the image passed by, so it costs what the
// image's width does. Only a single block across can reach that far past
// the image; a block a little wider than what it covers (the usual right
// edge), or small anyway, is decoded whole as ever.
bool farWiderThanTheImage(const CmykBandPlan& p, std::uint64_t blockRows, std::uint64_t bandBytes) {
  const std::uint64_t inside = mulSaturating(std::min(p.grid.blockWidth, p.width), p.pixelBytes);
  return p.grid.across == 1 && p.rowBytes > mulSaturating(inside, 2) &&
         mulSaturating(p.rowBytes, blockRows) > bandBytes;
}

}  // namespace

Error planCmykBands(const tiffin::Directory& directory, std::uint64_t bandBytes,
                    CmykBandPlan* plan) {
  const auto field = [&](std::uint16_t t) -> const tiffin::Field& { return directory.field(t); };
  CmykBandPlan& p = *plan;
  p.width = field(tag::kImageWidth).first();
  p.height = field(tag::kImageLength).first();
  if (Error err = checkHeader(p.width, p.height); !err.ok()) return err;
  p.compression = field(tag::kCompression).first(compression::kNone);
  p.reverseBits = field(tag::kFillOrder).first() == tiff::fill_order::kLsbFirst;
  const tiffin::Field& bps = field(tag::kBitsPerSample);
  const std::uint32_t samples = field(tag::kSamplesPerPixel).first(bps.count);
  p.format.bytesPerSample = bps.first() / 8;
  p.format.bigEndian = directory.bigEndian;
  p.format.predictor = horizontalDifferencing(directory, p.compression);
  p.format.premultiplied = inksPremultiplied(directory);

  const std::uint32_t planarConfiguration =
      field(tag::kPlanarConfiguration).first(tiff::planar::kContiguous);
  if (planarConfiguration != tiff::planar::kContiguous &&
      planarConfiguration != tiff::planar::kSeparate) {
    return tiffin::unsupportedFeature("PlanarConfiguration " + std::to_string(planarConfiguration));
  }
  p.planar = planarConfiguration == tiff::planar::kSeparate;
  p.format.stride = p.planar ? 1 : samples;
  p.format.inks = p.planar ? 1 : 4;
  p.pixelBytes = std::uint64_t{p.format.stride} * p.format.bytesPerSample;

  if (Error err = blockGridOf(directory, p.width, p.height, &p.grid); !err.ok()) return err;
  // Planar files keep each sample's plane of strips or tiles after the one
  // before; only the four ink planes are read, and the alpha's after them
  // when the inks are premultiplied.
  p.planesRead = p.planar ? (p.format.premultiplied ? 5 : 4) : 1;
  const std::uint64_t blocks = p.grid.perPlane * p.planesRead;
  if (p.grid.offsets->size() < blocks || p.grid.byteCounts->size() < blocks) {
    return tiffin::invalidFormat("inconsistent header");
  }
  p.samples = samples;
  p.rowBytes = mulSaturating(p.grid.blockWidth, p.pixelBytes);
  p.itemRows = std::clamp<std::uint64_t>(kItemBytes / std::max<std::uint64_t>(p.rowBytes, 1), 1,
                                         std::max<std::uint64_t>(p.grid.blockHeight, 1));

  // Bands: whole rows of blocks where they are short enough, so that every
  // block is decoded in one go; else rows enough for bandBytes, the tall
  // blocks under them decoded a band at a time (uncompressed ones are read
  // a band at a time anyway).
  const std::uint64_t imageRowBytes =
      mulSaturating(mulSaturating(p.width, p.pixelBytes), p.planesRead);
  const std::uint64_t target =
      std::max<std::uint64_t>(bandBytes / std::max<std::uint64_t>(imageRowBytes, 1), 1);
  const std::uint64_t blockRows =
      std::max<std::uint64_t>(std::min(p.grid.blockHeight, p.height), 1);
  const std::uint64_t sideBySide = p.grid.across * p.planesRead;
  if (tiffin::isUncompressed(p.compression)) {
    p.bandRows = blockRows <= target ? blockRows * (target / blockRows) : target;
  } else if ((blockRows <= target && !farWiderThanTheImage(p, blockRows, bandBytes)) ||
             sideBySide > kMostStreams) {
    p.bandRows = blockRows * std::max<std::uint64_t>(target / blockRows, 1);
  } else {
    p.bandRows = target;
    p.streamed = true;
  }
  p.bandRows = std::min(p.bandRows, p.height);
  return Error();
}

}  // namespace sources
