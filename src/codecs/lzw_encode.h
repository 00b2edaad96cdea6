// TIFF LZW (compression 5) encoding, the counterpart of decodeLzw: codes of
// 9 to 12 bits, most significant bit first, a Clear code first and again
// whenever the table is full, EndOfInformation last, and the code width
// growing one code early as TIFF readers expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace codecs {

// The most bytes encodeLzw writes for `bytes` input bytes.
std::size_t lzwEncodeBound(std::size_t bytes);

// An LZW encoder keeps its string table between calls so that encoding many
// strips costs no allocation; one encoder per thread.
class LzwEncoder {
 public:
  LzwEncoder();
  ~LzwEncoder();
  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;

  // Encodes `in` as one whole stream into `out`, which must hold at least
  // lzwEncodeBound(in.size()) bytes; returns the bytes written.
  std::size_t encode(std::span<const std::uint8_t> in, std::uint8_t* out);

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

}  // namespace codecs
