#include "screen/device_grid.h"

#include <algorithm>
#include <cmath>

namespace screen {

namespace {

// The scan pixel that device pixel d's centre lies in, within [0, scanSide).
std::int64_t scanPixel(std::int64_t d, std::int64_t scanSide, double scale) {
  const auto s = static_cast<std::int64_t>(std::floor((static_cast<double>(d) + 0.5) * scale));
  return std::clamp<std::int64_t>(s, 0, scanSide - 1);
}

}  // namespace

std::int64_t deviceSide(std::int64_t scanSide, double scanResolution, double deviceResolution) {
  if (scanSide <= 0) return 0;
  const auto d = static_cast<std::int64_t>(
      std::llround(static_cast<double>(scanSide) * deviceResolution / scanResolution));
  return std::max<std::int64_t>(d, 1);
}

DeviceGrid deviceGrid(std::int64_t scanWidth, std::int64_t scanHeight, double scanResolutionX,
                      double scanResolutionY, double deviceResolution) {
  DeviceGrid g;
  g.width = deviceSide(scanWidth, scanResolutionX, deviceResolution);
  g.height = deviceSide(scanHeight, scanResolutionY, deviceResolution);
  // Scan pixels per device pixel on each side, so that the last device
  // pixel ends where the scan does even after the rounding of the size.
  const double sx = g.width > 0 ? static_cast<double>(scanWidth) / static_cast<double>(g.width) : 0;
  const double sy =
      g.height > 0 ? static_cast<double>(scanHeight) / static_cast<double>(g.height) : 0;
  g.columns.resize(static_cast<std::size_t>(g.width));
  for (std::int64_t x = 0; x < g.width; ++x) {
    g.columns[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(scanPixel(x, scanWidth, sx));
  }
  g.scanHeight = scanHeight;
  g.rowScale = sy;
  return g;
}

std::int64_t DeviceGrid::scanRow(std::int64_t y) const {
  return scanPixel(y, scanHeight, rowScale);
}

}  // namespace screen
