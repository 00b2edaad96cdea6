// Runs of equal bytes found a word at a time, for the encoders that code
// them (PackBits, and LZW's strings of one byte).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codecs {

// The searches read sixteen bytes at a time where SSE2 is, eight
// bytes at a time otherwise, least significant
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
#if defined(__SSE2__)
  const __m128i same16 = _mm_set1_epi8(static_cast<char>(p[0]));
  while (n + 16 <= limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n));
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, same16)));
    if (equal != 0xFFFF) return n + static_cast<std::size_t>(std::countr_zero(~equal));
    n += 16;
  }
#endif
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
