// Writes the CMYK fuzzer's seed corpus into the directory given: small CMYK
// files in the layouts the CMYK reader takes (8 and 16 bits, contiguous with
// an alpha sample or two unspecified extra samples, planar, strips and
// tiles, every compression, with and without the predictor, both byte
// orders). Every seed must decode and fit the fuzzer's largest input (the
// optional second argument, libFuzzer's -max_len); otherwise this program
// fails.
//
//   make_cmyk_seeds DIR [MAX_LEN]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/cmyk_reader.h"

using testsupport::Bytes;
using testsupport::TiffBuilder;
using tiff::type::kLong;
using tiff::type::kShort;
namespace tag = tiff::tag;
namespace compression = tiff::compression;

namespace {

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed) / 3);
  return b;
}

struct Layout {
  std::uint32_t bits;
  std::uint32_t extra;  // extra samples after the four inks
  bool planar;
  bool tiled;
  std::uint32_t compression;
  bool predictor;
  bool bigEndian;
};

// A 9 x 7 image: strips of 3 rows, or 8 x 8 tiles (so edge tiles are cut).
Bytes build(const Layout& l) {
  const std::uint32_t width = 9, height = 7, samples = 4 + l.extra;
  const std::uint32_t planes = l.planar ? samples : 1;
  const std::uint32_t pixelBytes = (l.planar ? 1 : samples) * l.bits / 8;
  TiffBuilder b(l.bigEndian);
  std::vector<std::uint32_t> offsets, counts;
  const std::uint32_t blockWidth = l.tiled ? 8 : width, blockHeight = l.tiled ? 8 : 3;
  unsigned seed = 0;
  for (std::uint32_t p = 0; p < planes; ++p) {
    for (std::uint32_t y = 0; y < height; y += blockHeight) {
      for (std::uint32_t x = 0; x < width; x += blockWidth) {
        const std::uint32_t rows = l.tiled ? blockHeight : std::min(blockHeight, height - y);
        const Bytes raw = pattern(std::size_t{blockWidth} * rows * pixelBytes, seed++);
        const Bytes data = testsupport::encodeFor(l.compression, raw);
        offsets.push_back(b.block(data));
        counts.push_back(static_cast<std::uint32_t>(data.size()));
      }
    }
  }
  b.tag(tag::kImageWidth, width).tag(tag::kImageLength, height);
  b.tag(tag::kBitsPerSample, kShort, std::vector<std::uint32_t>(samples, l.bits));
  b.tag(tag::kCompression, l.compression).tag(tag::kPhotometricInterpretation, tiff::photometric::kSeparated);
  if (!l.tiled) b.tag(tag::kStripOffsets, kLong, offsets);
  b.tag(tag::kSamplesPerPixel, samples);
  if (!l.tiled) b.tag(tag::kRowsPerStrip, blockHeight).tag(tag::kStripByteCounts, kLong, counts);
  b.tag(tag::kPlanarConfiguration, l.planar ? tiff::planar::kSeparate : tiff::planar::kContiguous);
  if (l.predictor) b.tag(tag::kPredictor, tiff::predictor::kHorizontal);
  if (l.tiled) {
    b.tag(tag::kTileWidth, blockWidth).tag(tag::kTileLength, blockHeight);
    b.tag(tag::kTileOffsets, kLong, offsets).tag(tag::kTileByteCounts, kLong, counts);
  }
  b.tag(tag::kInkSet, tiff::ink_set::kCmyk);
  if (l.extra == 1) b.tag(tag::kExtraSamples, kShort, {tiff::extra_samples::kUnassociatedAlpha});
  if (l.extra == 2) b.tag(tag::kExtraSamples, kShort, {0, 0});
  return b.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_cmyk_seeds DIR [MAX_LEN]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t maxLen = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : SIZE_MAX;
  int n = 0;
  for (std::uint32_t bits : {8u, 16u}) {
    for (std::uint32_t code : {compression::kNone, compression::kLzw, compression::kDeflate,
                               compression::kDeflateOld, compression::kPackBits}) {
      for (int variant = 0; variant < 4; ++variant) {
        const Layout l{bits, static_cast<std::uint32_t>(variant % 3), variant == 1 || variant == 3,
                       variant >= 2, code, variant != 0, (variant + bits / 8 + code) % 2 == 1};
        const Bytes file = build(l);
        testsupport::MemorySource source(file);
        tiffin::CmykImage image;
        tiffin::CmykRefusal refusal;
        const Error err = tiffin::decodeCmyk(source, nullptr, &image, &refusal, 1);
        if (!err.ok() || file.size() > maxLen) {
          std::fprintf(stderr, "make_cmyk_seeds: seed %d: %s, %zu bytes\n", n,
                       err.ok() ? "too long" : err.message().c_str(), file.size());
          return 1;
        }
        std::ofstream out(dir + "/cmyk" + std::to_string(n++) + ".tif", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      }
    }
  }
  std::printf("%d CMYK seeds\n", n);
  return 0;
}
