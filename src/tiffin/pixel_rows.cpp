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

void separateCmyk8(const std::uint8_t* row, std::size_t cols, bool predictor,
                   std::uint8_t* const* out) {
  std::uint8_t* const c = out[0];
  std::uint8_t* const m = out[1];
  std::uint8_t* const y = out[2];
  std::uint8_t* const k = out[3];
  std::size_t x = 0;
  // The running sums of the four inks, as the file stores them (before
  // they become plate values).
  std::uint8_t sum[4] = {0, 0, 0, 0};
#if defined(__SSE2__)
  // Sixteen pixels at a time. With the predictor, each vector of four
  // pixels gets its prefix sum in two shifted adds (a pixel is four bytes,
  // so the shifts are whole pixels) plus the last pixel of the vector
  // before it. Three rounds of byte unpacking then gather each ink's
  // sixteen samples, and xor with 0xFF makes them plate values.
  const __m128i ones = _mm_set1_epi8(-1);
  __m128i carry = _mm_setzero_si128();
  const auto sums = [&](__m128i v) {
    if (!predictor) return v;
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    return v;
  };
  for (; x + 16 <= cols; x += 16) {
    const auto* src = reinterpret_cast<const __m128i*>(row + 4 * x);
    const __m128i a0 = sums(_mm_loadu_si128(src));
    const __m128i a1 = sums(_mm_loadu_si128(src + 1));
    const __m128i a2 = sums(_mm_loadu_si128(src + 2));
    const __m128i a3 = sums(_mm_loadu_si128(src + 3));
    // c0 c4 m0 m4 y0 y4 k0 k4 c1 c5 ... / c2 c6 ... and the same for 8..15
    const __m128i t0 = _mm_unpacklo_epi8(a0, a1);
    const __m128i t1 = _mm_unpackhi_epi8(a0, a1);
    const __m128i t2 = _mm_unpacklo_epi8(a2, a3);
    const __m128i t3 = _mm_unpackhi_epi8(a2, a3);
    // c0 c2 c4 c6 m0 m2 m4 m6 y0 .. k6 / c1 c3 c5 c7 m1 .. k7
    const __m128i u0 = _mm_unpacklo_epi8(t0, t1);
    const __m128i u1 = _mm_unpackhi_epi8(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi8(t2, t3);
    const __m128i u3 = _mm_unpackhi_epi8(t2, t3);
    // c0..c7 m0..m7 / y0..y7 k0..k7, and the same for pixels 8..15
    const __m128i v0 = _mm_unpacklo_epi8(u0, u1);
    const __m128i v1 = _mm_unpackhi_epi8(u0, u1);
    const __m128i v2 = _mm_unpacklo_epi8(u2, u3);
    const __m128i v3 = _mm_unpackhi_epi8(u2, u3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + x),
                     _mm_xor_si128(_mm_unpacklo_epi64(v0, v2), ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + x),
                     _mm_xor_si128(_mm_unpackhi_epi64(v0, v2), ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                     _mm_xor_si128(_mm_unpacklo_epi64(v1, v3), ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(k + x),
                     _mm_xor_si128(_mm_unpackhi_epi64(v1, v3), ones));
  }
  if (predictor && x > 0) {
    const int last = _mm_cvtsi128_si32(carry);
    for (int i = 0; i < 4; ++i) sum[i] = static_cast<std::uint8_t>(last >> (8 * i));
  }
#endif
  for (; x < cols; ++x) {
    const std::uint8_t* px = row + 4 * x;
    std::uint8_t v[4] = {px[0], px[1], px[2], px[3]};
    if (predictor) {
      for (int i = 0; i < 4; ++i) v[i] = sum[i] = static_cast<std::uint8_t>(sum[i] + v[i]);
    }
    c[x] = static_cast<std::uint8_t>(255 - v[0]);
    m[x] = static_cast<std::uint8_t>(255 - v[1]);
    y[x] = static_cast<std::uint8_t>(255 - v[2]);
    k[x] = static_cast<std::uint8_t>(255 - v[3]);
  }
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
