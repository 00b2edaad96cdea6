// Both ends of a decompressor in memory, for the codecs' tests and fuzz
// targets: coded bytes handed over in pieces of a chosen size, and a taker
// that keeps what it is given and may say "enough" after a chosen count.
// Header-only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "codecs/block_output.h"
#include "codecs/stream.h"
#include "testing/memory_io.h"

namespace testsupport {

// Hands out `data` in pieces of `pieceSize` bytes (the last may be
// shorter), then empty pieces. When `failAt` is set, the call with that
// index (from 0) fails with `failure` instead.
class PiecesInput : public codecs::CodedInput {
 public:
  explicit PiecesInput(std::span<const std::uint8_t> data, std::size_t pieceSize = 4096)
      : data_(data), pieceSize_(std::max<std::size_t>(pieceSize, 1)) {}

  void failAt(std::size_t call, std::string message) {
    failAt_ = call;
    failure_ = std::move(message);
  }

  Error next(std::span<const std::uint8_t>* piece) override {
    if (calls_++ == failAt_) return Error::failure(failure_);
    const std::size_t n = std::min(pieceSize_, data_.size() - position_);
    *piece = data_.subspan(position_, n);
    position_ += n;
    return Error();
  }

  // The bytes handed out so far.
  std::size_t consumed() const { return position_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pieceSize_;
  std::size_t position_ = 0;
  std::size_t calls_ = 0;
  std::size_t failAt_ = std::numeric_limits<std::size_t>::max();
  std::string failure_;
};

// Keeps every byte given, up to `wanted`; says "enough" once it has that
// many. Counts the calls that came after it said so (there should be none).
// Stands for a BlockOutput without a buffer of its own, every byte handed
// on to it.
class CollectingOutput {
 public:
  explicit CollectingOutput(std::size_t wanted = std::numeric_limits<std::size_t>::max())
      : wanted_(wanted) {
    out_.moreContext = this;
    out_.onMore = [](void* self, std::span<const std::uint8_t> piece) {
      return static_cast<CollectingOutput*>(self)->take(piece);
    };
  }
  CollectingOutput(const CollectingOutput&) = delete;
  CollectingOutput& operator=(const CollectingOutput&) = delete;

  operator codecs::BlockOutput&() { return out_; }

  bool take(std::span<const std::uint8_t> piece) {
    if (full()) ++callsAfterEnough;
    const std::size_t n = std::min(piece.size(), wanted_ - bytes.size());
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    return !full();
  }

  bool full() const { return bytes.size() >= wanted_; }

  Bytes bytes;
  int callsAfterEnough = 0;

 private:
  std::size_t wanted_;
  codecs::BlockOutput out_;
};

// The outcome of decoding one block: the error message ("" for success)
// and the bytes taken.
struct Decoded {
  std::string error;
  Bytes bytes;
};

inline Decoded decodeBlock(codecs::Decompressor& decompressor, std::span<const std::uint8_t> coded,
                           std::size_t pieceSize = 4096,
                           std::size_t wanted = std::numeric_limits<std::size_t>::max()) {
  PiecesInput in(coded, pieceSize);
  CollectingOutput out(wanted);
  const Error err = decompressor.decode(in, out);
  return Decoded{err.ok() ? "" : err.message(), std::move(out.bytes)};
}

// What a one-shot block decoder (decodeLzw, decodePackBits, decodeDeflate)
// makes of `coded`, given room for `expected` bytes and some to spare, so
// that a decoder that makes too much is seen; its error in *err.
inline std::vector<std::uint8_t> decodeWith(Error (*decode)(std::span<const std::uint8_t>,
                                                            codecs::BlockOutput&),
                                            std::span<const std::uint8_t> coded,
                                            std::size_t expected, Error* err) {
  std::vector<std::uint8_t> out(expected + 64);
  codecs::BlockOutput o;
  o.data = out.data();
  o.capacity = out.size();
  *err = decode(coded, o);
  out.resize(std::min<std::uint64_t>(o.produced, out.size()));
  return out;
}

// `n` bytes drawn from the first `symbols` byte values, the same for the
// same seed: noise for 256, long stretches of few values for 2 or 3.
inline std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed, unsigned symbols) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() % symbols);
  return out;
}

}  // namespace testsupport
