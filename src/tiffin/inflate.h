// Deflate data in a zlib wrapper (compressions 8 and 32946), through zlib.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "tiffin/block_output.h"

namespace tiffin {

// Decodes the whole zlib stream in `in`, checksum included, into `out`,
// settling the output after every piece zlib hands back. Errors:
// "zlib: invalid header", "zlib: invalid dictionary", "zlib: invalid
// checksum", "flate: corrupt input before offset N" (N counts bytes of the
// deflate data after the 2-byte zlib header), "unexpected EOF" when the data
// ends before the stream does.
Error decodeDeflate(std::span<const std::uint8_t> in, BlockOutput& out);

}  // namespace tiffin
