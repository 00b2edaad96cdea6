// Where a decompressor puts one strip or tile. A strip may inflate to far
// more than its pixels need; the surplus is counted and dropped, so a small
// strip that expands to gigabytes costs time but never memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tiffin {

struct BlockOutput {
  // The first `capacity` bytes of output go to `data`; everything after is
  // only counted.
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  // Bytes the stream decoded to, kept or not.
  std::uint64_t produced = 0;

  // Called with n when data[0, n) will not change any more, so whole rows
  // there can be finished (predictor, inversion) while still in cache.
  // Optional.
  void (*onSettled)(void* context, std::size_t settled) = nullptr;
  void* context = nullptr;

  void settle(std::size_t n) {
    if (onSettled != nullptr) onSettled(context, n);
  }
};

}  // namespace tiffin
