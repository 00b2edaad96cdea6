// PackBits (compression 32773): byte-oriented run-length coding.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "codecs/block_output.h"
#include "codecs/stream.h"

namespace codecs {

// Decodes the coded bytes pulled from `in` in pieces into `out` (see
// BlockOutput): all of them, or until `out` wants no more. Errors:
// "unexpected EOF" when the data ends inside a run, and the input's own.
Error decodePackBits(CodedInput& in, BlockOutput& out);
// The same for coded bytes that lie in one piece.
Error decodePackBits(std::span<const std::uint8_t> in, BlockOutput& out);

}  // namespace codecs
