/*
 * Does the per-row work of RowSeparator, from raw samples to plate values or to a plain alpha
 * plane. settle() and finish() call separate() for one row at a time; it finds the row's source
 * and destination and picks the loop compiled for that sample width and byte order. Running sums
 * start at zero in each row, which keeps rows independent of each other. For a planar file with
 * premultiplied inks, the alpha plane's rows must be done before the ink rows that read them.
 */
#include "sources/cmyk_rows.h"

#include <array>
#include <cstring>

#include "base/bytes.h"
#include "tiffin/pixel_rows.h"

namespace sources {
namespace {

using tiffin::separateCmyk8;

// The plate values of every premultiplied 8-bit (ink, alpha) pair, indexed
// alpha * 256 + ink: cheaper than dividing at every pixel.
const std::uint8_t* premultipliedPlates8() {
  // Built on the first call; the language makes other threads wait until it is complete, after
  // which it is only read. Ink 32 at alpha 128 is entry 128 * 256 + 32 = 32800, which holds 191.
  static const std::array<std::uint8_t, 65536> table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned v = 0; v < 256; ++v) {
        t[a * 256 + v] =
            plateValuePremultiplied8(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(a));
      }
    }
    return t;
  }();
  return table.data();
}

}  // namespace

// Reads one sample as a number in the machine's order. The byte order has no effect on single
// bytes, so callers pass false there.
template <unsigned kBytes, bool kBigEndian>
std::uint16_t RowSeparator::load(const std::uint8_t* p) {
  if constexpr (kBytes == 1) {
    return *p;
  } else if constexpr (kBigEndian) {
    return loadBigEndian16(p);
  } else {
    return loadLittleEndian16(p);
  }
}

// The running sum that undoes horizontal differencing, at the sample's
// own width.
template <unsigned kBytes>
std::uint16_t RowSeparator::addWrapped(std::uint16_t sum, std::uint16_t v) {
  // The sum is formed as an int and then cut to the sample's width: at 8 bits 200 + 100 = 300
  // becomes 44. The mask also keeps 8-bit values below 256, which the lookup by alpha * 256 + ink
  // relies on.
  return static_cast<std::uint16_t>((sum + v) & (kBytes == 1 ? 0xFF : 0xFFFF));
}

// Writes row r of the block, with r counted from the block's first row in the source, the
// destination and the alpha plane alike.
void RowSeparator::separate(std::size_t r) {
  const std::uint8_t* row = data_ + r * rowBytes_;
  std::uint8_t* out[4];
  // Pointers past f_.inks stay unset, so the loops below must not go beyond that count.
  for (std::size_t k = 0; k < f_.inks; ++k) out[k] = dst_[k] + r * dstRowBytes_;
  // Tested before premultiplied, so an alpha plane is copied as it is even if its format has that
  // flag set.
  if (target_ == Target::kAlphaPlane) {
    if (f_.bytesPerSample == 1) {
      separateAlpha<1, false>(row, out[0]);
    } else if (f_.bigEndian) {
      separateAlpha<2, true>(row, out[0]);
    } else {
      separateAlpha<2, false>(row, out[0]);
    }
    return;
  }
  if (f_.premultiplied) {
    // Null means the alpha lies inside the pixel, as its fifth sample.
    const std::uint8_t* alphaRow =
        alpha_.first != nullptr ? alpha_.first + r * alpha_.rowBytes : nullptr;
    if (f_.bytesPerSample == 1) {
      separatePremultiplied<1, false>(row, alphaRow, out);
    } else if (f_.bigEndian) {
      separatePremultiplied<2, true>(row, alphaRow, out);
    } else {
      separatePremultiplied<2, false>(row, alphaRow, out);
    }
    return;
  }
  if (f_.bytesPerSample == 1) {
    if (f_.predictor) {
      separate8<true>(row, out);
    } else {
      separate8<false>(row, out);
    }
  } else if (f_.bigEndian) {
    if (f_.predictor) {
      separate16<true, true>(row, out);
    } else {
      separate16<false, true>(row, out);
    }
  } else if (f_.predictor) {
    separate16<true, false>(row, out);
  } else {
    separate16<false, false>(row, out);
  }
}

template <bool kPredictor>
void RowSeparator::separate8(const std::uint8_t* row, std::uint8_t* const* out) const {
  const std::size_t stride = f_.stride;
  // Four packed inks go to the shared routine; the loop below serves pixels with extra samples and
  // planes of a single ink.
  if (stride == 4 && f_.inks == 4) {
    separateCmyk8(row, cols_, kPredictor, out);
    return;
  }
  std::uint8_t sum[4] = {0, 0, 0, 0};
  for (std::size_t x = 0; x < cols_; ++x) {
    const std::uint8_t* px = row + x * stride;
    for (std::size_t k = 0; k < f_.inks; ++k) {
      std::uint8_t v = px[k];
      // The 8-bit cast wraps the sum: 250 followed by a difference of 10 gives 4, and so plate
      // value 251.
      if (kPredictor) v = sum[k] = static_cast<std::uint8_t>(sum[k] + v);
      out[k][x] = static_cast<std::uint8_t>(255 - v);
    }
  }
}

template <bool kPredictor, bool kBigEndian>
void RowSeparator::separate16(const std::uint8_t* row, std::uint8_t* const* out) const {
  const std::size_t stride = 2 * f_.stride;
  std::uint16_t sum[4] = {0, 0, 0, 0};
  for (std::size_t x = 0; x < cols_; ++x) {
    const std::uint8_t* px = row + x * stride;
    for (std::size_t k = 0; k < f_.inks; ++k) {
      const std::uint8_t* p = px + 2 * k;
      std::uint16_t v = kBigEndian ? loadBigEndian16(p) : loadLittleEndian16(p);
      // Differences are added at 16 bits, before the reduction to 8: 257 followed by 1 is 258,
      // plate value 253. Reducing first would lose such small steps.
      if (kPredictor) v = sum[k] = static_cast<std::uint16_t>(sum[k] + v);
      out[k][x] = plateValue16(v);
    }
  }
}

// Premultiplied inks: each divided by its pixel's alpha, from the fifth
// sample of the pixel or, for a planar file, from `alphaRow`.
template <unsigned kBytes, bool kBigEndian>
void RowSeparator::separatePremultiplied(const std::uint8_t* row, const std::uint8_t* alphaRow,
                                         std::uint8_t* const* out) const {
  const std::size_t stride = kBytes * f_.stride;
  const std::uint8_t* table = kBytes == 1 ? premultipliedPlates8() : nullptr;
  // Four sums for the inks and a fifth for an alpha stored in the pixel.
  std::uint16_t sum[5] = {0, 0, 0, 0, 0};
  for (std::size_t x = 0; x < cols_; ++x) {
    const std::uint8_t* px = row + x * stride;
    std::uint16_t a;
    if (alphaRow != nullptr) {
      if constexpr (kBytes == 1) {
        a = alphaRow[x];
      } else {
        // Rows left by separateAlpha are already summed and in the machine's byte order, so
        // neither step is repeated here. memcpy because the bytes need not be aligned for a 16-bit
        // read.
        std::memcpy(&a, alphaRow + 2 * x, 2);
      }
    } else {
      // The alpha must be complete before the ink loop, which divides by it.
      a = load<kBytes, kBigEndian>(px + 4 * kBytes);
      if (f_.predictor) a = sum[4] = addWrapped<kBytes>(sum[4], a);
    }
    for (std::size_t k = 0; k < f_.inks; ++k) {
      std::uint16_t v = load<kBytes, kBigEndian>(px + k * kBytes);
      // The differences are between premultiplied values, so they are summed before the division.
      if (f_.predictor) v = sum[k] = addWrapped<kBytes>(sum[k], v);
      if constexpr (kBytes == 1) {
        out[k][x] = table[a * 256u + v];
      } else {
        out[k][x] = plateValuePremultiplied16(v, a);
      }
    }
  }
}

// The alpha plane's samples, differences added back, kept as they are.
template <unsigned kBytes, bool kBigEndian>
void RowSeparator::separateAlpha(const std::uint8_t* row, std::uint8_t* out) const {
  // The plane holds one sample per pixel, so samples are kBytes apart and f_.stride plays no part.
  std::uint16_t sum = 0;
  for (std::size_t x = 0; x < cols_; ++x) {
    std::uint16_t a = load<kBytes, kBigEndian>(row + x * kBytes);
    if (f_.predictor) a = sum = addWrapped<kBytes>(sum, a);
    if constexpr (kBytes == 1) {
      out[x] = static_cast<std::uint8_t>(a);
    } else {
      // Takes two bytes per pixel in the destination row, in the form separatePremultiplied reads
      // back.
      std::memcpy(out + 2 * x, &a, 2);
    }
  }
}

}  // namespace sources
