#include "tiffin/pixel_rows.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tiffin {

void undoPredictor8(std::uint8_t* row, std::size_t n) {
  std::uint8_t acc = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // A running sum, 16 bytes at a time: a prefix sum inside the vector in
  // four shifted adds, plus the last sum of the previous vector.
  __m128i carry = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
    carry = _mm_set1_epi8(static_cast<char>(row[i + 15]));
  }
  if (i > 0) acc = row[i - 1];
#endif
  for (; i < n; ++i) {
    acc = static_cast<std::uint8_t>(acc + row[i]);
    row[i] = acc;
  }
}

void undoPredictor16(std::uint8_t* row, std::size_t n, bool bigEndian) {
  std::uint16_t acc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = row + 2 * i;
    const int hi = bigEndian ? 0 : 1;
    const int lo = 1 - hi;
    acc = static_cast<std::uint16_t>(acc + (p[hi] << 8 | p[lo]));
    p[hi] = static_cast<std::uint8_t>(acc >> 8);
    p[lo] = static_cast<std::uint8_t>(acc);
  }
}

void invertRow(std::uint8_t* row, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
}

void copyInverted(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<std::uint8_t>(~src[i]);
}

void expandBits(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, bool invert) {
  const std::uint8_t one = invert ? 0 : 255;
  const std::uint8_t zero = invert ? 255 : 0;
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const std::uint8_t b = src[x / 8];
    for (int k = 0; k < 8; ++k) dst[x + k] = (b >> (7 - k)) & 1 ? one : zero;
  }
  for (; x < n; ++x) dst[x] = (src[x / 8] >> (7 - x % 8)) & 1 ? one : zero;
}

void RowFinisher::finish(std::uint8_t* row, std::size_t n) {
  if (predictorBits_ == 8) {
    undoPredictor8(row, n);
  } else if (predictorBits_ == 16) {
    undoPredictor16(row, n / 2, bigEndian_);
  }
  if (invert_) invertRow(row, n);
}

void RowFinisher::settle(std::size_t n) {
  if (rowBytes_ == 0) return;
  const std::size_t complete = std::min(n / rowBytes_, rows_);
  for (; done_ < complete; ++done_) finish(data_ + done_ * rowBytes_, rowBytes_);
}

void RowFinisher::finishPartialRow(std::size_t n) {
  settle(n);
  if (done_ < rows_ && n > done_ * rowBytes_) {
    finish(data_ + done_ * rowBytes_, n - done_ * rowBytes_);
    ++done_;
  }
}

}  // namespace tiffin
