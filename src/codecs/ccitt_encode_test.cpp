#include "codecs/ccitt_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "platform/platform.h"
#include "testing/bilevel_images.h"
#include "testing/test_support.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/directory.h"

namespace codecs {
namespace {

using testsupport::BilevelImage;
using testsupport::bitsToBytes;
using testsupport::Bytes;
using testsupport::makeBilevel;

Bytes encode(const BilevelImage& image) {
  Group4Encoder encoder(image.width);
  for (std::int64_t y = 0; y < image.height; ++y) {
    encoder.encodeRow(std::span(image.bits)
                          .subspan(static_cast<std::size_t>(y) * image.stride(), image.stride()));
  }
  Bytes out;
  encoder.finish(&out);
  return out;
}

// The images every test codes: each mode of the coding (pass, the seven
// vertical offsets, horizontal with runs of every code length and past the
// longest make-up code), rows of no ink, all ink and alternating pixels, at
// widths on and off byte and word boundaries.
std::vector<std::pair<std::string, BilevelImage>> images() {
  std::vector<std::pair<std::string, BilevelImage>> list;
  for (const std::int64_t w : {1, 7, 8, 9, 63, 64, 65, 1728, 2561, 6000}) {
    const std::string at = " width " + std::to_string(w);
    list.emplace_back("no ink" + at, makeBilevel(w, 3, [](auto, auto) { return false; }));
    list.emplace_back("all ink" + at, makeBilevel(w, 3, [](auto, auto) { return true; }));
    list.emplace_back("alternating" + at,
                      makeBilevel(w, 4, [](auto x, auto) { return x % 2 == 1; }));
    list.emplace_back("checkerboard" + at,
                      makeBilevel(w, 5, [](auto x, auto y) { return (x + y) % 2 == 0; }));
    list.emplace_back("ink then paper rows" + at,
                      makeBilevel(w, 6, [](auto, auto y) { return y % 3 == 1; }));
  }
  // Edges drifting by -4 to 4 pixels a row (vertical and pass modes), dots
  // that appear and vanish (pass mode), and noise (horizontal mode).
  list.emplace_back("drifting edges", makeBilevel(997, 60, [](auto x, auto y) {
                      const std::int64_t shift = (y % 9) - 4;
                      return (x + shift * y / 3) % 40 < 17;
                    }));
  list.emplace_back("dots", makeBilevel(300, 90, [](auto x, auto y) {
                      const auto dx = x % 16 - 8, dy = y % 16 - 8;
                      return dx * dx + dy * dy < (y / 16 + 1) * 7;
                    }));
  std::mt19937 rng(28);
  BilevelImage noise = makeBilevel(777, 40, [&](auto, auto) { return rng() % 3 == 0; });
  list.emplace_back("noise", noise);
  // Every run length from 0 to the width, both colours.
  list.emplace_back("every run", testsupport::everyRunLength());
  return list;
}

TEST(Group4EncoderTest, CodesKnownRowsAsTheCodeTablesSay) {
  struct Case {
    const char* name;
    BilevelImage image;
    const char* bits;
  };
  const Case cases[] = {
      // V0 against the white line above, then EOFB.
      {"one white row", makeBilevel(8, 1, [](auto, auto) { return false; }),
       "1 000000000001 000000000001"},
      // Horizontal: white 0 (00110101), black 8 (000101); then V0 under it.
      {"black row, then the same", makeBilevel(8, 2, [](auto, auto) { return true; }),
       "001 00110101 000101  1 1  000000000001 000000000001"},
      // Horizontal white 3 (1000) black 2 (11), V0 to the end; next row
      // the dot one pixel left: a1 one left of b1 (VL1 010), a2 one left of
      // b2 (VL1 010), then V0 at the end.
      {"a dot moving left",
       makeBilevel(10, 2,
                   [](auto x, auto y) { return y == 0 ? x == 3 || x == 4 : x == 2 || x == 3; }),
       "001 1000 11 1  010 010 1  000000000001 000000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(bitsToBytes(c.bits), encode(c.image)) << c.name;
}

TEST(Group4EncoderTest, TheDecoderGivesEveryImageBack) {
  for (const auto& [name, image] : images()) {
    const Bytes coded = encode(image);
    Bytes decoded(image.bits.size() + 1, 0xAB);
    std::int64_t rows = -1;
    const Error err = decodeCcitt(coded, CcittMode::kGroup4, false, image.width, image.height,
                                  std::span(decoded).first(image.bits.size()), &rows);
    ASSERT_TRUE(err.ok()) << name << ": " << err.message();
    ASSERT_EQ(image.height, rows) << name;
    EXPECT_EQ(0xAB, decoded.back()) << name;
    decoded.pop_back();
    ASSERT_EQ(image.bits, decoded) << name;
  }
}

TEST(Group4EncoderTest, IgnoresBitsPastTheWidthAndStartsAfreshAfterFinish) {
  const BilevelImage clean = makeBilevel(13, 4, [](auto x, auto y) { return (x * y) % 5 == 1; });
  BilevelImage dirty = clean;
  for (std::int64_t y = 0; y < dirty.height; ++y)
    dirty.bits[static_cast<std::size_t>(y) * 2 + 1] |= 0x07;
  EXPECT_EQ(encode(clean), encode(dirty));

  Group4Encoder encoder(clean.width);
  Bytes first, second;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int64_t y = 0; y < clean.height; ++y) {
      encoder.encodeRow(std::span(clean.bits).subspan(static_cast<std::size_t>(y) * 2, 2));
    }
    encoder.finish(pass == 0 ? &first : &second);
  }
  EXPECT_EQ(encode(clean), first);
  EXPECT_EQ(first, second);
}

// libtiff reads the encoder's strips back: each image becomes a Group 4
// TIFF of several strips, tiffcp rewrites it uncompressed, and the rows must
// be the image's.
TEST(Group4EncoderTest, LibtiffDecodesTheStrips) {
  std::string tiffcp;
  if (!platform::findProgram("tiffcp", &tiffcp).ok()) {
    GTEST_SKIP() << "libtiff's tiffcp is not installed";
  }
  namespace tag = tiff::tag;
  const std::filesystem::path dir = testsupport::scratchDirForTest();
  for (const auto& [name, image] : images()) {
    const std::int64_t rowsPerStrip = std::max<std::int64_t>(1, image.height / 3);
    std::vector<Bytes> strips;
    for (std::int64_t first = 0; first < image.height; first += rowsPerStrip) {
      const std::int64_t rows = std::min(rowsPerStrip, image.height - first);
      BilevelImage part{image.width, rows, {}};
      const auto from = image.bits.begin() + static_cast<std::ptrdiff_t>(first * image.stride());
      part.bits.assign(from, from + static_cast<std::ptrdiff_t>(rows * image.stride()));
      strips.push_back(encode(part));
    }
    testsupport::TiffBuilder b;
    b.tag(tag::kImageWidth, tiff::type::kLong, {static_cast<std::uint32_t>(image.width)});
    b.tag(tag::kImageLength, tiff::type::kLong, {static_cast<std::uint32_t>(image.height)});
    b.tag(tag::kBitsPerSample, 1);
    b.tag(tag::kCompression, tiff::compression::kCcittGroup4);
    b.tag(tag::kPhotometricInterpretation, tiff::photometric::kWhiteIsZero);
    b.tag(tag::kSamplesPerPixel, 1);
    b.tag(tag::kRowsPerStrip, tiff::type::kLong, {static_cast<std::uint32_t>(rowsPerStrip)});
    b.strips(strips);
    const std::filesystem::path packed = dir / "packed.tif";
    const std::filesystem::path plain = dir / "plain.tif";
    testsupport::writeFile(packed, b.build());
    std::string output;
    ASSERT_TRUE(
        platform::runProgram(tiffcp,
                             {"-c", "none", "-f", "msb2lsb", "-r", std::to_string(image.height),
                              packed.string(), plain.string()},
                             &output)
            .ok())
        << name << ": " << output;
    const Bytes file = testsupport::readFile(plain);
    const std::uint16_t consulted[] = {tag::kStripOffsets, tag::kStripByteCounts};
    testsupport::MemorySource source(file);
    tiffin::Directory d;
    ASSERT_TRUE(tiffin::readDirectory(source, consulted, nullptr, &d).ok()) << name;
    const tiffin::Field& offsets = d.field(tag::kStripOffsets);
    const tiffin::Field& counts = d.field(tag::kStripByteCounts);
    Bytes rows;
    for (std::uint32_t i = 0; i < offsets.size(); ++i) {
      const auto at = file.begin() + static_cast<std::ptrdiff_t>(offsets.at(i));
      rows.insert(rows.end(), at, at + static_cast<std::ptrdiff_t>(counts.at(i)));
    }
    ASSERT_EQ(image.bits, rows) << name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace codecs
