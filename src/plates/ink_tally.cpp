#include "plates/ink_tally.h"

namespace {

// The sum of the bytes of one stretch of a row. A row holds at most 65535
// pixels, so a 32-bit sum cannot overflow, and the plain loop is one the
// compiler turns into vector adds.
std::uint32_t sumOf(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

}  // namespace

InkTally::InkTally(std::int64_t width, int zones) : width_(width) {
  for (int i = 0; i <= zones && zones > 0; ++i) bounds_.push_back(i * width / zones);
  ink_.assign(static_cast<std::size_t>(zones), 0);
}

void InkTally::addRows(std::span<const std::uint8_t> rows) {
  if (width_ <= 0) return;
  const auto w = static_cast<std::size_t>(width_);
  for (std::size_t at = 0; at + w <= rows.size(); at += w) {
    const std::uint8_t* row = rows.data() + at;
    if (ink_.empty()) {
      totalInk_ += 255 * w - sumOf(row, w);
    } else {
      for (std::size_t z = 0; z < ink_.size(); ++z) {
        const auto from = static_cast<std::size_t>(bounds_[z]);
        const auto n = static_cast<std::size_t>(bounds_[z + 1]) - from;
        const std::uint64_t ink = 255 * n - sumOf(row + from, n);
        ink_[z] += ink;
        totalInk_ += ink;
      }
    }
    ++rows_;
  }
}

double InkTally::coverage() const {
  const double pixels = static_cast<double>(rows_) * static_cast<double>(width_);
  return pixels == 0 ? 0.0 : 100.0 * static_cast<double>(totalInk_) / (255.0 * pixels);
}

std::vector<double> InkTally::zoneCoverage() const {
  std::vector<double> out;
  for (std::size_t z = 0; z < ink_.size(); ++z) {
    const double pixels =
        static_cast<double>(rows_) * static_cast<double>(bounds_[z + 1] - bounds_[z]);
    out.push_back(pixels == 0 ? 0.0 : 100.0 * static_cast<double>(ink_[z]) / (255.0 * pixels));
  }
  return out;
}
