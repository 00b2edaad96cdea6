// Rows of a CMYK TIFF block separated into the four plate planes, with the
// values ImageMagick gives them: 8-bit samples negated, 16-bit samples
// negated and reduced as it reduces them, premultiplied inks divided by
// their alpha as it divides them. Every formula here was checked against
// its output; the plates of platesep-direct match platesep's byte for byte
// because of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sources {

// The plate value of a 16-bit sample v: the 8-bit value ImageMagick writes
// when it negates that channel and stores it at depth 8. ImageMagick (6,
// Q16) negates at 16 bits, 65535 - v exactly, and reduces a 16-bit value q
// to 8 bits by truncation, floor(q / 257); so floor((65535 - v) / 257),
// which is 255 - ceil(v / 257). Checked against its output for all 65536
// values. Reducing first and negating after (an image converted to 8 bits,
// then split) gives 255 - floor(v / 257) instead: one level more wherever v
// is not a multiple of 257.
inline std::uint8_t plateValue16(std::uint16_t v) {
  return static_cast<std::uint8_t>((65535u - v) / 257u);
}

// A premultiplied 16-bit ink value `v` with its alpha `a` (both on the
// 0..65535 scale), divided by the alpha as ImageMagick (6, Q16) does when it
// reads a file whose extra sample is an associated alpha: v / (a / 65535)
// in double precision, with its own steps (the reciprocal of a / 65535
// first, 10^12 for an alpha of 0), clamped to 0..65535 and rounded half up.
// So an ink at alpha 0 reads as full ink, and an ink above its alpha as
// 65535. Checked against its output for every 8-bit pair and a million
// 16-bit pairs.
inline std::uint16_t unpremultiply(std::uint16_t v, std::uint16_t a) {
  const double scaled = (1.0 / 65535.0) * a;
  const double gamma = scaled >= 1e-12 ? 1.0 / scaled : 1e12;
  const double x = gamma * v;
  if (x <= 0) return 0;
  if (x >= 65535) return 65535;
  return static_cast<std::uint16_t>(x + 0.5);
}

// The plate value of a premultiplied 8-bit ink `v` with alpha `a`.
// ImageMagick reads both onto its 16-bit scale (times 257), divides, negates
// at 16 bits and writes the 8-bit channel file rounding to nearest, as
// (q + 128 - (q + 128) / 256) / 256.
inline std::uint8_t plateValuePremultiplied8(std::uint8_t v, std::uint8_t a) {
  const unsigned q = 65535u - unpremultiply(static_cast<std::uint16_t>(v * 257u),
                                            static_cast<std::uint16_t>(a * 257u));
  return static_cast<std::uint8_t>((q + 128 - ((q + 128) >> 8)) >> 8);
}

// The plate value of a premultiplied 16-bit ink `v` with alpha `a`: the
// divided value reduced to 8 bits as plateValue16 reduces a sample.
inline std::uint8_t plateValuePremultiplied16(std::uint16_t v, std::uint16_t a) {
  return plateValue16(unpremultiply(v, a));
}

// Separates rows of one strip or tile into the plate planes: adds the
// horizontal differences back when the file has them, takes each ink's
// sample and turns it into its plate value. Rows are independent of each
// other, so they can be done in any grouping.
//
// The alpha plane of a planar file with premultiplied inks is separated the
// same way into a plane of its own, which the ink planes' rows then read.
class RowSeparator {
 public:
  struct Format {
    unsigned bytesPerSample = 1;  // 1 or 2
    bool bigEndian = false;
    bool predictor = false;
    std::size_t stride = 4;  // samples per pixel in the block
    std::size_t inks = 4;    // ink samples at the start of each pixel: 4, or 1 when planar
    // The inks are premultiplied by the alpha, the first extra sample: the
    // fifth sample of each pixel when contiguous, else a plane of its own.
    bool premultiplied = false;
  };
  enum class Target {
    kPlates,      // one plate value per pixel and ink
    kAlphaPlane,  // the alpha sample as it is, in the machine's byte order
  };
  // The alpha samples of a planar file's rows, as kAlphaPlane left them:
  // `first` for the block's first row, `rowBytes` from one row to the next.
  struct AlphaRows {
    const std::uint8_t* first = nullptr;
    std::size_t rowBytes = 0;
  };

  // Rows rowBegin..rowEnd of data (rowBytes apart, cols pixels used) go to
  // firstRowDst[k] + r * dstRowBytes for each ink k (the one plane of a
  // planar block, or of kAlphaPlane).
  RowSeparator(const Format& format, Target target, const std::uint8_t* data, std::size_t rowBytes,
               std::size_t cols, std::size_t rowBegin, std::size_t rowEnd,
               std::uint8_t* const* firstRowDst, std::size_t dstRowBytes, AlphaRows alpha)
      : f_(format),
        target_(target),
        data_(data),
        rowBytes_(rowBytes),
        cols_(cols),
        next_(rowBegin),
        end_(rowEnd),
        dstRowBytes_(dstRowBytes),
        alpha_(alpha) {
    for (std::size_t k = 0; k < f_.inks; ++k) dst_[k] = firstRowDst[k];
    lastRowBytes_ = cols * f_.stride * f_.bytesPerSample;
  }

  // data[0, n) is final, counted from the first row of the block: separates
  // every row in it not yet separated.
  void settle(std::size_t n) {
    if (n < lastRowBytes_) return;
    // Row r is whole once r * rowBytes + lastRowBytes <= n; divided rather
    // than multiplied, since a row length taken from the file may be huge.
    const std::size_t whole = rowBytes_ == 0 ? end_ : (n - lastRowBytes_) / rowBytes_ + 1;
    while (next_ < end_ && next_ < whole) separate(next_++);
  }
  void finish() {
    while (next_ < end_) separate(next_++);
  }

 private:
  template <unsigned kBytes, bool kBigEndian>
  static std::uint16_t load(const std::uint8_t* p);
  template <unsigned kBytes>
  static std::uint16_t addWrapped(std::uint16_t sum, std::uint16_t v);
  void separate(std::size_t r);
  template <bool kPredictor>
  void separate8(const std::uint8_t* row, std::uint8_t* const* out) const;
  template <bool kPredictor, bool kBigEndian>
  void separate16(const std::uint8_t* row, std::uint8_t* const* out) const;
  template <unsigned kBytes, bool kBigEndian>
  void separatePremultiplied(const std::uint8_t* row, const std::uint8_t* alphaRow,
                             std::uint8_t* const* out) const;
  template <unsigned kBytes, bool kBigEndian>
  void separateAlpha(const std::uint8_t* row, std::uint8_t* out) const;

  Format f_;
  Target target_;
  const std::uint8_t* data_;
  std::size_t rowBytes_;
  std::size_t cols_;
  std::size_t lastRowBytes_ = 0;
  std::size_t next_;
  std::size_t end_;
  std::uint8_t* dst_[4] = {};
  std::size_t dstRowBytes_;
  AlphaRows alpha_;
};

}  // namespace sources
