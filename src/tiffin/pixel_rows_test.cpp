#include "tiffin/pixel_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tiffin {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes samples16(const std::vector<std::uint16_t>& values, bool bigEndian) {
  Bytes out;
  for (std::uint16_t v : values) {
    const auto hi = static_cast<std::uint8_t>(v >> 8);
    const auto lo = static_cast<std::uint8_t>(v);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

// Differences whose sums carry from the low byte into the high one, and
// wrap at 16 bits: adding them byte by byte, or in the other byte order,
// gives other values.
TEST(PixelRowsTest, SixteenBitPredictorAddsWholeSamplesInTheFilesByteOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> differences;
    std::vector<std::uint16_t> want;
  };
  const Case cases[] = {
      {"carry into the high byte",
       {0x00FF, 0x0001, 0x00FF, 0x0002},
       {0x00FF, 0x0100, 0x01FF, 0x0201}},
      {"borrow from the high byte", {0x0100, 0xFFFF, 0xFF01}, {0x0100, 0x00FF, 0x0000}},
      {"wrap at 16 bits", {0xFFF0, 0x0020, 0x8000}, {0xFFF0, 0x0010, 0x8010}},
      {"one sample", {0xABCD}, {0xABCD}},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      Bytes row = samples16(c.differences, big);
      undoPredictor16(row.data(), c.differences.size(), big);
      EXPECT_EQ(samples16(c.want, big), row)
          << c.name << (big ? ", big-endian" : ", little-endian");
    }
  }
}

TEST(PixelRowsTest, EightBitPredictorIsARunningSumOfAnyLength) {
  // Lengths around the 16-byte steps of the vector loop.
  for (std::size_t n : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
    Bytes row(n);
    for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(i * 37 + 200);
    Bytes want(n);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) want[i] = sum = static_cast<std::uint8_t>(sum + row[i]);
    undoPredictor8(row.data(), n);
    EXPECT_EQ(want, row) << n;
  }
}

// Against the plain per-pixel rule, at widths around the sixteen-pixel
// steps of the vector loop: the running sum must carry from one vector into
// the next and into the scalar tail, per ink, and wrap at 8 bits.
TEST(PixelRowsTest, SeparateCmyk8GivesEachInksPlateWithAndWithoutPredictor) {
  for (bool predictor : {false, true}) {
    for (std::size_t cols : {1u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 100u}) {
      Bytes row(4 * cols);
      for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<std::uint8_t>(i * 73 + i / 7 * 151 + 29);
      Bytes want[4];
      std::uint8_t sum[4] = {};
      for (std::size_t x = 0; x < cols; ++x) {
        for (std::size_t k = 0; k < 4; ++k) {
          std::uint8_t v = row[4 * x + k];
          if (predictor) v = sum[k] = static_cast<std::uint8_t>(sum[k] + v);
          want[k].push_back(static_cast<std::uint8_t>(255 - v));
        }
      }
      // One byte past each plate row stays as it was.
      Bytes got[4];
      for (Bytes& g : got) g.assign(cols + 1, 0x5A);
      std::uint8_t* out[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
      separateCmyk8(row.data(), cols, predictor, out);
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(0x5A, got[k].back()) << "ink " << k << ", " << cols << " pixels";
        got[k].pop_back();
        EXPECT_EQ(want[k], got[k])
            << "ink " << k << ", " << cols << " pixels" << (predictor ? ", predictor" : "");
      }
    }
  }
}

TEST(PixelRowsTest, ExpandBitsMostSignificantFirst) {
  const Bytes src = {0xA5, 0x80};  // 1010 0101 1...
  EXPECT_EQ((Bytes{255, 0, 255, 0, 0, 255, 0, 255, 255}), [&] {
    Bytes out(9);
    expandBits(src.data(), out.data(), out.size(), false);
    return out;
  }());
  EXPECT_EQ((Bytes{0, 255, 0, 255, 255, 0, 255, 0, 0}), [&] {
    Bytes out(9);
    expandBits(src.data(), out.data(), out.size(), true);
    return out;
  }());
}

// Rows of 3 samples: each settle finishes the whole rows it covers, once;
// the predictor is undone before the inversion.
TEST(PixelRowsTest, RowFinisherFinishesWholeRowsOnceEach) {
  Bytes data = {10, 1, 1, 20, 2, 2, 30, 3, 3, 40, 4};
  RowFinisher finisher(data.data(), 3, 4, 8, false, true);
  finisher.settle(2);  // no whole row yet
  EXPECT_EQ(10, data[0]);
  finisher.settle(7);  // rows 0 and 1
  EXPECT_EQ((Bytes{245, 244, 243, 235, 233, 231, 30}), Bytes(data.begin(), data.begin() + 7));
  finisher.settle(7);  // nothing new: finished rows stay finished
  EXPECT_EQ(245, data[0]);
  finisher.finishPartialRow(11);  // row 2, and the two bytes of row 3
  EXPECT_EQ((Bytes{245, 244, 243, 235, 233, 231, 225, 222, 219, 215, 211}), data);
}

}  // namespace
}  // namespace tiffin
