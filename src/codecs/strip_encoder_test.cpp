/*
 * Round-trips the LZW and PackBits coders, and then the strip encoders, through the matching
 * decoders, and checks the differencing and the compression table directly. The inputs come from
 * generators with fixed seeds, so a failure repeats with the same bytes. A round trip sizes its
 * buffer by the coder's bound, encodes, shrinks the buffer to the returned length and compares the
 * decoded bytes with the input.
 */
#include "codecs/strip_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/inflate.h"
#include "codecs/lzw.h"
#include "codecs/lzw_encode.h"
#include "codecs/packbits.h"
#include "codecs/packbits_encode.h"
#include "testing/coded_streams.h"

namespace codecs {
namespace {

using testsupport::decodeWith;
using testsupport::randomBytes;

using Bytes = std::vector<std::uint8_t>;

Bytes noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // The cast keeps the low 8 bits of each draw. The sequence of mt19937 is fixed by the C++
  // standard, so a seed gives the same bytes on every platform.
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Inputs of every kind a plate holds: paper (one value), noise (one code per
// byte, every code width and table clear), smooth tones, short repeats.
std::vector<std::pair<std::string, Bytes>> samples() {
  std::vector<std::pair<std::string, Bytes>> s;
  s.emplace_back("empty", Bytes{});
  s.emplace_back("one byte", Bytes{7});
  s.emplace_back("paper", Bytes(200000, 255));
  s.emplace_back("noise", noise(100000, 1));
  Bytes smooth(150000);
  std::mt19937 rng(3);
  // The base value rises by one every 300 samples and wraps to 0 after 256 * 300 = 76800 of them;
  // about one sample in four is one higher, which breaks up the runs.
  for (std::size_t i = 0; i < smooth.size(); ++i)
    smooth[i] = static_cast<std::uint8_t>(i / 300 + (rng() % 4 == 0));
  s.emplace_back("smooth", smooth);
  Bytes pairs;
  // The cycle a, a, b, c, c puts pairs next to a single byte and next to other pairs, but never
  // makes a run of three.
  for (int i = 0; i < 40000; ++i) pairs.push_back(static_cast<std::uint8_t>("aabcc"[i % 5]));
  s.emplace_back("short repeats", pairs);
  return s;
}

TEST(LzwEncodeTest, OwnDecoderGivesBackEveryInput) {
  // One encoder codes all the samples in turn, so state left over from one input would show up in
  // the next.
  LzwEncoder encoder;
  for (const auto& [name, data] : samples()) {
    Bytes coded(lzwEncodeBound(data.size()));
    coded.resize(encoder.encode(data, coded.data()));
    Error err;
    EXPECT_EQ(data, decodeWith(decodeLzw, coded, data.size(), &err)) << name;
    EXPECT_TRUE(err.ok()) << name << ": " << err.message();
  }
}

// Every length up to past the first table clear: the stream ends at each
// point of the code widths' growth, where the last code and
// EndOfInformation must take the width the decoder expects.
TEST(LzwEncodeTest, StreamsEndingAtEveryCodeWidthChange) {
  LzwEncoder encoder;
  // Noise rarely repeats a pair, so nearly every byte adds a table entry. Entries start at 258 and
  // 12-bit codes end below 4096, so the table fills after a little over 4096 - 258 = 3838 bytes,
  // and 4200 goes past that.
  const Bytes all = noise(4200, 11);
  for (std::size_t n = 0; n <= all.size(); ++n) {
    const Bytes data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes coded(lzwEncodeBound(n));
    coded.resize(encoder.encode(data, coded.data()));
    ASSERT_LE(coded.size(), lzwEncodeBound(n));
    Error err;
    const Bytes back = decodeWith(decodeLzw, coded, n, &err);
    // The assertions end the test at the first bad length, where expectations could report
    // thousands of them.
    ASSERT_TRUE(err.ok()) << n << ": " << err.message();
    ASSERT_EQ(data, back) << n;
  }
}

TEST(LzwEncodeTest, PaperShrinksManyTimes) {
  LzwEncoder encoder;
  const Bytes paper(65536, 0);
  Bytes coded(lzwEncodeBound(paper.size()));
  // On a single value each code can cover one byte more than the last, so about 362 codes reach
  // 65536 bytes (1 + 2 + ... + 362 = 65703). At 9 to 10 bits a code that is roughly 420 bytes,
  // well under the limit of 65536 / 50 = 1310.
  EXPECT_LT(encoder.encode(paper, coded.data()), paper.size() / 50);
}

TEST(PackBitsEncodeTest, OwnDecoderGivesBackEveryInputRowByRow) {
  // 127, 128 and 129 lie around the 128 bytes that one header can cover at most.
  for (const std::size_t rowBytes : {std::size_t{1}, std::size_t{2}, std::size_t{127},
                                     std::size_t{128}, std::size_t{129}, std::size_t{1000}}) {
    for (const auto& [name, sample] : samples()) {
      // encodePackBits needs whole rows, so the tail is cut off: 200000 bytes in rows of 127 keep
      // 1574 rows, or 199898 bytes. A sample shorter than one row becomes empty input with no
      // rows.
      const Bytes data(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(
                                                            sample.size() / rowBytes * rowBytes));
      const std::size_t rows = data.size() / rowBytes;
      Bytes coded(packBitsEncodeBound(rowBytes, rows));
      coded.resize(encodePackBits(data, rowBytes, coded.data()));
      ASSERT_LE(coded.size(), packBitsEncodeBound(rowBytes, rows));
      Error err;
      EXPECT_EQ(data, decodeWith(decodePackBits, coded, data.size(), &err))
          << name << " rows of " << rowBytes;
      EXPECT_TRUE(err.ok()) << name;
      // Each row decodes on its own: no run crosses a row's end.
      if (rows >= 2) {
        // The first row coded alone must match the start of the whole coding; a run carried on
        // into the second row would change those bytes.
        Bytes first(packBitsEncodeBound(rowBytes, 1));
        first.resize(encodePackBits({data.data(), rowBytes}, rowBytes, first.data()));
        EXPECT_TRUE(std::equal(first.begin(), first.end(), coded.begin())) << name;
      }
    }
  }
}

TEST(PackBitsEncodeTest, RunsAndLiteralsAsTheFormatCodesThem) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes coded;
  };
  // A literal of n bytes has the header n - 1 and a run of n has 257 - n, so 130 equal bytes split
  // into 128 (0x81) and 2 (0xFF). The pair inside a literal stays literal because that takes 5
  // bytes, while 1, a run of 5s and 2 coded apart would take 6.
  const Case cases[] = {
      {"literal", {1, 2, 3}, {2, 1, 2, 3}},
      {"run of three", {9, 9, 9}, {0xFE, 9}},
      {"pair alone", {5, 5}, {0xFF, 5}},
      {"pair inside a literal", {1, 5, 5, 2}, {3, 1, 5, 5, 2}},
      {"run after a literal", {1, 2, 7, 7, 7, 7}, {1, 1, 2, 0xFD, 7}},
      {"longest run", Bytes(128, 4), {0x81, 4}},
      {"a run past the longest", Bytes(130, 4), {0x81, 4, 0xFF, 4}},
  };
  for (const Case& c : cases) {
    Bytes coded(packBitsEncodeBound(c.row.size(), 1));
    coded.resize(encodePackBits(c.row, c.row.size(), coded.data()));
    EXPECT_EQ(c.coded, coded) << c.name;
  }
}

TEST(StripEncoderTest, EveryKindDecodesToTheStrip) {
  const std::size_t width = 301;
  const Bytes strip = noise(width * 7, 5);
  for (const PlateCompressionInfo& info : plateCompressions()) {
    std::unique_ptr<StripEncoder> encoder = makeStripEncoder(info.kind);
    if (info.kind == PlateCompression::kNone) {
      EXPECT_EQ(nullptr, encoder);
      continue;
    }
    ASSERT_NE(nullptr, encoder) << info.name;
    Bytes coded(encoder->bound(width, 7));
    coded.resize(encoder->encode(strip, width, coded.data()));
    Error err;
    Bytes back;
    switch (info.kind) {
      case PlateCompression::kLzw:
        back = decodeWith(decodeLzw, coded, strip.size(), &err);
        break;
      case PlateCompression::kDeflate:
        back = decodeWith(decodeDeflate, coded, strip.size(), &err);
        break;
      // Only PackBits gets here, as kNone was skipped above; a new kind in the table needs a case
      // with its own decoder.
      default:
        back = decodeWith(decodePackBits, coded, strip.size(), &err);
        break;
    }
    ASSERT_TRUE(err.ok()) << info.name << ": " << err.message();
    if (info.predictor) {
      // Undo the horizontal differencing row by row.
      for (std::size_t r = 0; r < 7; ++r) {
        // Runs left to right because each sum needs its left neighbour already restored: 10, 2,
        // 253 gives 10, then 12, then 12 + 253 = 265, which wraps to 9.
        for (std::size_t i = 1; i < width; ++i) {
          back[r * width + i] =
              static_cast<std::uint8_t>(back[r * width + i] + back[r * width + i - 1]);
        }
      }
    }
    EXPECT_EQ(strip, back) << info.name;
  }
}

// Every width around the vector lengths the loop may be cut into, several
// rows: each row's first sample stays and no difference reaches across
// rows.
TEST(StripEncoderTest, DifferencesEachRowOnItsOwn) {
  for (const std::size_t width :
       {std::size_t{1}, std::size_t{2}, std::size_t{15}, std::size_t{16}, std::size_t{17},
        std::size_t{31}, std::size_t{33}, std::size_t{64}, std::size_t{100}, std::size_t{1001}}) {
    const std::size_t rows = 3;
    const Bytes in = noise(width * rows, static_cast<std::uint32_t>(width));
    Bytes out(in.size() + 1, 0xEE);
    differenceRows(in.data(), width, rows, out.data());
    for (std::size_t r = 0; r < rows; ++r) {
      EXPECT_EQ(in[r * width], out[r * width]) << width;
      for (std::size_t i = 1; i < width; ++i) {
        // The subtraction is done in int, so without the cast 9 - 12 would be compared as -3 and
        // not as the stored 253.
        ASSERT_EQ(static_cast<std::uint8_t>(in[r * width + i] - in[r * width + i - 1]),
                  out[r * width + i])
            << "width " << width << " row " << r << " at " << i;
      }
    }
    EXPECT_EQ(0xEE, out.back()) << "written past the rows, width " << width;
  }
}

TEST(StripEncoderTest, NamesAndCodesOfTheTable) {
  PlateCompression kind;
  // A failed lookup does not set `kind`, so the assertion has to end the test before `kind` is
  // used as an index.
  ASSERT_TRUE(plateCompressionNamed("deflate", &kind));
  EXPECT_EQ(8, plateCompressionInfo(kind).tiffCode);
  ASSERT_TRUE(plateCompressionNamed("lzw", &kind));
  EXPECT_EQ(5, plateCompressionInfo(kind).tiffCode);
  ASSERT_TRUE(plateCompressionNamed("packbits", &kind));
  EXPECT_EQ(32773, plateCompressionInfo(kind).tiffCode);
  EXPECT_FALSE(plateCompressionInfo(kind).predictor);
  EXPECT_FALSE(plateCompressionNamed("LZW", &kind));
  EXPECT_FALSE(plateCompressionNamed("zip", &kind));
}

}  // namespace
}  // namespace codecs
