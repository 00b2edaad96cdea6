#include "codecs/packbits_encode.h"

#include <cstring>

namespace codecs {

namespace {

constexpr std::size_t kMaxRun = 128;

// The length of the run of equal bytes at p, at most `limit`.
inline std::size_t runAt(const std::uint8_t* p, std::size_t limit) {
  std::size_t n = 1;
  while (n < limit && p[n] == p[0]) ++n;
  return n;
}

std::uint8_t* encodeRow(const std::uint8_t* row, std::size_t size, std::uint8_t* out) {
  std::size_t i = 0;
  std::size_t literalStart = 0;  // the literal bytes not yet written: [literalStart, i)
  const auto flushLiteral = [&](std::size_t upTo) {
    while (literalStart < upTo) {
      const std::size_t n = upTo - literalStart < kMaxRun ? upTo - literalStart : kMaxRun;
      *out++ = static_cast<std::uint8_t>(n - 1);
      std::memcpy(out, row + literalStart, n);
      out += n;
      literalStart += n;
    }
  };
  while (i < size) {
    const std::size_t left = size - i;
    const std::size_t run = runAt(row + i, left < kMaxRun ? left : kMaxRun);
    // A run of two costs two bytes either way; replicating it only pays
    // when it would otherwise split no literal.
    if (run >= 3 || (run == 2 && literalStart == i)) {
      flushLiteral(i);
      *out++ = static_cast<std::uint8_t>(257 - run);
      *out++ = row[i];
      i += run;
      literalStart = i;
    } else {
      i += run;
    }
  }
  flushLiteral(size);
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
  for (std::size_t at = 0; at + rowBytes <= in.size(); at += rowBytes) {
    out = encodeRow(in.data() + at, rowBytes, out);
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace codecs
