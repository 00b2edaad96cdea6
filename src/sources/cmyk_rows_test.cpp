#include "sources/cmyk_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sources {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The values ImageMagick writes, at the points where rounding decides.
TEST(CmykRowsTest, PlateValuesAtTheirEdges) {
  struct Case16 {
    std::uint16_t v;
    std::uint8_t want;
  };
  for (const Case16& c : {Case16{0, 255}, Case16{1, 254}, Case16{256, 254}, Case16{257, 254},
                          Case16{258, 253}, Case16{65278, 1}, Case16{65535, 0}}) {
    EXPECT_EQ(c.want, plateValue16(c.v)) << c.v;
  }
  struct CasePremultiplied {
    std::uint8_t v, a;
    std::uint8_t want;
  };
  for (const CasePremultiplied& c :
       {CasePremultiplied{0, 255, 255}, CasePremultiplied{255, 255, 0},
        CasePremultiplied{128, 255, 127}, CasePremultiplied{32, 128, 191},
        // No alpha: any ink reads as full ink, none as none.
        CasePremultiplied{10, 0, 0}, CasePremultiplied{0, 0, 255},
        // An ink above its alpha is clamped to full ink.
        CasePremultiplied{200, 100, 0}}) {
    EXPECT_EQ(c.want, plateValuePremultiplied8(c.v, c.a)) << int(c.v) << "/" << int(c.a);
  }
}

// A block of three rows of two pixels, five samples each (CMYK and an
// extra sample that is skipped), rows padded to 12 bytes: each row is
// separated once the data up to its last pixel is settled, not before.
TEST(CmykRowsTest, RowsAreSeparatedAsTheyAreSettled) {
  const Bytes data = {10, 20, 30, 40,  99, 1,   2, 3, 4, 99, 0,    0,  //
                      5,  6,  7,  8,   99, 1,   1, 1, 1, 99, 0,    0,  //
                      0,  0,  0,  255, 99, 255, 0, 0, 0, 99, 0xEE, 0xEE};
  for (const bool predictor : {false, true}) {
    RowSeparator::Format format;
    format.stride = 5;
    format.predictor = predictor;
    std::vector<Bytes> planes(4, Bytes(6, 0xAB));
    std::uint8_t* dst[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
    RowSeparator rows(format, RowSeparator::Target::kPlates, data.data(), 12, 2, 0, 3, dst, 2, {});
    rows.settle(9);  // the first row's last pixel not yet whole
    EXPECT_EQ(0xAB, planes[0][0]) << predictor;
    rows.settle(10);
    EXPECT_EQ(255 - 10, planes[0][0]) << predictor;
    EXPECT_EQ(0xAB, planes[0][2]) << predictor;
    rows.settle(21);
    EXPECT_EQ(0xAB, planes[3][2]) << predictor;
    rows.finish();
    // Ink k of pixel x of row r; with the predictor each ink's samples are
    // differences from the pixel before, wrapping at 8 bits.
    const std::vector<Bytes> want = predictor ? std::vector<Bytes>{{245, 244, 250, 249, 255, 0},
                                                                   {235, 233, 249, 248, 255, 255},
                                                                   {225, 222, 248, 247, 255, 255},
                                                                   {215, 211, 247, 246, 0, 0}}
                                              : std::vector<Bytes>{{245, 254, 250, 254, 255, 0},
                                                                   {235, 253, 249, 254, 255, 255},
                                                                   {225, 252, 248, 254, 255, 255},
                                                                   {215, 251, 247, 254, 0, 255}};
    EXPECT_EQ(want, planes) << predictor;
  }
}

// 16-bit samples in either byte order, and premultiplied inks divided by
// the fifth sample of their pixel: the lookup of 8-bit pairs gives what the
// formula gives.
TEST(CmykRowsTest, SixteenBitAndPremultipliedSamples) {
  for (const bool bigEndian : {false, true}) {
    const std::uint16_t samples[4] = {0, 257, 258, 65535};
    Bytes data;
    for (std::uint16_t v : samples) {
      data.push_back(static_cast<std::uint8_t>(bigEndian ? v >> 8 : v & 0xFF));
      data.push_back(static_cast<std::uint8_t>(bigEndian ? v & 0xFF : v >> 8));
    }
    RowSeparator::Format format;
    format.bytesPerSample = 2;
    format.bigEndian = bigEndian;
    Bytes planes(4);
    std::uint8_t* dst[4] = {&planes[0], &planes[1], &planes[2], &planes[3]};
    RowSeparator rows(format, RowSeparator::Target::kPlates, data.data(), 8, 1, 0, 1, dst, 1, {});
    rows.finish();
    EXPECT_EQ((Bytes{255, 254, 253, 0}), planes) << bigEndian;
  }

  Bytes data;
  Bytes want[4];
  for (unsigned a = 0; a < 256; a += 15) {
    for (unsigned k = 0; k < 4; ++k)
      data.push_back(static_cast<std::uint8_t>((a * 7 + k * 60) % 256));
    data.push_back(static_cast<std::uint8_t>(a));
    for (unsigned k = 0; k < 4; ++k) {
      want[k].push_back(
          plateValuePremultiplied8(data[data.size() - 5 + k], static_cast<std::uint8_t>(a)));
    }
  }
  const std::size_t cols = want[0].size();
  RowSeparator::Format format;
  format.stride = 5;
  format.premultiplied = true;
  Bytes planes[4] = {Bytes(cols), Bytes(cols), Bytes(cols), Bytes(cols)};
  std::uint8_t* dst[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
  RowSeparator rows(format, RowSeparator::Target::kPlates, data.data(), data.size(), cols, 0, 1,
                    dst, cols, {});
  rows.finish();
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(want[k], planes[k]) << k;
}

}  // namespace
}  // namespace sources
