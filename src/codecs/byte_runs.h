// Runs of equal bytes found a word at a time, for the encoders that code
// them (PackBits, and LZW's strings of one byte).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codecs {

// The word-wide searches read eight bytes at a time, least significant
// byte first; on other machines the plain loops do all the work.
inline constexpr bool kWordWideRuns = std::endian::native == std::endian::little;

inline std::uint64_t loadWord(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The length of the run of bytes equal to p[0] from p on: at least 1 (p[0]
// itself), at most `limit` (at least 1); reads nothing past p + limit.
inline std::size_t sameBytesAt(const std::uint8_t* p, std::size_t limit) {
  std::size_t n = 1;
  if constexpr (kWordWideRuns) {
    const std::uint64_t same = p[0] * std::uint64_t{0x0101010101010101};
    while (n + 8 <= limit) {
      const std::uint64_t differ = loadWord(p + n) ^ same;
      if (differ != 0) return n + static_cast<std::size_t>(std::countr_zero(differ) / 8);
      n += 8;
    }
  }
  while (n < limit && p[n] == p[0]) ++n;
  return n;
}

}  // namespace codecs
