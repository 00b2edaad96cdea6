// PackBits (compression 32773): byte-oriented run-length coding.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "tiffin/block_output.h"

namespace tiffin {

// Decodes all of `in` into `out`. Error: "unexpected EOF" when the data ends
// inside a run.
Error decodePackBits(std::span<const std::uint8_t> in, BlockOutput& out);

}  // namespace tiffin
