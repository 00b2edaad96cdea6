/*
 * Checks the ink threshold inside and outside 0 to 20, and the names of the four channel files.
 */
#include "driver/run_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(RunPlanTest, InkThresholdFollowsThePercentScale) {
  // The quotient truncates: t = 3 gives 765 / 100 = 7, and 255 - 7 = 248.
  const int expected[21] = {255, 253, 250, 248, 245, 243, 240, 238, 235, 233, 230,
                            227, 225, 222, 220, 217, 215, 212, 210, 207, 204};
  for (int t = 0; t <= 20; ++t) EXPECT_EQ(expected[t], inkThresholdFor(t)) << "t=" << t;
}

TEST(RunPlanTest, InkThresholdOutsideTheHelpRangeWrapsToEightBits) {
  struct Case {
    std::int64_t t;
    int want;
  };
  // For t = 101, 25755 / 100 = 257 and 255 - 257 = -2, whose low 8 bits are 254.
  const Case cases[] = {
      {21, 202}, {50, 128}, {100, 0}, {101, 254}, {-1, 1}, {-101, 0},
      // The product wraps in 64 bits instead of trapping.
      {std::numeric_limits<std::int64_t>::max(), 84},
      {std::numeric_limits<std::int64_t>::min(), 173},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, inkThresholdFor(c.t)) << "t=" << c.t;
}

TEST(RunPlanTest, ChannelFilesKeepTheExtensionInChannelOrder) {
  // The suffix goes before the extension, and the folder stays in front.
  const auto files = channelFilesFor("D:\\jobs\\scan.tiff");
  EXPECT_EQ("D:\\jobs\\scan_C.tiff", files[0]);
  EXPECT_EQ("D:\\jobs\\scan_M.tiff", files[1]);
  EXPECT_EQ("D:\\jobs\\scan_Y.tiff", files[2]);
  EXPECT_EQ("D:\\jobs\\scan_K.tiff", files[3]);
}

}  // namespace
