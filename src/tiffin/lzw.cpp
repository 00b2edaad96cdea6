#include "tiffin/lzw.h"

#include <algorithm>
#include <cstring>

namespace tiffin {
namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEndOfInformation = 257;
constexpr std::uint32_t kFirstEntry = 258;
constexpr std::uint32_t kTableSize = 4096;
constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 12;

// A table entry does not hold its string: the string already stands in the
// output, where the entry was made, so decoding a code is one copy out of
// earlier output. No entry outlives a Clear code, so every offset is taken
// relative to the output position of the last Clear and fits 32 bits (one
// table's worth of strings is at most about 8 MiB).
struct Entry {
  std::uint32_t offset;
  std::uint32_t length;
};

inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Copies n bytes from src to dst, n >= 1, in 8-byte steps that may write up
// to 7 bytes past dst + n. The n bytes wanted all lie before dst (the string
// was output earlier), so nothing this copy writes changes what it still has
// to read.
inline void copyWithOverrun(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t n) {
  for (;;) {
    std::uint64_t chunk;
    std::memcpy(&chunk, src, 8);
    std::memcpy(dst, &chunk, 8);
    if (n <= 8) return;
    n -= 8;
    src += 8;
    dst += 8;
  }
}

}  // namespace

Error decodeLzw(std::span<const std::uint8_t> in, BlockOutput& out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* const dst = out.data;
  const std::uint64_t capacity = out.capacity;

  // Bits are kept left-aligned: the next code is in the top bits.
  std::uint64_t bits = 0;
  unsigned bitCount = 0;

  Entry table[kTableSize];
  std::uint32_t next = kFirstEntry;
  unsigned width = kMinWidth;
  std::uint64_t pos = 0;        // bytes produced so far
  std::uint64_t tableBase = 0;  // output position of the last Clear
  bool havePrevious = false;
  std::uint64_t previousPos = 0;
  std::uint32_t previousLength = 0;

  for (;;) {
    if (bitCount < width) {
      if (end - p >= 8) {
        bits |= loadBigEndian64(p) >> bitCount;
        p += (63 - bitCount) >> 3;
        bitCount |= 56;
      } else {
        while (bitCount <= 56 && p < end) {
          bits |= std::uint64_t{*p++} << (56 - bitCount);
          bitCount += 8;
        }
        if (bitCount < width) {
          out.produced = pos;
          out.settle(static_cast<std::size_t>(std::min(pos, capacity)));
          return Error::failure("unexpected EOF");
        }
      }
    }
    const auto code = static_cast<std::uint32_t>(bits >> (64 - width));
    bits <<= width;
    bitCount -= width;

    std::uint32_t length;
    if (code < kClear) {
      length = 1;
      if (pos < capacity) dst[pos] = static_cast<std::uint8_t>(code);
    } else if (code == kClear) {
      out.settle(static_cast<std::size_t>(std::min(pos, capacity)));
      next = kFirstEntry;
      width = kMinWidth;
      havePrevious = false;
      tableBase = pos;
      continue;
    } else if (code == kEndOfInformation) {
      break;
    } else if (!havePrevious || code > next) {
      out.produced = pos;
      out.settle(static_cast<std::size_t>(std::min(pos, capacity)));
      return Error::failure("lzw: invalid code");
    } else if (code < next) {
      const Entry e = table[code];
      length = e.length;
      const std::uint64_t from = tableBase + e.offset;
      if (pos + length + 8 <= capacity) {
        copyWithOverrun(dst + pos, dst + from, length);
      } else if (pos < capacity) {
        const std::uint64_t n = std::min<std::uint64_t>(length, capacity - pos);
        for (std::uint64_t i = 0; i < n; ++i) dst[pos + i] = dst[from + i];
      }
    } else {
      // The code being defined right now: the previous string followed by
      // its own first byte.
      length = previousLength + 1;
      if (pos + length + 8 <= capacity) {
        copyWithOverrun(dst + pos, dst + previousPos, previousLength);
        dst[pos + previousLength] = dst[previousPos];
      } else if (pos < capacity) {
        // Byte by byte forwards: the last byte reads the first one written.
        const std::uint64_t n = std::min<std::uint64_t>(length, capacity - pos);
        for (std::uint64_t i = 0; i < n; ++i) dst[pos + i] = dst[previousPos + i];
      }
    }

    if (havePrevious && next < kTableSize) {
      table[next] = Entry{static_cast<std::uint32_t>(previousPos - tableBase), previousLength + 1};
      ++next;
      if (next == (1u << width) - 1 && width < kMaxWidth) ++width;
    }
    havePrevious = true;
    previousPos = pos;
    previousLength = length;
    pos += length;
  }

  out.produced = pos;
  out.settle(static_cast<std::size_t>(std::min(pos, capacity)));
  return Error();
}

}  // namespace tiffin
