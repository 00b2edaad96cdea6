// Size arithmetic for lengths taken from file headers, which may be anything
// up to 2^64 - 1.
#pragma once

#include <cstdint>
#include <limits>

// a / b rounded up; b is never 0.
constexpr std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) {
  return a / b + (a % b != 0 ? 1 : 0);
}

// a * b, or the largest value when that overflows: a length that large can
// never be supplied and fails the checks that follow.
constexpr std::uint64_t mulSaturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

// a + b, or the largest value when that overflows, for the same reason.
constexpr std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}
