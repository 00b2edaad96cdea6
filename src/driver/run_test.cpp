#include "driver/run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(ThresholdTest, InkThresholdFollowsThePercentScale) {
  const int expected[21] = {255, 253, 250, 248, 245, 243, 240, 238, 235, 233, 230,
                            227, 225, 222, 220, 217, 215, 212, 210, 207, 204};
  for (int t = 0; t <= 20; ++t) EXPECT_EQ(expected[t], inkThresholdFor(t)) << "t=" << t;
}

TEST(ThresholdTest, InkThresholdOutsideTheHelpRangeWrapsToEightBits) {
  struct Case {
    std::int64_t t;
    int want;
  };
  const Case cases[] = {
      {21, 202}, {50, 128}, {100, 0}, {101, 254}, {-1, 1}, {-101, 0},
      // The product wraps in 64 bits instead of trapping.
      {std::numeric_limits<std::int64_t>::max(), 84},
      {std::numeric_limits<std::int64_t>::min(), 173},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, inkThresholdFor(c.t)) << "t=" << c.t;
}

}  // namespace
