// Deflate data in a zlib wrapper (compressions 8 and 32946): RFC 1951 inside
// RFC 1950, decoded by our own inflater.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "codecs/block_output.h"
#include "codecs/stream.h"

namespace codecs {

// Decodes one zlib stream, coded bytes pulled from `in` in pieces, into
// `out` (see BlockOutput): to its end, checksum included, or until `out`
// wants no more (no checksum is checked then). Output in the caller's
// buffer is settled after each Deflate block, up to 32 KiB behind the
// newest byte (a later match may still read that far back), and wholly
// when the buffer is full or the stream ends; output past the buffer goes
// through a window of 128 KiB. Errors:
// "zlib: invalid header", "zlib: invalid dictionary", "zlib: invalid
// checksum", "flate: corrupt input before offset N" (N counts the bytes of
// the deflate data after the 2-byte zlib header whose bits were read, the
// faulty code's included), "unexpected EOF" when the data ends before the
// stream does, and the input's own errors.
Error decodeDeflate(CodedInput& in, BlockOutput& out);
// The same for coded bytes that lie in one piece.
Error decodeDeflate(std::span<const std::uint8_t> in, BlockOutput& out);

}  // namespace codecs
