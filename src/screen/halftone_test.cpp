#include "screen/halftone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "screen/device_grid.h"

namespace screen {
namespace {

// A square of device pixels screened at one flat value: row after row of
// packed bits.
struct Patch {
  std::int64_t side = 0;
  std::vector<std::uint8_t> bits;
  bool inked(std::int64_t x, std::int64_t y) const {
    const std::size_t stride = static_cast<std::size_t>((side + 7) / 8);
    return (bits[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] >>
            (7 - x % 8)) &
           1;
  }
  double inkedShare() const {
    std::int64_t n = 0;
    for (std::int64_t y = 0; y < side; ++y)
      for (std::int64_t x = 0; x < side; ++x) n += inked(x, y);
    return static_cast<double>(n) / static_cast<double>(side * side);
  }
};

// Screens a side x side square at the top left of the plate; one scan pixel
// per device pixel.
Patch screenFlat(const Screen& screen, std::int64_t side, std::uint8_t value) {
  Patch p{side, {}};
  const std::size_t stride = static_cast<std::size_t>((side + 7) / 8);
  p.bits.resize(stride * static_cast<std::size_t>(side));
  const std::vector<std::uint8_t> values(static_cast<std::size_t>(side), value);
  std::vector<std::int32_t> columns(static_cast<std::size_t>(side));
  for (std::size_t x = 0; x < columns.size(); ++x) columns[x] = static_cast<std::int32_t>(x);
  const Screen* screens[] = {&screen};
  for (std::int64_t y = 0; y < side; ++y) {
    screenRow(values, {}, columns, screens, y,
              std::span(p.bits).subspan(static_cast<std::size_t>(y) * stride, stride));
  }
  return p;
}

// The screen's fundamental frequency as measured on a patch: the phase of
// the component near the expected frequency, taken in windows across the
// patch, drifts by 2 pi times the frequency error times the distance, so a
// plane fitted through the phases gives the frequency to a small fraction
// of what one Fourier bin of the patch could tell. Returns the measured
// angle (degrees, counterclockwise as the plate is seen) and period (device
// pixels).
struct Measured {
  double angle = 0;
  double period = 0;
};
Measured measure(const Patch& p, double angleDegrees, double period) {
  const double a = angleDegrees * std::numbers::pi / 180;
  // Along the u axis: a step right moves cos / period cells, a step down
  // -sin / period.
  const double fx0 = std::cos(a) / period, fy0 = -std::sin(a) / period;
  const std::int64_t window = 128;
  const int count = static_cast<int>(p.side / window);
  std::vector<double> phase(static_cast<std::size_t>(count * count));
  for (int wy = 0; wy < count; ++wy) {
    for (int wx = 0; wx < count; ++wx) {
      std::complex<double> sum = 0;
      for (std::int64_t y = wy * window; y < (wy + 1) * window; ++y) {
        for (std::int64_t x = wx * window; x < (wx + 1) * window; ++x) {
          if (!p.inked(x, y)) continue;
          const double t = 2 * std::numbers::pi * (fx0 * (x + 0.5) + fy0 * (y + 0.5));
          sum += std::complex<double>(std::cos(t), -std::sin(t));
        }
      }
      phase[static_cast<std::size_t>(wy * count + wx)] = std::arg(sum);
    }
  }
  // The mean phase step from one window to the next, across and down.
  const auto wrap = [](double d) { return std::remainder(d, 2 * std::numbers::pi); };
  double stepX = 0, stepY = 0;
  int nx = 0, ny = 0;
  for (int wy = 0; wy < count; ++wy) {
    for (int wx = 0; wx < count; ++wx) {
      const double here = phase[static_cast<std::size_t>(wy * count + wx)];
      if (wx + 1 < count) {
        stepX += wrap(phase[static_cast<std::size_t>(wy * count + wx + 1)] - here);
        ++nx;
      }
      if (wy + 1 < count) {
        stepY += wrap(phase[static_cast<std::size_t>((wy + 1) * count + wx)] - here);
        ++ny;
      }
    }
  }
  // A phase that falls by 2 pi df per pixel means the frequency is df higher.
  const double fx = fx0 - stepX / nx / (2 * std::numbers::pi * window);
  const double fy = fy0 - stepY / ny / (2 * std::numbers::pi * window);
  return {std::atan2(-fy, fx) * 180 / std::numbers::pi, 1 / std::hypot(fx, fy)};
}

TEST(HalftoneTest, ScreensAtTheExactAngleAndRuling) {
  struct Case {
    double ruling, dpi, angle;
    DotShape dot;
  };
  const Case cases[] = {
      {150, 2400, 15, DotShape::kEuclidean}, {150, 2400, 75, DotShape::kEuclidean},
      {150, 2400, 0, DotShape::kEuclidean},  {150, 2400, 45, DotShape::kRound},
      {133, 2400, 15, DotShape::kRound},     {175, 2540, 37.5, DotShape::kEuclidean},
  };
  for (const Case& c : cases) {
    const ThresholdCell cell(c.dot);
    const Screen screen(c.ruling, c.dpi, c.angle, cell);
    // 30 % ink: clearly apart dots.
    const Patch p = screenFlat(screen, 1024, 178);
    const Measured m = measure(p, c.angle, c.dpi / c.ruling);
    EXPECT_NEAR(c.angle, m.angle, 0.05) << c.ruling << " lpi at " << c.angle;
    EXPECT_NEAR(c.dpi / c.ruling, m.period, 0.01 * c.dpi / c.ruling)
        << c.ruling << " lpi at " << c.angle;
  }
}

TEST(HalftoneTest, ToneIsLinearFromPaperToFullInk) {
  struct Case {
    double percent;
    std::uint8_t value;
  };
  const Case tones[] = {{0, 255}, {1, 252}, {50, 127}, {99, 3}, {100, 0}};
  for (const DotShape dot : {DotShape::kEuclidean, DotShape::kRound}) {
    const ThresholdCell cell(dot);
    for (const double angle : {0.0, 15.0, 45.0, 75.0}) {
      const Screen screen(150, 2400, angle, cell);
      for (const Case& t : tones) {
        const double share = screenFlat(screen, 1024, t.value).inkedShare();
        const double ink = (255.0 - t.value) / 255.0;
        if (t.value == 255 || t.value == 0) {
          EXPECT_EQ(ink, share) << t.percent << " % at " << angle;
        } else {
          // Each residue class of the cell is inked to within 1/512 of the
          // tone, and the patch's cut cells add a little.
          EXPECT_NEAR(ink, share, 0.003) << t.percent << " % at " << angle;
        }
      }
    }
  }
}

// The dots are clustered: at 10 % ink a 150 lpi screen at 2400 dpi has one
// dot per cell, so the inked pixels touch one another; a dispersed screen
// would leave most of them alone.
TEST(HalftoneTest, DotsAreClustered) {
  const ThresholdCell cell(DotShape::kEuclidean);
  const Screen screen(150, 2400, 15, cell);
  const Patch p = screenFlat(screen, 256, 230);
  std::int64_t inked = 0, alone = 0;
  for (std::int64_t y = 1; y + 1 < p.side; ++y) {
    for (std::int64_t x = 1; x + 1 < p.side; ++x) {
      if (!p.inked(x, y)) continue;
      ++inked;
      if (!p.inked(x - 1, y) && !p.inked(x + 1, y) && !p.inked(x, y - 1) && !p.inked(x, y + 1))
        ++alone;
    }
  }
  EXPECT_GT(inked, 0);
  EXPECT_LT(alone * 50, inked);
}

// Four yellows that the yellow rule keeps apart, screened each at its own
// angle, ink no device pixel twice; screened together through `which` they
// give exactly the union.
TEST(HalftoneTest, DisjointPlatesScreenedApartUniteIntoTheMergedRow) {
  const ThresholdCell cell(DotShape::kEuclidean);
  const Screen y(150, 2400, 0, cell), c(150, 2400, 15, cell), m(150, 2400, 75, cell),
      k(150, 2400, 45, cell);
  const Screen* merged[] = {&y, &c, &m, &k};
  const std::int64_t scanWidth = 64, width = scanWidth * 8;
  std::vector<std::int32_t> columns(static_cast<std::size_t>(width));
  for (std::int64_t x = 0; x < width; ++x)
    columns[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(x / 8);
  const std::size_t stride = static_cast<std::size_t>(width / 8);
  for (std::int64_t row = 0; row < 64; ++row) {
    // Each scan pixel's yellow on one of the four plates, at a tone that
    // varies across the row.
    std::vector<std::uint8_t> value(static_cast<std::size_t>(scanWidth)), which(value.size());
    std::array<std::vector<std::uint8_t>, 4> plates;
    for (auto& p : plates) p.assign(value.size(), 255);
    for (std::size_t s = 0; s < value.size(); ++s) {
      which[s] = static_cast<std::uint8_t>((s / 5 + static_cast<std::size_t>(row) / 7) % 4);
      value[s] = static_cast<std::uint8_t>((s * 37 + static_cast<std::size_t>(row) * 11) % 256);
      plates[which[s]][s] = value[s];
    }
    std::vector<std::uint8_t> together(stride), apart(stride, 0), one(stride);
    screenRow(value, which, columns, merged, row, together);
    for (std::size_t p = 0; p < 4; ++p) {
      const Screen* single[] = {merged[p]};
      screenRow(plates[p], {}, columns, single, row, one);
      for (std::size_t i = 0; i < stride; ++i) {
        ASSERT_EQ(0, apart[i] & one[i]) << "row " << row << " byte " << i << " plate " << p;
        apart[i] |= one[i];
      }
    }
    ASSERT_EQ(apart, together) << "row " << row;
  }
}

TEST(DeviceGridTest, EachDevicePixelTakesTheScanPixelItLiesIn) {
  struct Case {
    std::int64_t scanWidth;
    double scanResolution, deviceResolution;
    std::int64_t width;
    std::vector<std::int32_t> columns;
  };
  const Case cases[] = {
      {2, 300, 1200, 8, {0, 0, 0, 0, 1, 1, 1, 1}},
      // 3.33 device pixels a scan pixel: 3, 4, 3.
      {3, 300, 1000, 10, {0, 0, 0, 1, 1, 1, 1, 2, 2, 2}},
      // Finer scan than device: the pixel under each device pixel's centre.
      {6, 600, 300, 3, {1, 3, 5}},
      {1, 72, 2400, 33, std::vector<std::int32_t>(33, 0)},
      {0, 300, 2400, 0, {}},
  };
  for (const Case& c : cases) {
    const DeviceGrid g =
        deviceGrid(c.scanWidth, 5, c.scanResolution, c.scanResolution, c.deviceResolution);
    EXPECT_EQ(c.width, g.width) << c.scanWidth << " at " << c.deviceResolution;
    EXPECT_EQ(c.columns, g.columns) << c.scanWidth << " at " << c.deviceResolution;
  }
  // Rows as columns, and the last device row on the last scan row.
  const DeviceGrid g = deviceGrid(4, 3, 300, 300, 1000);
  EXPECT_EQ(10, g.height);
  const std::int64_t want[] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2};
  for (std::int64_t y = 0; y < g.height; ++y) EXPECT_EQ(want[y], g.scanRow(y)) << y;
}

}  // namespace
}  // namespace screen
