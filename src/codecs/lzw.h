// TIFF LZW (compression 5): codes of 9 to 12 bits, most significant bit
// first, Clear = 256, EndOfInformation = 257, and the code width growing one
// code early (at 511, 1023 and 2047), as every TIFF writer does it.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "codecs/block_output.h"
#include "codecs/stream.h"

namespace codecs {

// Decodes one stream, coded bytes pulled from `in` in pieces, into `out`
// (see BlockOutput): up to its EndOfInformation code, or until `out` wants
// no more. Settles the caller's buffer at every Clear code, when it is full
// and at the end. Memory beyond the table: a window of about a megabyte
// once output passes the caller's buffer. Errors: "lzw: invalid code" for a
// code that is not yet in the table, "unexpected EOF" when the data ends
// before EndOfInformation, and the input's own errors.
Error decodeLzw(CodedInput& in, BlockOutput& out);
// The same for coded bytes that lie in one piece.
Error decodeLzw(std::span<const std::uint8_t> in, BlockOutput& out);

}  // namespace codecs
