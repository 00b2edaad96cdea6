#include "codecs/packbits_encode.h"

#include <bit>
#include <cstring>

#include "codecs/byte_runs.h"

namespace codecs {

namespace {

constexpr std::size_t kMaxRun = 128;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// The first position from `at` on where three equal bytes start, or `size`
// if there is none before the row's end.
inline std::size_t tripleFrom(const std::uint8_t* row, std::size_t at, std::size_t size) {
#if defined(__SSE2__)
  // Sixteen positions at once: the bytes against their two right
  // neighbours.
  while (at + 18 <= size) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at + 2));
    const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)));
    if (mask != 0)
      return at + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  if constexpr (kWordWideRuns) {
    // Byte k of `pairs` is zero where bytes k and k + 1 are equal, byte k of
    // `triples` where k, k + 1 and k + 2 are: that holds for the six low
    // bytes of a word, so the search moves on by six.
    while (at + 8 <= size) {
      const std::uint64_t w = loadWord(row + at);
      const std::uint64_t pairs = w ^ (w >> 8);
      const std::uint64_t triples = (pairs | (pairs >> 8)) | ~std::uint64_t{0xFFFFFFFFFFFF};
      // The lowest zero byte is found exactly; only bytes above it may be
      // marked wrongly, and they are not looked at.
      const std::uint64_t zero = (triples - kOnes) & ~triples & kHighs;
      if (zero != 0) return at + static_cast<std::size_t>(std::countr_zero(zero) / 8);
      at += 6;
    }
  }
  for (; at + 3 <= size; ++at) {
    if (row[at] == row[at + 1] && row[at] == row[at + 2]) return at;
  }
  return size;
}

// The bytes [from, to) as literal runs of at most 128. `slack` is how many
// bytes of input follow the row's end: with 32 of them after the literal,
// the copy goes in blocks of 16 and may read and write up to 15 bytes past
// it, which stays within the input and, since what is left of the input
// still has its room in the bound, within the output's bound.
inline std::uint8_t* putLiteral(const std::uint8_t* row, std::size_t from, std::size_t to,
                                std::size_t size, std::size_t slack, std::uint8_t* out) {
  while (from < to) {
    const std::size_t n = to - from < kMaxRun ? to - from : kMaxRun;
    *out++ = static_cast<std::uint8_t>(n - 1);
    if (size - from - n + slack >= 32) {
      for (std::size_t k = 0; k < n; k += 16) std::memcpy(out + k, row + from + k, 16);
    } else {
      std::memcpy(out, row + from, n);
    }
    out += n;
    from += n;
  }
  return out;
}

// A row cut into its stretches of equal bytes (of at most 128): those of
// three or more are replicated, and so is one of two where no literal is
// open; a single byte opens a literal, which takes in every stretch of one
// or two bytes up to the next of three.
std::uint8_t* encodeRow(const std::uint8_t* row, std::size_t size, std::size_t slack,
                        std::uint8_t* out) {
  std::size_t i = 0;
  while (i < size) {
    // A long run (paper) is measured once and goes out 128 bytes at a time.
    const std::size_t run = sameBytesAt(row + i, size - i);
    if (run >= 2) {
      std::size_t left = run;
      while (left >= 2) {
        const std::size_t n = left < kMaxRun ? left : kMaxRun;
        *out++ = static_cast<std::uint8_t>(257 - n);
        *out++ = row[i];
        left -= n;
      }
      i += run - left;
      if (left == 0) continue;
    }
    // The byte after a single byte differs from it, so three equal bytes
    // found from there start a stretch of their own.
    const std::size_t end = tripleFrom(row, i + 1, size);
    out = putLiteral(row, i, end, size, slack, out);
    i = end;
  }
  return out;
}

}  // namespace

std::size_t packBitsEncodeBound(std::size_t rowBytes, std::size_t rows) {
  // At worst every 128 bytes of a row take one header byte more.
  return rows * (rowBytes + (rowBytes + kMaxRun - 1) / kMaxRun);
}

std::size_t encodePackBits(std::span<const std::uint8_t> in, std::size_t rowBytes,
                           std::uint8_t* out) {
  std::uint8_t* const start = out;
  if (rowBytes == 0) return 0;
  const std::size_t whole = in.size() / rowBytes * rowBytes;
  for (std::size_t at = 0; at < whole; at += rowBytes) {
    out = encodeRow(in.data() + at, rowBytes, whole - at - rowBytes, out);
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace codecs
