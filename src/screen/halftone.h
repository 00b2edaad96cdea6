// Clustered-dot (AM) halftoning of contone rows onto a device grid, at any
// ruling and angle.
//
// Each device pixel is screened on its own: its centre is carried into the
// coordinates of the screen (the device grid turned by the screen angle and
// scaled by the cell size, device resolution / ruling), where the fraction
// of those coordinates says where in its halftone cell the pixel lies. A
// threshold map of one cell, precomputed on a fine grid from the order of
// the dot's spot function, says from which ink the pixel is inked. The
// screen is thus exactly the angle and ruling asked for, not the nearest
// rational screen that a tiled threshold array would be; a cell's dots
// differ from one cell to the next only by where the device pixels fall.
//
// Tone: the threshold of a fine-grid point is its rank in the spot
// function's order, so the share of a cell inked at ink a is a itself and
// tone is linear. The rank is taken among the points of one residue class of
// the fine grid (see ThresholdCell), so that a screen whose cell is a whole
// number of device pixels (0 degrees at 2400 dpi / 150 lpi) samples one
// class exactly and stays linear, as a screen at an irrational angle, which
// samples the whole cell evenly, does too.
//
// Immutable once built; any number of threads may screen with one object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace screen {

enum class DotShape {
  kEuclidean,  // round dots in the highlights, a checkerboard at 50 %, round holes in the shadows
  kRound,      // circular dots that grow until they touch, at about 78 %
};

// The threshold map of one halftone cell for a dot shape.
class ThresholdCell {
 public:
  // The map is kSide x kSide points; ranks are taken within each class of
  // points whose coordinates agree modulo kSide / kClassSide, which has
  // kClassSide x kClassSide members.
  static constexpr int kBits = 8;
  static constexpr int kSide = 1 << kBits;
  static constexpr int kClassSide = 16;

  explicit ThresholdCell(DotShape shape);

  // The largest contone value (255 = paper, 0 = full ink) that inks the
  // point at cell coordinates (i, j), each 0 to kSide - 1: 0 to 254, so
  // that paper never inks and full ink always does.
  std::uint8_t at(int i, int j) const { return map_[static_cast<std::size_t>(i * kSide + j)]; }
  const std::uint8_t* data() const { return map_.data(); }

 private:
  std::array<std::uint8_t, kSide * kSide> map_{};
};

// One screen on one device grid.
class Screen {
 public:
  // `ruling` in lines per inch and `deviceResolution` in dots per inch (both
  // positive), `angleDegrees` counterclockwise from the horizontal as the
  // plate is seen (rows top to bottom). `cell` must outlive the screen.
  Screen(double ruling, double deviceResolution, double angleDegrees, const ThresholdCell& cell);

  // Where device row `y` starts in the cell: what screenRow needs.
  struct RowStart {
    std::uint32_t u = 0, v = 0;
  };
  RowStart rowStart(std::int64_t y) const;

  // Whether device pixel x of the row starting at `row` is inked at
  // contone value `value`.
  bool inked(const RowStart& row, std::int64_t x, std::uint8_t value) const {
    const std::uint32_t u = row.u + static_cast<std::uint32_t>(x) * du_;
    const std::uint32_t v = row.v + static_cast<std::uint32_t>(x) * dv_;
    const unsigned shift = 32 - ThresholdCell::kBits;
    return value <= cell_->data()[((u >> shift) << ThresholdCell::kBits) | (v >> shift)];
  }

 private:
  const ThresholdCell* cell_;
  // Cell coordinates as 32-bit fractions of a cell: wrapping around is
  // moving to the next cell. One device pixel to the right adds du_, dv_.
  std::uint32_t du_ = 0, dv_ = 0;
  double cos_ = 1, sin_ = 0, period_ = 1;
};

// Screens one device row. `values` holds the contone row of the scan,
// `columns[x]` the scan pixel that device pixel x lies in, for x in
// [0, columns.size()); `screens` the screens of the row, `which` (one per
// scan pixel, or empty when there is one screen) the screen each scan pixel
// takes. Writes the row to `bits` as packed bits, most significant first,
// 1 = ink, (columns.size() + 7) / 8 bytes, the bits past the row zero.
void screenRow(std::span<const std::uint8_t> values, std::span<const std::uint8_t> which,
               std::span<const std::int32_t> columns, std::span<const Screen* const> screens,
               std::int64_t y, std::span<std::uint8_t> bits);

}  // namespace screen
