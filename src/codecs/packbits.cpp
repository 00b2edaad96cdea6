#include "codecs/packbits.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/coded_pieces.h"

namespace codecs {
namespace {

// Output past the caller's buffer is gathered here before it is handed on:
// PackBits refers to no earlier output, so nothing more is kept.
constexpr std::size_t kPieceSize = std::size_t{1} << 16;

// Where output goes: the caller's buffer, then pieces handed on.
class Output {
 public:
  explicit Output(BlockOutput& out) : out_(out) {}

  // False once the caller wants no more: n bytes were to come after it.
  // `fill` writes `count` bytes of the run to `dst`, from its `from`th on.
  template <class Fill>
  bool put(std::uint64_t n, Fill&& fill) {
    if (produced_ >= out_.wanted && produced_ >= out_.capacity) return false;
    std::uint64_t done = 0;
    if (produced_ < out_.capacity) {
      done = std::min<std::uint64_t>(n, out_.capacity - produced_);
      fill(out_.data + produced_, 0, static_cast<std::size_t>(done));
    }
    if (done < n && out_.onMore != nullptr) {
      if (!piece_) piece_.reset(new std::uint8_t[kPieceSize]);
      while (done < n) {
        const auto k =
            static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kPieceSize - used_));
        fill(piece_.get() + used_, static_cast<std::size_t>(done), k);
        used_ += k;
        done += k;
        if (used_ == kPieceSize && !flush()) {
          produced_ += n;
          return false;
        }
      }
    }
    produced_ += n;
    return true;
  }
  bool flush() {
    const bool more = out_.more({piece_.get(), used_});
    used_ = 0;
    stopped_ = !more;
    return more;
  }
  void finish(bool handOn) {
    out_.produced = produced_;
    out_.settle(static_cast<std::size_t>(std::min<std::uint64_t>(produced_, out_.capacity)));
    if (handOn && used_ > 0 && !stopped_) flush();
  }

 private:
  BlockOutput& out_;
  std::uint64_t produced_ = 0;
  std::unique_ptr<std::uint8_t[]> piece_;
  std::size_t used_ = 0;
  bool stopped_ = false;
};

}  // namespace

Error decodePackBits(CodedInput& input, BlockOutput& out) {
  CodedPieces in(input);
  Output o(out);
  const auto endOfData = [&] {
    o.finish(false);
    return in.error().ok() ? Error::failure("unexpected EOF") : in.error();
  };
  while (in.advance()) {
    const auto header = static_cast<std::int8_t>(*in.p++);
    if (header >= 0) {
      // A literal run of header + 1 bytes, which may run on into the next
      // pieces. A run cut short is not written at all.
      const std::size_t n = static_cast<std::size_t>(header) + 1;
      std::uint8_t run[128];
      std::size_t have = 0;
      while (have < n) {
        if (!in.advance()) return endOfData();
        const auto k = std::min<std::size_t>(n - have, static_cast<std::size_t>(in.end - in.p));
        std::memcpy(run + have, in.p, k);
        in.p += k;
        have += k;
      }
      if (!o.put(n, [&](std::uint8_t* dst, std::size_t from, std::size_t count) {
            std::memcpy(dst, run + from, count);
          })) {
        break;
      }
    } else if (header != -128) {
      // One byte repeated 1 - header times; -128 is a no-op.
      const std::size_t n = static_cast<std::size_t>(1 - header);
      if (!in.advance()) return endOfData();
      const std::uint8_t value = *in.p++;
      if (!o.put(n, [&](std::uint8_t* dst, std::size_t, std::size_t count) {
            std::memset(dst, value, count);
          })) {
        break;
      }
    }
  }
  if (!in.error().ok()) {
    o.finish(false);
    return in.error();
  }
  o.finish(true);
  return Error();
}

Error decodePackBits(std::span<const std::uint8_t> in, BlockOutput& out) {
  SpanInput input(in);
  return decodePackBits(input, out);
}

}  // namespace codecs
