#include "driver/run.h"

std::uint8_t inkThresholdFor(std::int64_t t) {
  // Unsigned arithmetic gives the two's-complement wrap without undefined
  // behaviour; the division must still be signed to truncate toward zero.
  const auto product = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) * 255u);
  const std::int64_t q = product / 100;
  return static_cast<std::uint8_t>(255u - static_cast<std::uint64_t>(q));
}
