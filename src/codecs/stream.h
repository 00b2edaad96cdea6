// How a decompressor meets the reader that drives it: the coded bytes of
// one strip or tile come in as pieces, pulled in order, and the decoded
// bytes go out into the caller's buffer and on in pieces (BlockOutput),
// until the caller has enough. So a strip of gigabytes is never held whole, coded or decoded,
// and decoding stops as soon as the image has every byte it needs.
//
// An implementation is used by one thread at a time; separate instances
// may run on separate threads.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "codecs/block_output.h"

namespace codecs {

// The coded bytes of one block, a piece at a time.
class CodedInput {
 public:
  virtual ~CodedInput() = default;
  // Sets *piece to the next coded bytes, or to an empty span at the end of
  // the block's data. A piece stays valid until the next call. Errors are
  // the source's own (a read error, "EOF") and are passed on unchanged.
  virtual Error next(std::span<const std::uint8_t>* piece) = 0;
};

// One compression's decoder, whoever wrote it: the project's own, one over
// a library, CCITT's. decode() runs one block from start to end, or until
// `out` has every byte it wants (see BlockOutput), and may be called again
// for the next block. Errors: "unexpected EOF" when the data ends before
// the stream does, and the decompressor's own message for damaged data.
// The table of compressions (codecs/compressions.h) makes them.
class Decompressor {
 public:
  virtual ~Decompressor() = default;
  virtual Error decode(CodedInput& in, BlockOutput& out) = 0;
};

}  // namespace codecs
