/*
 * Expands PackBits runs in one pass over the input, which has no end code: the loop stops when the
 * bytes run out. Output past the capacity is counted but not stored, and both exits from the loop
 * reach the same final settle.
 */
#include "tiffin/packbits.h"

#include <algorithm>
#include <cstring>

namespace tiffin {

Error decodePackBits(std::span<const std::uint8_t> in, BlockOutput& out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint64_t pos = 0;
  Error err;
  while (p < end) {
    // The sign picks the kind of run: 2 means three literal bytes, while 0xFE reads as -2 and
    // repeats the next byte three times.
    const auto header = static_cast<std::int8_t>(*p++);
    if (header >= 0) {
      // A literal run of header + 1 bytes.
      const std::size_t n = static_cast<std::size_t>(header) + 1;
      if (static_cast<std::size_t>(end - p) < n) {
        err = Error::failure("unexpected EOF");
        break;
      }
      // Also keeps capacity - pos from wrapping once pos has passed the capacity.
      if (pos < out.capacity) {
        std::memcpy(out.data + pos, p, std::min<std::uint64_t>(n, out.capacity - pos));
      }
      p += n;
      pos += n;
    } else if (header != -128) {
      // One byte repeated 1 - header times; -128 is a no-op.
      const std::size_t n = static_cast<std::size_t>(1 - header);
      if (p == end) {
        err = Error::failure("unexpected EOF");
        break;
      }
      if (pos < out.capacity) {
        std::memset(out.data + pos, *p, std::min<std::uint64_t>(n, out.capacity - pos));
      }
      ++p;
      pos += n;
    }
  }
  out.produced = pos;
  out.settle(static_cast<std::size_t>(std::min<std::uint64_t>(pos, out.capacity)));
  return err;
}

}  // namespace tiffin
