// Where a decompressor puts one strip or tile. The first bytes go straight
// into the caller's buffer; what comes after is handed on in pieces, or only
// counted, so a strip that expands to gigabytes never costs memory, and
// decoding stops once the caller has every byte it wants.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace codecs {

struct BlockOutput {
  // The first `capacity` bytes of output go to `data`.
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  // The bytes the caller needs. Once that many are out, the decoder stops,
  // with no error, at the first byte it would produce beyond them, so that
  // data after them is never looked at; a stream that ends right there is
  // still finished (a checksum that follows is checked).
  std::uint64_t wanted = std::numeric_limits<std::uint64_t>::max();
  // Bytes the stream decoded to, kept or not (at most a code's worth beyond
  // `wanted`).
  std::uint64_t produced = 0;

  // Called with n when data[0, n) will not change any more, so whole rows
  // there can be finished (predictor, inversion) while still in cache.
  // Optional.
  void (*onSettled)(void* context, std::size_t settled) = nullptr;
  void* context = nullptr;

  // Output past `capacity`, in order, in pieces valid only during the call
  // and never to be changed; returns false when no more is needed, and the
  // decoder then stops at once with no error. Optional: without it such
  // output is only counted.
  bool (*onMore)(void* context, std::span<const std::uint8_t> bytes) = nullptr;
  void* moreContext = nullptr;

  void settle(std::size_t n) {
    if (onSettled != nullptr) onSettled(context, n);
  }
  bool more(std::span<const std::uint8_t> bytes) {
    return onMore == nullptr || bytes.empty() || onMore(moreContext, bytes);
  }

  // Takes the next decoded bytes of a decoder that produces them a piece at
  // a time (those over libraries): into the buffer while it has room,
  // settled as it fills, then handed on. Returns false when no more is
  // needed, and the decoder then stops at once with no error.
  bool take(std::span<const std::uint8_t> bytes) {
    if (produced < capacity) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), capacity - produced));
      std::memcpy(data + produced, bytes.data(), n);
      settle(static_cast<std::size_t>(produced + n));
      if (n < bytes.size() && !more(bytes.subspan(n))) {
        produced += bytes.size();
        return false;
      }
    } else if (!more(bytes)) {
      produced += bytes.size();
      return false;
    }
    produced += bytes.size();
    return produced < wanted || produced < capacity;
  }
};

}  // namespace codecs
