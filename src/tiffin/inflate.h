// Deflate data in a zlib wrapper (compressions 8 and 32946): RFC 1951 inside
// RFC 1950, decoded by our own inflater.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "tiffin/block_output.h"

namespace tiffin {

// Decodes the whole zlib stream in `in`, checksum included, into `out`, in
// one call. Output is settled after each Deflate block, up to 32 KiB behind
// the newest byte (a later match may still read that far back), and wholly
// at the end; output past the capacity is decoded and checksummed through
// a small window of its own. Errors:
// "zlib: invalid header", "zlib: invalid dictionary", "zlib: invalid
// checksum", "flate: corrupt input before offset N" (N counts the bytes of
// the deflate data after the 2-byte zlib header whose bits were read, the
// faulty code's included), "unexpected EOF" when the data ends before the
// stream does.
Error decodeDeflate(std::span<const std::uint8_t> in, BlockOutput& out);

}  // namespace tiffin
