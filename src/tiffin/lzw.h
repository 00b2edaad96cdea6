// TIFF LZW (compression 5): codes of 9 to 12 bits, most significant bit
// first, Clear = 256, EndOfInformation = 257, and the code width growing one
// code early (at 511, 1023 and 2047), as every TIFF writer does it.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "tiffin/block_output.h"

namespace tiffin {

// Decodes the whole stream in `in`, up to its EndOfInformation code, into
// `out` (see BlockOutput). Settles the output at every Clear code and at the
// end. Errors: "lzw: invalid code" for a code that is not yet in the table,
// "unexpected EOF" when the data ends before EndOfInformation.
Error decodeLzw(std::span<const std::uint8_t> in, BlockOutput& out);

}  // namespace tiffin
