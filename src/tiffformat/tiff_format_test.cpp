/*
 * Checks tiff::fieldTypeSize against a table of every named field type and several undefined
 * numbers.
 */
#include "tiffformat/tiff_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TiffFormatTest, FieldTypeSizes) {
  struct Case {
    std::uint16_t type;
    std::uint32_t size;
  };
  namespace type = tiff::type;
  // Rows expecting 0 probe the edges: below 1, the gap between 12 and 16, past 18, and the 16-bit
  // maximum.
  const Case cases[] = {
      {type::kByte, 1},
      {type::kAscii, 1},
      {type::kShort, 2},
      {type::kLong, 4},
      {type::kRational, 8},
      {type::kSByte, 1},
      {type::kUndefined, 1},
      {type::kSShort, 2},
      {type::kSLong, 4},
      {type::kSRational, 8},
      {type::kFloat, 4},
      {type::kDouble, 8},
      {type::kLong8, 8},
      {type::kSLong8, 8},
      {type::kIfd8, 8},
      {0, 0},
      {13, 0},
      {15, 0},
      {19, 0},
      {0xFFFF, 0},
  };
  // A mismatch prints its type number, and the remaining rows still run.
  for (const Case& c : cases) EXPECT_EQ(c.size, tiff::fieldTypeSize(c.type)) << c.type;
}

}  // namespace
