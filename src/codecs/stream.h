// How a decompressor meets the reader that drives it: the coded bytes of
// one strip or tile come in as pieces, pulled in order, and the decoded
// bytes go out as pieces, pushed in order to a taker that may say it has
// enough. So a strip of gigabytes is never held whole, coded or decoded,
// and decoding stops as soon as the image has every byte it needs.
//
// An implementation is used by one thread at a time; separate instances
// may run on separate threads.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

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

// Where decoded bytes go, in order.
class DecodedOutput {
 public:
  virtual ~DecodedOutput() = default;
  // Takes the next decoded bytes (valid only during the call). Returns
  // false when no more bytes are needed: the decoder then stops at once and
  // reports no error, without looking at the rest of the data (no checksum
  // is checked past that point).
  virtual bool take(std::span<const std::uint8_t> bytes) = 0;
};

// One compression's decoder. decode() runs one block from start to end (or
// until `out` has enough) and may be called again for the next block.
// Errors: "unexpected EOF" when the data ends before the stream does, and
// the decompressor's own message for damaged data.
class Decompressor {
 public:
  virtual ~Decompressor() = default;
  virtual Error decode(CodedInput& in, DecodedOutput& out) = 0;
};

}  // namespace codecs
