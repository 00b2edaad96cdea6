// CCITT bilevel decoders for TIFF strips and tiles: Group 3 one-dimensional
// (TIFF compression 3, Modified Huffman rows with optional EOL codes) and
// Group 4 (TIFF compression 4, two-dimensional, T.6).
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace codecs {

enum class CcittMode { kGroup3OneD, kGroup4 };

// Decodes one strip or tile held whole in `data`. `lsbFirst` reads each byte
// least significant bit first (FillOrder 2). Writes up to `rows` rows of
// `width` pixels into `out` as packed bits, most significant bit first, each
// row starting on a byte (stride (width + 7) / 8): white is 0, black is 1.
// Stores the number of complete rows decoded in *rowsDecoded.
// Errors: "ccitt: invalid code" and other "ccitt: ..." texts for damaged
// data, "ccitt: unsupported width" when width exceeds 1048576,
// "unexpected EOF" when the data ends inside a row.
Error decodeCcitt(std::span<const std::uint8_t> data, CcittMode mode, bool lsbFirst,
                  std::int64_t width, std::int64_t rows, std::span<std::uint8_t> out,
                  std::int64_t* rowsDecoded);

}  // namespace codecs
