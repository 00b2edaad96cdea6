#include "codecs/packbits_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/packbits.h"
#include "testing/coded_streams.h"

namespace codecs {
namespace {

using testsupport::decodeWith;
using testsupport::randomBytes;

using Bytes = std::vector<std::uint8_t>;

// The coding byte by byte: the row cut into stretches of equal bytes of at
// most 128; three or more replicated, two replicated where no literal is
// open, everything else taken literally, 128 bytes at most a literal.
Bytes referencePackBits(const Bytes& in, std::size_t rowBytes) {
  Bytes out;
  for (std::size_t at = 0; rowBytes != 0 && at + rowBytes <= in.size(); at += rowBytes) {
    const std::uint8_t* row = in.data() + at;
    std::size_t i = 0;
    std::size_t literalStart = 0;
    const auto flush = [&](std::size_t upTo) {
      while (literalStart < upTo) {
        const std::size_t n = std::min<std::size_t>(upTo - literalStart, 128);
        out.push_back(static_cast<std::uint8_t>(n - 1));
        out.insert(out.end(), row + literalStart, row + literalStart + n);
        literalStart += n;
      }
    };
    while (i < rowBytes) {
      std::size_t run = 1;
      while (run < 128 && i + run < rowBytes && row[i + run] == row[i]) ++run;
      if (run >= 3 || (run == 2 && literalStart == i)) {
        flush(i);
        out.push_back(static_cast<std::uint8_t>(257 - run));
        out.push_back(row[i]);
        i += run;
        literalStart = i;
      } else {
        i += run;
      }
    }
    flush(rowBytes);
  }
  return out;
}

Bytes encode(const Bytes& in, std::size_t rowBytes) {
  const std::size_t rows = rowBytes == 0 ? 0 : in.size() / rowBytes;
  const std::size_t bound = packBitsEncodeBound(rowBytes, rows);
  Bytes coded(bound + 16, 0xEE);
  const std::size_t n = encodePackBits(in, rowBytes, coded.data());
  EXPECT_LE(n, bound);
  for (std::size_t i = bound; i < coded.size(); ++i) {
    EXPECT_EQ(0xEE, coded[i]) << "written past the bound at " << i;
  }
  coded.resize(n);
  return coded;
}

Bytes repeat(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Bytes that never repeat next to each other: a literal stretch.
Bytes literal(std::size_t n, std::uint8_t from = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// A plate's rows: paper (0) with patches of tone with grain.
Bytes plateRows(std::size_t width, std::size_t rows, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(width * rows, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t x = width / 5; x < width * 3 / 5; ++x) {
      out[r * width + x] = static_cast<std::uint8_t>(120 + x / 40 + rng() % 9);
    }
  }
  return out;
}

// Every stretch length around the limits of one header byte, runs and
// literals next to each other and at a row's ends, and data that puts
// triples at every offset of a word: the coding must be the reference's
// byte for byte (plates stay as they were) and decode back.
TEST(PackBitsEncodeTest, SameBytesAsTheReferenceAndDecodesBack) {
  struct Case {
    std::string name;
    Bytes data;
    std::size_t rowBytes;
  };
  std::vector<Case> cases = {
      {"empty", {}, 1},
      {"one byte", {9}, 1},
      {"two equal", {9, 9}, 2},
      {"pair then literal", {5, 5, 1, 2}, 4},
      {"literal then pair at the end", {1, 2, 5, 5}, 4},
      {"triple at the end", {1, 2, 5, 5, 5}, 5},
      {"pair then triple", {1, 5, 5, 6, 6, 6}, 6},
  };
  for (const std::size_t n :
       {2u, 3u, 8u, 9u, 127u, 128u, 129u, 130u, 131u, 255u, 256u, 257u, 258u, 1000u}) {
    cases.push_back({"run of " + std::to_string(n), repeat(n, 7), n});
    cases.push_back({"literal of " + std::to_string(n), literal(n), n});
    cases.push_back({"literal, run of " + std::to_string(n) + ", literal",
                     concat({literal(5), repeat(n, 200), literal(n, 3)}), 5 + 2 * n});
    cases.push_back(
        {"run of " + std::to_string(n) + " then one", concat({repeat(n, 4), {9}}), n + 1});
  }
  for (const std::size_t w : {1u, 2u, 3u, 7u, 8u, 9u, 13u, 64u, 129u, 1001u}) {
    cases.push_back({"two symbols, rows of " + std::to_string(w), randomBytes(w * 30, w, 2), w});
    cases.push_back({"three symbols, rows of " + std::to_string(w), randomBytes(w * 30, w, 3), w});
    cases.push_back({"noise, rows of " + std::to_string(w), randomBytes(w * 10, w, 256), w});
  }
  cases.push_back({"plate rows", plateRows(3001, 9, 1), 3001});
  cases.push_back({"plate rows, one per strip", plateRows(12000, 1, 2), 12000});

  for (const Case& c : cases) {
    const Bytes coded = encode(c.data, c.rowBytes);
    EXPECT_EQ(referencePackBits(c.data, c.rowBytes), coded) << c.name;
    Bytes back(c.data.size() + 8);
    BlockOutput o;
    o.data = back.data();
    o.capacity = back.size();
    ASSERT_TRUE(decodePackBits(coded, o).ok()) << c.name;
    back.resize(o.produced);
    EXPECT_EQ(c.data, back) << c.name;
  }
}

// Each row starts afresh: the same bytes coded as one row and as many rows
// differ exactly where a run or literal would cross a row's end.
TEST(PackBitsEncodeTest, NoRunOrLiteralCrossesARow) {
  const Bytes data = concat({repeat(10, 1), repeat(10, 1), literal(10), literal(10)});
  const Bytes coded = encode(data, 10);
  EXPECT_EQ(concat({{0xF7, 1}, {0xF7, 1}, {9}, literal(10), {9}, literal(10)}), coded);
}

}  // namespace
}  // namespace codecs
