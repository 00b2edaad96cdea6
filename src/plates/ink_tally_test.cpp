/*
 * Feeds small hand-made rows to an InkTally and compares its percentages with values worked out by
 * hand, covering uneven stripes, stripes without columns, zero stripes and the widest row.
 */
#include "plates/ink_tally.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(InkTallyTest, CoverageOverThePlateAndItsStripes) {
  // 5 x 2: three stripes split the columns 0 | 1-2 | 3-4 (bounds floor(i*5/3)).
  const std::vector<std::uint8_t> rows = {0,   255, 255, 255, 0,  //
                                          255, 255, 0,   51,  0};
  // Bounds 0, 1, 3, 5. The first row arrives in one call and the second in another, so the sums
  // must carry over between calls.
  InkTally tally(5, 3);
  tally.addRows({rows.data(), 5});
  tally.addRows({rows.data() + 5, 5});
  const double full = 100.0;
  EXPECT_NEAR((3 * full + full * 204 / 255 + full) / 10, tally.coverage(), 1e-9);
  const std::vector<double> zones = tally.zoneCoverage();
  ASSERT_EQ(3u, zones.size());
  EXPECT_NEAR(full / 2, zones[0], 1e-9);
  EXPECT_NEAR(full / 4, zones[1], 1e-9);
  EXPECT_NEAR((2 * full + full * 204 / 255) / 4, zones[2], 1e-9);
}

TEST(InkTallyTest, MoreStripesThanColumnsAndNothingAdded) {
  // The bounds are 0, 0, 1, 1, 2: stripe 1 takes column 0, stripe 3 takes column 1.
  InkTally tally(2, 4);
  EXPECT_EQ(0.0, tally.coverage());
  const std::vector<std::uint8_t> row = {0, 255};
  tally.addRows(row);
  EXPECT_NEAR(50.0, tally.coverage(), 1e-9);
  // Stripes 0 and 2 hold no column: no ink to speak of.
  EXPECT_EQ((std::vector<double>{0.0, 100.0, 0.0, 0.0}), tally.zoneCoverage());
  EXPECT_TRUE(InkTally(3, 0).zoneCoverage().empty());
}

TEST(InkTallyTest, WideRowsDoNotOverflow) {
  const std::vector<std::uint8_t> row(65535, 0);
  InkTally tally(65535, 1);
  for (int i = 0; i < 3; ++i) tally.addRows(row);
  // Exact comparison holds: three rows give 3 * 65535 * 255 = 50134275, which a double represents
  // exactly.
  EXPECT_EQ(100.0, tally.coverage());
  EXPECT_EQ(100.0, tally.zoneCoverage()[0]);
}

}  // namespace
