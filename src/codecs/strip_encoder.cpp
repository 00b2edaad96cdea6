/*
 * Turns strips of 8-bit samples into coded bytes behind the StripEncoder interface, with a thin
 * adapter for each compression over the LZW coder, libdeflate or the PackBits coder. A constant
 * table holds the names, TIFF codes and predictor flags, and makeStripEncoder picks the adapter.
 * The LZW and Deflate adapters difference the strip into a buffer they keep and code that copy,
 * while PackBits codes the rows directly. A caller sizes its output with bound() before it calls
 * encode().
 */
#include "codecs/strip_encoder.h"

#include <libdeflate.h>

#include <array>
#include <new>
#include <vector>

#include "codecs/lzw_encode.h"
#include "codecs/packbits_encode.h"
#include "tiffformat/tiff_format.h"

namespace codecs {

namespace {

// plateCompressionInfo indexes this table by the enum's numeric value, so a new kind needs its row
// at the matching position.
constexpr std::array<PlateCompressionInfo, 4> kCompressions = {{
    {PlateCompression::kNone, "none", tiff::compression::kNone, false},
    {PlateCompression::kLzw, "lzw", tiff::compression::kLzw, true},
    {PlateCompression::kDeflate, "deflate", tiff::compression::kDeflate, true},
    {PlateCompression::kPackBits, "packbits", tiff::compression::kPackBits, false},
}};

// libdeflate's level 1: plates are large, mostly flat tones or paper, and
// written while an operator waits; the higher levels take several times as
// long for a few per cent fewer bytes on them.
constexpr int kDeflateLevel = 1;

// The differenced copy of a strip, for the kinds with the predictor.
class Differenced {
 public:
  std::span<const std::uint8_t> of(std::span<const std::uint8_t> rows, std::size_t width) {
    // The buffer only grows, so after a larger strip it holds old bytes past rows.size(); the
    // returned span is cut to the current strip. The next call overwrites what it points to.
    if (buffer_.size() < rows.size()) buffer_.resize(rows.size());
    differenceRows(rows.data(), width, width == 0 ? 0 : rows.size() / width, buffer_.data());
    return {buffer_.data(), rows.size()};
  }

 private:
  std::vector<std::uint8_t> buffer_;
};

class LzwStrips final : public StripEncoder {
 public:
  std::size_t bound(std::size_t width, std::size_t rows) const override {
    return lzwEncodeBound(width * rows);
  }
  std::size_t encode(std::span<const std::uint8_t> rows, std::size_t width,
                     std::uint8_t* out) override {
    return lzw_.encode(differenced_.of(rows, width), out);
  }

 private:
  LzwEncoder lzw_;
  Differenced differenced_;
};

class DeflateStrips final : public StripEncoder {
 public:
  // Takes ownership of `c`. Copying is deleted because two owners would free the compressor twice.
  explicit DeflateStrips(libdeflate_compressor* c) : compressor_(c) {}
  ~DeflateStrips() override { libdeflate_free_compressor(compressor_); }
  DeflateStrips(const DeflateStrips&) = delete;
  DeflateStrips& operator=(const DeflateStrips&) = delete;

  std::size_t bound(std::size_t width, std::size_t rows) const override {
    return libdeflate_zlib_compress_bound(compressor_, width * rows);
  }
  std::size_t encode(std::span<const std::uint8_t> rows, std::size_t width,
                     std::uint8_t* out) override {
    const std::span<const std::uint8_t> in = differenced_.of(rows, width);
    // The output holds the bound, so the compressor cannot run out of room.
    return libdeflate_zlib_compress(compressor_, in.data(), in.size(), out,
                                    bound(width, width == 0 ? 0 : rows.size() / width));
  }

 private:
  libdeflate_compressor* compressor_;
  Differenced differenced_;
};

class PackBitsStrips final : public StripEncoder {
 public:
  std::size_t bound(std::size_t width, std::size_t rows) const override {
    return packBitsEncodeBound(width, rows);
  }
  // The width goes to the coder because each row is coded on its own; LZW and Deflate code the
  // whole differenced strip as one stream.
  std::size_t encode(std::span<const std::uint8_t> rows, std::size_t width,
                     std::uint8_t* out) override {
    return encodePackBits(rows, width, out);
  }
};

}  // namespace

std::span<const PlateCompressionInfo> plateCompressions() { return kCompressions; }

const PlateCompressionInfo& plateCompressionInfo(PlateCompression kind) {
  return kCompressions[static_cast<std::size_t>(kind)];
}

bool plateCompressionNamed(std::string_view name, PlateCompression* kind) {
  for (const PlateCompressionInfo& info : kCompressions) {
    // The match is exact, case included, and *kind is left untouched when no row matches.
    if (info.name == name) {
      *kind = info.kind;
      return true;
    }
  }
  return false;
}

std::unique_ptr<StripEncoder> makeStripEncoder(PlateCompression kind) {
  switch (kind) {
    case PlateCompression::kNone:
      return nullptr;
    case PlateCompression::kLzw:
      return std::unique_ptr<StripEncoder>(new (std::nothrow) LzwStrips());
    case PlateCompression::kDeflate: {
      libdeflate_compressor* c = libdeflate_alloc_compressor(kDeflateLevel);
      if (c == nullptr) return nullptr;
      // If the encoder cannot be allocated, nothing owns the compressor yet, so it is freed by
      // hand before the null is returned.
      auto* encoder = new (std::nothrow) DeflateStrips(c);
      if (encoder == nullptr) libdeflate_free_compressor(c);
      return std::unique_ptr<StripEncoder>(encoder);
    }
    case PlateCompression::kPackBits:
      return std::unique_ptr<StripEncoder>(new (std::nothrow) PackBitsStrips());
  }
  return nullptr;
}

void differenceRows(const std::uint8_t* in, std::size_t width, std::size_t rows,
                    std::uint8_t* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* src = in + r * width;
    std::uint8_t* dst = out + r * width;
    // Leaves before src[0] is read, since a row of width 0 has no first sample.
    if (width == 0) return;
    // The row 10, 12, 9 becomes 10, 2, 253: the first sample is copied, and 9 - 12 = -3 wraps to
    // 253. Keeping the first sample lets a row be restored without the one above it.
    dst[0] = src[0];
    // Forward, from separate memory: the compiler turns this into wide
    // subtractions of one vector of samples from its neighbours.
    for (std::size_t i = 1; i < width; ++i) dst[i] = static_cast<std::uint8_t>(src[i] - src[i - 1]);
  }
}

}  // namespace codecs
