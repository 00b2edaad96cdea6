// The coded bytes of a block as a decompressor walks them: the piece in
// hand and the way to the next one. Decoders run their fast loops inside a
// piece and step across the boundary a byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/error.h"
#include "codecs/stream.h"

namespace codecs {

// One contiguous run of coded bytes as a CodedInput of a single piece.
class SpanInput final : public CodedInput {
 public:
  explicit SpanInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Error next(std::span<const std::uint8_t>* piece) override {
    *piece = bytes_;
    bytes_ = {};
    return Error();
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

class CodedPieces {
 public:
  explicit CodedPieces(CodedInput& in) : in_(in) {}

  // The current piece: bytes [p, end) are not consumed yet.
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;

  // Moves on to the next piece that holds bytes, when the current one is
  // used up. False at the end of the data, or when the source failed
  // (error() then holds its error, which the decoder reports as it is).
  bool advance() {
    if (finished_) {
      p = end = nullptr;
      return false;
    }
    while (p == end) {
      consumedBefore_ += static_cast<std::uint64_t>(end - start_);
      std::span<const std::uint8_t> piece;
      if (Error err = in_.next(&piece); !err.ok()) {
        error_ = std::move(err);
        finished_ = true;
        start_ = p = end = nullptr;
        return false;
      }
      if (piece.empty()) {
        finished_ = true;
        start_ = p = end = nullptr;
        return false;
      }
      start_ = p = piece.data();
      end = piece.data() + piece.size();
    }
    return true;
  }
  // The bytes consumed so far, counted from the start of the block, when
  // the next byte to consume is at `at` in the current piece.
  std::uint64_t consumed(const std::uint8_t* at) const {
    return consumedBefore_ + static_cast<std::uint64_t>(at - start_);
  }
  const Error& error() const { return error_; }

 private:
  CodedInput& in_;
  const std::uint8_t* start_ = nullptr;
  std::uint64_t consumedBefore_ = 0;
  bool finished_ = false;
  Error error_;
};

}  // namespace codecs
