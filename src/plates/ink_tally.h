// The ink a plate carries, summed as its rows are written: over the whole
// plate and over each of N equal vertical stripes across its width, as the
// ink keys of a press are preset from. One tally belongs to one plate and is
// fed from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class InkTally {
 public:
  // For plates `width` pixels wide; `zones` stripes (0 for none), stripe i
  // taking the columns from floor(i * width / zones) to
  // floor((i + 1) * width / zones) - 1.
  InkTally(std::int64_t width, int zones);
  InkTally() : InkTally(0, 0) {}

  // Adds whole rows of plate values (255 = no ink): a multiple of the width.
  void addRows(std::span<const std::uint8_t> rows);

  // 100 * mean((255 - v) / 255) over every pixel added: 0 for none.
  double coverage() const;
  // The same for each stripe, in order across the width.
  std::vector<double> zoneCoverage() const;

 private:
  std::int64_t width_;
  std::vector<std::int64_t> bounds_;  // zones + 1 column bounds
  std::vector<std::uint64_t> ink_;    // summed 255 - v, per stripe
  std::uint64_t totalInk_ = 0;
  std::uint64_t rows_ = 0;
};

// The tallies of the seven plates of one image, in plate order.
using PlateInkTallies = std::array<InkTally, 7>;
