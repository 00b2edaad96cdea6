// Writes the CMYK fuzzer's seed corpus into the directory given: small CMYK
// files in the layouts the CMYK reader takes (8 and 16 bits, contiguous with
// an alpha sample or two unspecified extra samples, planar, strips and
// tiles, every compression (ZSTD, LZMA and JPEG as their libraries' encoders
// write them), with and without the predictor, both byte orders, classic
// TIFF and BigTIFF, premultiplied alphas, bits in either fill order), and
// files that
// walk its limits: many extra samples (as many as it takes, and one more),
// strips that claim far more bytes or rows than they hold, strips that share
// one compressed stream, headers without pixels, predictors it refuses.
// Every seed must fit the fuzzer's largest input (the optional second
// argument, libFuzzer's -max_len), and decode or fail as it is meant to;
// otherwise this program fails.
//
//   make_cmyk_seeds DIR [MAX_LEN]
#include <lzma.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "sources/cmyk_classify.h"
#include "testing/cmyk_image.h"
#include "testing/jpeg_encoder.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"

using testsupport::Bytes;
using testsupport::encodeDeflate;
using testsupport::TiffBuilder;
using tiff::type::kLong;
using tiff::type::kShort;
namespace tag = tiff::tag;
namespace compression = tiff::compression;

namespace {

constexpr std::uint32_t kMaxExtraSamplesForSeeds = sources::kMaxExtraSamples;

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
  bool premultiplied = false;  // the first extra sample an associated alpha
  bool lsbFirst = false;       // FillOrder 2: stored bytes bit-reversed
  bool bigTiff = false;        // offsets and counts as LONG8
};

// A block's bytes in `code`; JPEG blocks abbreviated, their tables apart
// (jpegTables below), of `cols` x `rows` pixels of 4 samples, or 1 when
// `gray`.
Bytes encode(std::uint32_t code, const Bytes& raw, std::uint32_t cols, std::uint32_t rows,
             bool gray) {
  switch (code) {
    case compression::kZstd: {
      Bytes out(ZSTD_compressBound(raw.size()));
      out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
      return out;
    }
    case compression::kLzma: {
      Bytes out(lzma_stream_buffer_bound(raw.size()));
      std::size_t n = 0;
      lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, raw.data(), raw.size(), out.data(), &n,
                              out.size());
      out.resize(n);
      return out;
    }
    case compression::kJpeg: {
      testsupport::JpegEncoding e;
      if (gray) e.input = e.stored = JCS_GRAYSCALE;
      e.withTables = false;
      e.quality = 75;
      return testsupport::encodeJpeg(raw, static_cast<int>(cols), static_cast<int>(rows), e);
    }
    default:
      return testsupport::encodeFor(code, raw);
  }
}

// A 9 x 7 image: strips of 3 rows, or 8 x 8 tiles (so edge tiles are cut).
Bytes build(const Layout& l) {
  const std::uint32_t width = 9, height = 7, samples = 4 + l.extra;
  const std::uint32_t planes = l.planar ? samples : 1;
  const std::uint32_t pixelBytes = (l.planar ? 1 : samples) * l.bits / 8;
  TiffBuilder b(l.bigEndian, l.bigTiff);
  std::vector<std::uint32_t> offsets, counts;
  const std::uint32_t blockWidth = l.tiled ? 8 : width, blockHeight = l.tiled ? 8 : 3;
  unsigned seed = 0;
  for (std::uint32_t p = 0; p < planes; ++p) {
    for (std::uint32_t y = 0; y < height; y += blockHeight) {
      for (std::uint32_t x = 0; x < width; x += blockWidth) {
        const std::uint32_t rows = l.tiled ? blockHeight : std::min(blockHeight, height - y);
        const Bytes raw = pattern(std::size_t{blockWidth} * rows * pixelBytes, seed++);
        Bytes data = encode(l.compression, raw, blockWidth, rows, l.planar);
        if (l.lsbFirst) {
          for (std::uint8_t& byte : data) byte = reverseBits(byte);
        }
        offsets.push_back(b.block(data));
        counts.push_back(static_cast<std::uint32_t>(data.size()));
      }
    }
  }
  b.tag(tag::kImageWidth, width).tag(tag::kImageLength, height);
  b.tag(tag::kBitsPerSample, kShort, std::vector<std::uint32_t>(samples, l.bits));
  b.tag(tag::kCompression, l.compression)
      .tag(tag::kPhotometricInterpretation, tiff::photometric::kSeparated);
  if (l.lsbFirst) b.tag(tag::kFillOrder, tiff::fill_order::kLsbFirst);
  const std::uint16_t blockType = l.bigTiff ? tiff::type::kLong8 : kLong;
  if (!l.tiled) b.tag(tag::kStripOffsets, blockType, offsets);
  b.tag(tag::kSamplesPerPixel, samples);
  if (!l.tiled)
    b.tag(tag::kRowsPerStrip, blockHeight).tag(tag::kStripByteCounts, blockType, counts);
  b.tag(tag::kPlanarConfiguration, l.planar ? tiff::planar::kSeparate : tiff::planar::kContiguous);
  if (l.predictor) b.tag(tag::kPredictor, tiff::predictor::kHorizontal);
  if (l.tiled) {
    b.tag(tag::kTileWidth, blockWidth).tag(tag::kTileLength, blockHeight);
    b.tag(tag::kTileOffsets, blockType, offsets).tag(tag::kTileByteCounts, blockType, counts);
  }
  b.tag(tag::kInkSet, tiff::ink_set::kCmyk);
  if (l.extra > 0) {
    std::vector<std::uint32_t> extra(l.extra, tiff::extra_samples::kUnspecified);
    if (l.premultiplied) {
      extra[0] = tiff::extra_samples::kAssociatedAlpha;
    } else if (l.extra == 1) {
      extra[0] = tiff::extra_samples::kUnassociatedAlpha;
    }
    b.tag(tag::kExtraSamples, kShort, extra);
  }
  if (l.compression == compression::kJpeg) {
    testsupport::JpegEncoding e;
    e.quality = 75;
    const Bytes tables =
        testsupport::jpegTables(static_cast<int>(blockWidth), static_cast<int>(blockHeight), e);
    b.tag(tag::kJpegTables, tiff::type::kUndefined,
          std::vector<std::uint32_t>(tables.begin(), tables.end()));
  }
  return b.build();
}

// The strips and tags of a 4-ink, 8-bit image `width` wide in strips of
// `rowsPerStrip` rows, the strips given as (offset, byte count).
Bytes stripFile(TiffBuilder& b, std::uint32_t width, std::uint32_t height,
                std::uint32_t rowsPerStrip, std::uint32_t code,
                const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& counts,
                std::uint32_t predictor = 0) {
  b.tag(tag::kImageWidth, kLong, {width}).tag(tag::kImageLength, kLong, {height});
  b.tag(tag::kBitsPerSample, kShort, {8, 8, 8, 8});
  b.tag(tag::kCompression, code)
      .tag(tag::kPhotometricInterpretation, tiff::photometric::kSeparated);
  b.tag(tag::kStripOffsets, kLong, offsets).tag(tag::kSamplesPerPixel, 4);
  b.tag(tag::kRowsPerStrip, kLong, {rowsPerStrip}).tag(tag::kStripByteCounts, kLong, counts);
  if (predictor != 0) b.tag(tag::kPredictor, predictor);
  return b.build();
}

// Files at the reader's limits, each with whether it must decode.
std::vector<std::pair<Bytes, bool>> limitFiles() {
  std::vector<std::pair<Bytes, bool>> files;
  // As many extra samples as the reader takes, and one more.
  for (std::uint32_t extra : {kMaxExtraSamplesForSeeds, kMaxExtraSamplesForSeeds + 1}) {
    Layout l{8, extra, false, false, compression::kLzw, true, false};
    files.emplace_back(build(l), extra == kMaxExtraSamplesForSeeds);
  }
  // Strips that share one stream of zeros eight times the image, each
  // needing one row of it: every strip's decoding meets the whole stream.
  for (std::uint32_t code : {compression::kDeflate, compression::kLzw, compression::kPackBits}) {
    TiffBuilder b;
    const std::uint32_t width = 64, height = 48;
    const std::size_t zeros = std::size_t{width} * 4 * height * 8;
    // PackBits as runs of 128 zeros; the test encoder writes literals only.
    Bytes stream;
    if (code == compression::kPackBits) {
      for (std::size_t i = 0; i < zeros; i += 128) stream.insert(stream.end(), {0x81, 0x00});
    } else {
      stream = testsupport::encodeFor(code, Bytes(zeros, 0));
    }
    const std::uint32_t offset = b.block(stream);
    files.emplace_back(
        stripFile(b, width, height, 1, code, std::vector<std::uint32_t>(height, offset),
                  std::vector<std::uint32_t>(height, static_cast<std::uint32_t>(stream.size()))),
        true);
  }
  // One strip claiming far more bytes than the file has, and one claiming
  // rows of a wide image that its data does not hold.
  {
    TiffBuilder b;
    const Bytes stream = encodeDeflate(pattern(9 * 4 * 7, 5));
    const std::uint32_t offset = b.block(stream);
    files.emplace_back(stripFile(b, 9, 7, 7, compression::kDeflate, {offset}, {0x7FFFFFF0u}), true);
  }
  // (Within the fuzzer's area limit of 2^20 pixels, so that they are
  // decoded.)
  {
    TiffBuilder b;
    const Bytes stream = encodeDeflate(pattern(4096, 9));
    const std::uint32_t offset = b.block(stream);
    files.emplace_back(stripFile(b, 250000, 4, 4, compression::kDeflate, {offset},
                                 {static_cast<std::uint32_t>(stream.size())}),
                       false);
  }
  // One LZW strip of 8192 x 128 pixels of 64 16-bit samples, 128 MiB, with
  // a few KiB of data.
  {
    TiffBuilder b;
    const std::uint32_t samples = 4 + kMaxExtraSamplesForSeeds;
    const Bytes stream = testsupport::encodeLzw(pattern(4096, 2));
    const std::uint32_t offset = b.block(stream);
    b.tag(tag::kImageWidth, 8192).tag(tag::kImageLength, 128);
    b.tag(tag::kBitsPerSample, kShort, std::vector<std::uint32_t>(samples, 16));
    b.tag(tag::kCompression, compression::kLzw);
    b.tag(tag::kPhotometricInterpretation, tiff::photometric::kSeparated);
    b.tag(tag::kStripOffsets, kLong, {offset}).tag(tag::kSamplesPerPixel, samples);
    b.tag(tag::kRowsPerStrip, 128)
        .tag(tag::kStripByteCounts, kLong, {static_cast<std::uint32_t>(stream.size())});
    b.tag(tag::kExtraSamples, kShort, std::vector<std::uint32_t>(kMaxExtraSamplesForSeeds, 0));
    files.emplace_back(b.build(), false);
  }
  // Headers without pixels, and a predictor that is refused.
  for (std::uint32_t width : {0u, 9u}) {
    TiffBuilder b;
    const std::uint32_t offset = b.block(pattern(64, 1));
    files.emplace_back(
        stripFile(b, width, width == 0 ? 2 : 0, 1, compression::kNone, {offset}, {64}), false);
  }
  {
    TiffBuilder b;
    const Bytes stream = testsupport::encodeLzw(pattern(9 * 4 * 7, 3));
    const std::uint32_t offset = b.block(stream);
    files.emplace_back(stripFile(b, 9, 7, 7, compression::kLzw, {offset},
                                 {static_cast<std::uint32_t>(stream.size())}, 3),
                       false);
  }
  return files;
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
  const auto write = [&](const Bytes& file, bool mustDecode) {
    testsupport::MemorySource source(file);
    testsupport::CmykImage image;
    sources::CmykRefusal refusal;
    const Error err = testsupport::decodeCmyk(source, nullptr, &image, &refusal, 1);
    if (err.ok() != mustDecode || file.size() > maxLen) {
      std::fprintf(stderr, "make_cmyk_seeds: seed %d: %s, %zu bytes\n", n,
                   file.size() > maxLen ? "too long"
                   : err.ok()           ? "decodes"
                                        : err.message().c_str(),
                   file.size());
      return false;
    }
    std::ofstream out(dir + "/cmyk" + std::to_string(n++) + ".tif", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return true;
  };
  for (std::uint32_t bits : {8u, 16u}) {
    for (std::uint32_t code :
         {compression::kNone, compression::kLzw, compression::kDeflate, compression::kDeflateOld,
          compression::kPackBits, compression::kZstd, compression::kLzma, compression::kJpeg}) {
      // JPEG data is 8-bit.
      if (code == compression::kJpeg && bits != 8) continue;
      for (int variant = 0; variant < 6; ++variant) {
        Layout l{bits,
                 static_cast<std::uint32_t>(variant % 3),
                 variant == 1 || variant == 3 || variant == 5,
                 variant >= 2,
                 code,
                 variant != 0,
                 (variant + bits / 8 + code) % 2 == 1};
        // Premultiplied alphas in tiles, contiguous and planar; bits stored
        // the other way round in some of every kind; BigTIFF in some.
        l.premultiplied = variant >= 4;
        l.lsbFirst = (variant + code) % 3 == 0;
        l.bigTiff = (variant + code) % 4 == 1;
        // The test encoder's JPEG has 4 components, or 1 for a planar file.
        if (code == compression::kJpeg && !l.planar) l.extra = 0;
        if (!write(build(l), true)) return 1;
      }
    }
  }
  for (const auto& [file, mustDecode] : limitFiles()) {
    if (!write(file, mustDecode)) return 1;
  }
  std::printf("%d CMYK seeds\n", n);
  return 0;
}
