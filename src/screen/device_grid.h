// The device grid of a screened plate and where its pixels lie on the scan:
// each device pixel takes the value of the scan pixel its centre lies in,
// with no interpolation across scan pixels (so plates that are disjoint on
// the scan stay disjoint after screening). The ratio of the resolutions
// need not be a whole number.
#pragma once

#include <cstdint>
#include <vector>

namespace screen {

struct DeviceGrid {
  std::int64_t width = 0;   // device pixels
  std::int64_t height = 0;  // device rows
  // For each device column, the scan column it lies in.
  std::vector<std::int32_t> columns;
  // The scan row that device row y lies in (a function, not a table, so
  // that nothing here grows with the height).
  std::int64_t scanRow(std::int64_t y) const;

  std::int64_t scanHeight = 0;
  double rowScale = 0;  // scan rows per device row
};

// The device grid for a scan of scanWidth x scanHeight pixels at
// scanResolutionX x scanResolutionY printed at `deviceResolution` (all per
// inch, positive): the same size on the plate, each side rounded to whole
// device pixels (at least one where the scan side has any).
DeviceGrid deviceGrid(std::int64_t scanWidth, std::int64_t scanHeight, double scanResolutionX,
                      double scanResolutionY, double deviceResolution);

// The device size alone, without the maps.
std::int64_t deviceSide(std::int64_t scanSide, double scanResolution, double deviceResolution);

}  // namespace screen
