// The compressions plates are written with, one table for what varies by
// kind (TIFF code, name, predictor), and an encoder of 8-bit gray strips
// for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace codecs {

enum class PlateCompression { kNone, kLzw, kDeflate, kPackBits };

struct PlateCompressionInfo {
  PlateCompression kind;
  std::string_view name;  // as an operator names it on the command line
  std::uint16_t tiffCode;
  // Horizontal differencing (Predictor 2) before coding: it turns the
  // smooth tones of a scan into runs of small numbers LZW and Deflate code
  // well; PackBits only codes runs of equal bytes, which it would not make.
  bool predictor;
};

// Every kind, in the order of PlateCompression.
std::span<const PlateCompressionInfo> plateCompressions();
const PlateCompressionInfo& plateCompressionInfo(PlateCompression kind);
// The kind named `name`; false for a name not in the table.
bool plateCompressionNamed(std::string_view name, PlateCompression* kind);

// Encodes strips of one kind; keeps its working memory between strips, so
// one encoder serves one thread for many strips.
class StripEncoder {
 public:
  virtual ~StripEncoder() = default;
  // The most bytes encode writes for a strip of `rows` rows of `width`
  // bytes.
  virtual std::size_t bound(std::size_t width, std::size_t rows) const = 0;
  // Encodes the strip `rows` (whole rows of `width` bytes, row after row)
  // into `out`, which holds at least bound() bytes; returns the bytes of
  // the coding (the coders may use the rest of the bound as scratch). The
  // strip's own bytes are left as they are.
  virtual std::size_t encode(std::span<const std::uint8_t> rows, std::size_t width,
                             std::uint8_t* out) = 0;
};

// The encoder of `kind`, or null for kNone and when its memory could not be
// had.
std::unique_ptr<StripEncoder> makeStripEncoder(PlateCompression kind);

// Horizontal differencing of 8-bit samples, row by row, from `in` to
// `out` (rows * width bytes each, not overlapping): each sample minus the
// one left of it, modulo 256; the first of a row stays.
void differenceRows(const std::uint8_t* in, std::size_t width, std::size_t rows, std::uint8_t* out);

}  // namespace codecs
