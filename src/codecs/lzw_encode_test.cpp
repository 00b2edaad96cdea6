#include "codecs/lzw_encode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/lzw.h"
#include "platform/platform.h"
#include "testing/coded_streams.h"
#include "testing/test_support.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/directory.h"

namespace codecs {
namespace {

using testsupport::decodeWith;
using testsupport::randomBytes;

using Bytes = std::vector<std::uint8_t>;

// Greedy TIFF LZW the plain way: the table indexed by (prefix, byte), a
// Clear first and
// when the 4094th entry would be made, the width growing when the next
// code reaches a power of two, and the last code's entry counted before
// EndOfInformation.
Bytes referenceLzw(const Bytes& in) {
  Bytes out;
  std::uint64_t acc = 0;
  int bits = 0;
  unsigned width = 9;
  const auto put = [&](std::uint32_t code) {
    acc = (acc << width) | code;
    bits += static_cast<int>(width);
    while (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  };
  // 0: no entry. Kept from call to call, emptied of what each call made.
  static std::vector<std::uint16_t> table(4096 * 256, 0);
  std::vector<std::uint32_t> made;
  std::uint32_t next = 258;
  const auto entryMade = [&] {
    ++next;
    if (next == 4094) {
      put(256);
      for (const std::uint32_t key : made) table[key] = 0;
      made.clear();
      next = 258;
      width = 9;
    } else if (next == (1u << width)) {
      ++width;
    }
  };
  put(256);
  if (!in.empty()) {
    std::uint32_t prefix = in[0];
    for (std::size_t i = 1; i < in.size(); ++i) {
      const std::uint32_t key = (prefix << 8) | in[i];
      if (table[key] != 0) {
        prefix = table[key];
        continue;
      }
      put(prefix);
      table[key] = static_cast<std::uint16_t>(next);
      made.push_back(key);
      entryMade();
      prefix = in[i];
    }
    put(prefix);
    entryMade();
  }
  put(257);
  for (const std::uint32_t key : made) table[key] = 0;
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Differenced plate rows: paper and flat tone become runs of zeros, tone
// with grain small numbers either side of zero.
Bytes differencedPlate(std::size_t width, std::size_t rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(width * rows, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t x = width / 4; x < width * 3 / 4; ++x) {
      out[r * width + x] = static_cast<std::uint8_t>(static_cast<int>(rng() % 9) - 4);
    }
  }
  return out;
}

// Runs of every byte and length between other data: the run coding keeps
// its own codes of repeated bytes, which must agree with the table's.
Bytes runsAndNoise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const auto b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3);
    const std::size_t len = rng() % 3 == 0 ? rng() % 700 : rng() % 5;
    out.insert(out.end(), len, b);
  }
  out.resize(n);
  return out;
}

// The fast coder is the greedy coding byte for byte, so its streams are
// what the plates held before, and every one decodes back.
TEST(LzwEncodeTest, SameCodesAsThePlainCoderAndDecodesBack) {
  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {42}},
      {"two equal", {7, 7}},
      {"two different", {7, 8}},
      {"pair then other", {7, 7, 8}},
      {"other then pair", {8, 7, 7}},
      {"run of zeros", Bytes(65536, 0)},
      {"run of 255", Bytes(5000, 255)},
      // Long enough that the strings of zeros alone fill the table and
      // the run goes on through the Clear.
      {"run past a full table", Bytes(7400000, 0)},
      {"noise", randomBytes(100000, 1, 256)},
      {"two symbols", randomBytes(100000, 2, 2)},
      {"runs and noise", runsAndNoise(300000, 3)},
      {"differenced plate", differencedPlate(12000, 5, 4)},
      {"differenced plate, narrow", differencedPlate(301, 200, 5)},
      // The table fills from noise, and a run crosses the Clear.
      {"run across a Clear", concat({randomBytes(3900, 6, 256), Bytes(20000, 3)})},
      // More bytes with runs than the run coding has rows for: the rest
      // go through the hash, a row is given back by each Clear.
      {"runs of every byte value",
       [] {
         Bytes out;
         for (int round = 0; round < 40; ++round) {
           for (int b = 0; b < 256; ++b) {
             out.insert(out.end(), 2 + (b * 7 + round) % 37, static_cast<std::uint8_t>(b));
           }
         }
         return out;
       }()},
      {"runs of growing length",
       [] {
         Bytes out;
         for (std::size_t n = 1; n < 400; ++n) out.insert(out.end(), n, n % 2 ? 0 : 1);
         return out;
       }()},
  };
  LzwEncoder encoder;
  for (const Case& c : cases) {
    Bytes coded(lzwEncodeBound(c.data.size()));
    coded.resize(encoder.encode(c.data, coded.data()));
    ASSERT_LE(coded.size(), lzwEncodeBound(c.data.size())) << c.name;
    EXPECT_TRUE(referenceLzw(c.data) == coded) << c.name;
    Error err;
    EXPECT_TRUE(decodeWith(decodeLzw, coded, c.data.size(), &err) == c.data) << c.name;
    EXPECT_TRUE(err.ok()) << c.name << ": " << err.message();
  }
}

// The stream ends at every point around a width change and a table full:
// the last code's entry decides the width of EndOfInformation, and a last
// code that fills the table is followed by a Clear. Noise makes one entry
// per byte, runs one entry per string, so both reach every boundary.
TEST(LzwEncodeTest, EndsAtEveryWidthChangeAndTableFullAsThePlainCoder) {
  LzwEncoder encoder;
  const Bytes noise = randomBytes(3900, 11, 256);
  const Bytes zeros(3837 * 3838 / 2 + 10, 0);
  for (std::size_t n = 0; n <= noise.size(); ++n) {
    const Bytes data(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(n));
    Bytes coded(lzwEncodeBound(n));
    coded.resize(encoder.encode(data, coded.data()));
    ASSERT_TRUE(referenceLzw(data) == coded) << "noise of " << n;
  }
  // A run of zeros codes its k-th string as k zeros: the k-th entry is made
  // after 1 + 2 + ... + k bytes. Around each width change and the full
  // table, the run ends a few bytes either side.
  for (const std::size_t entries : {253u, 254u, 255u, 765u, 766u, 1789u, 1790u, 3836u}) {
    const std::size_t at = entries * (entries + 1) / 2;
    const std::size_t around = entries < 3000 ? 3 : 1;
    for (std::size_t n = at - around; n <= at + around; ++n) {
      const Bytes data(zeros.begin(), zeros.begin() + static_cast<std::ptrdiff_t>(n));
      Bytes coded(lzwEncodeBound(n));
      coded.resize(encoder.encode(data, coded.data()));
      ASSERT_TRUE(referenceLzw(data) == coded) << "zeros " << n;
      Error err;
      ASSERT_TRUE(decodeWith(decodeLzw, coded, n, &err) == data) << "zeros " << n;
      ASSERT_TRUE(err.ok()) << "zeros " << n << ": " << err.message();
    }
  }
}

// One encoder codes strip after strip: nothing of one strip's table may
// show in the next.
TEST(LzwEncodeTest, EachStreamStartsFromAnEmptyTable) {
  LzwEncoder encoder;
  const Bytes strips[] = {
      runsAndNoise(50000, 7), Bytes(30000, 0), randomBytes(20000, 8, 3), Bytes(30000, 0), {5}, {},
      runsAndNoise(50000, 7)};
  for (const Bytes& s : strips) {
    Bytes coded(lzwEncodeBound(s.size()));
    coded.resize(encoder.encode(s, coded.data()));
    EXPECT_TRUE(referenceLzw(s) == coded) << s.size();
  }
}

// libtiff reads the coder's streams at their edges: each is the one strip
// of a one-row 8-bit gray TIFF, tiffcp writes it uncompressed, and the row
// must come back. A run of k(k+1)/2 zeros codes k strings, so 3836 of them
// make the last code fill the table: the stream ends with a Clear before
// EndOfInformation; one byte less or more ends just before or after.
TEST(LzwEncodeTest, LibtiffDecodesTheStreamsAtTheirEdges) {
  std::string tiffcp;
  if (!platform::findProgram("tiffcp", &tiffcp).ok()) {
    GTEST_SKIP() << "libtiff's tiffcp is not installed";
  }
  namespace tag = tiff::tag;
  const std::size_t full = 3836 * 3837 / 2;
  struct Case {
    std::string name;
    Bytes row;
  };
  const Case cases[] = {
      {"one byte", {42}},
      {"zeros filling the table with the last code", Bytes(full, 0)},
      {"zeros one short of it", Bytes(full - 1, 0)},
      {"zeros one past it", Bytes(full + 1, 0)},
      {"run across a Clear", concat({randomBytes(3900, 6, 256), Bytes(20000, 3)})},
      {"runs and noise", runsAndNoise(200000, 9)},
  };
  const std::filesystem::path dir = testsupport::scratchDirForTest();
  LzwEncoder encoder;
  for (const Case& c : cases) {
    Bytes coded(lzwEncodeBound(c.row.size()));
    coded.resize(encoder.encode(c.row, coded.data()));
    testsupport::TiffBuilder b;
    b.tag(tag::kImageWidth, tiff::type::kLong, {static_cast<std::uint32_t>(c.row.size())});
    b.tag(tag::kImageLength, tiff::type::kLong, {1});
    b.tag(tag::kBitsPerSample, 8);
    b.tag(tag::kCompression, tiff::compression::kLzw);
    b.tag(tag::kPhotometricInterpretation, tiff::photometric::kBlackIsZero);
    b.tag(tag::kSamplesPerPixel, 1);
    b.tag(tag::kRowsPerStrip, tiff::type::kLong, {1});
    b.strips({coded});
    const std::filesystem::path packed = dir / "packed.tif";
    const std::filesystem::path plain = dir / "plain.tif";
    testsupport::writeFile(packed, b.build());
    std::string output;
    ASSERT_TRUE(
        platform::runProgram(tiffcp, {"-c", "none", packed.string(), plain.string()}, &output).ok())
        << c.name << ": " << output;
    const Bytes file = testsupport::readFile(plain);
    const std::uint16_t consulted[] = {tag::kStripOffsets, tag::kStripByteCounts};
    testsupport::MemorySource source(file);
    tiffin::Directory d;
    ASSERT_TRUE(tiffin::readDirectory(source, consulted, nullptr, &d).ok()) << c.name;
    const tiffin::Field& offsets = d.field(tag::kStripOffsets);
    const tiffin::Field& counts = d.field(tag::kStripByteCounts);
    Bytes back;
    for (std::uint32_t i = 0; i < offsets.size(); ++i) {
      const auto at = file.begin() + static_cast<std::ptrdiff_t>(offsets.at(i));
      back.insert(back.end(), at, at + static_cast<std::ptrdiff_t>(counts.at(i)));
    }
    EXPECT_TRUE(back == c.row) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace codecs
