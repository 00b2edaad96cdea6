#include "screen/halftone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace screen {

namespace {

// The spot function: the order in which a cell's points take ink, lowest
// first, at x and y from -1 to 1 across the cell, the dot's centre at 0.
double spot(DotShape shape, double x, double y) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  if (shape == DotShape::kRound) return x * x + y * y;
  // Euclidean: a round dot inside the diamond |x| + |y| <= 1, which is half
  // the cell (the checkerboard at 50 %), then round holes shrinking towards
  // the corners. Inside the diamond the values are at most 1, outside at
  // least 1, so the dot fills the diamond before any corner takes ink.
  if (ax + ay <= 1) return x * x + y * y;
  const double hx = 1 - ax, hy = 1 - ay;
  return 2 - (hx * hx + hy * hy);
}

// A cell coordinate as a 32-bit fraction of a cell.
std::uint32_t cellFraction(double t) {
  const double f = t - std::floor(t);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(f * 4294967296.0)));
}

}  // namespace

ThresholdCell::ThresholdCell(DotShape shape) {
  constexpr int step = kSide / kClassSide;  // points of one class lie this far apart
  struct Point {
    double value;
    int index;
  };
  std::vector<Point> points(kClassSide * kClassSide);
  for (int ci = 0; ci < step; ++ci) {
    for (int cj = 0; cj < step; ++cj) {
      std::size_t n = 0;
      for (int i = ci; i < kSide; i += step) {
        for (int j = cj; j < kSide; j += step) {
          const double x = 2 * (i + 0.5) / kSide - 1;
          const double y = 2 * (j + 0.5) / kSide - 1;
          points[n++] = {spot(shape, x, y), i * kSide + j};
        }
      }
      // Equal values (the cell's symmetries) go by position, so the map is
      // the same on every system.
      std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return a.value != b.value ? a.value < b.value : a.index < b.index;
      });
      // The point of rank r is inked from ink a = 255 - value on where
      // r < round(256 a / 255), that is a >= ceil((r + 1/2) 255 / 256): at
      // ink a the class has round(256 a / 255) of its 256 points inked, a /
      // 255 of the cell to within 1/512; none at paper (a = 0), all at full
      // ink (a = 255).
      const int members = static_cast<int>(points.size());
      for (int r = 0; r < members; ++r) {
        const int fromInk = ((2 * r + 1) * 255 + 2 * members - 1) / (2 * members);
        map_[static_cast<std::size_t>(points[static_cast<std::size_t>(r)].index)] =
            static_cast<std::uint8_t>(255 - fromInk);
      }
    }
  }
}

Screen::Screen(double ruling, double deviceResolution, double angleDegrees,
               const ThresholdCell& cell)
    : cell_(&cell) {
  const double angle = angleDegrees * std::numbers::pi / 180;
  cos_ = std::cos(angle);
  sin_ = std::sin(angle);
  period_ = deviceResolution / ruling;
  // Device pixel (x, y), y counting rows down the plate, lies at
  // u = (x cos - y sin) / period, v = (x sin + y cos) / period in cells: the
  // u axis runs at the angle counterclockwise from the horizontal as the
  // plate is seen, the v axis at right angles to it.
  du_ = static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(std::llround(cos_ / period_ * 4294967296.0)));
  dv_ = static_cast<std::uint32_t>(
      static_cast<std::uint64_t>(std::llround(sin_ / period_ * 4294967296.0)));
}

Screen::RowStart Screen::rowStart(std::int64_t y) const {
  // Pixel centres: x + 0.5, y + 0.5.
  const double cy = static_cast<double>(y) + 0.5;
  RowStart start;
  start.u = cellFraction((0.5 * cos_ - cy * sin_) / period_);
  start.v = cellFraction((0.5 * sin_ + cy * cos_) / period_);
  return start;
}

void screenRow(std::span<const std::uint8_t> values, std::span<const std::uint8_t> which,
               std::span<const std::int32_t> columns, std::span<const Screen* const> screens,
               std::int64_t y, std::span<std::uint8_t> bits) {
  std::array<Screen::RowStart, 4> starts{};
  const std::size_t screenCount = std::min<std::size_t>(screens.size(), starts.size());
  for (std::size_t s = 0; s < screenCount; ++s) starts[s] = screens[s]->rowStart(y);
  const auto width = static_cast<std::int64_t>(columns.size());
  std::memset(bits.data(), 0, static_cast<std::size_t>((width + 7) / 8));
  for (std::int64_t byteStart = 0; byteStart < width; byteStart += 8) {
    const std::int64_t end = std::min<std::int64_t>(byteStart + 8, width);
    unsigned byte = 0;
    if (which.empty()) {
      const Screen& screen = *screens[0];
      for (std::int64_t x = byteStart; x < end; ++x) {
        const std::uint8_t value =
            values[static_cast<std::size_t>(columns[static_cast<std::size_t>(x)])];
        byte = (byte << 1) | (screen.inked(starts[0], x, value) ? 1u : 0u);
      }
    } else {
      for (std::int64_t x = byteStart; x < end; ++x) {
        const auto column = static_cast<std::size_t>(columns[static_cast<std::size_t>(x)]);
        const std::size_t s = which[column];
        byte = (byte << 1) | (screens[s]->inked(starts[s], x, values[column]) ? 1u : 0u);
      }
    }
    bits[static_cast<std::size_t>(byteStart / 8)] =
        static_cast<std::uint8_t>(byte << (8 - (end - byteStart)));
  }
}

}  // namespace screen
