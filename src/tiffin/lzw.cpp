#include "tiffin/lzw.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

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
// earlier output. Entries keep the string's address as an integer (output
// past the capacity is only counted, and its addresses are never followed)
// and its length. The 256 literal codes point into kIdentity, so a literal
// is copied like any other string: which kind of code comes next is a coin
// toss in noisy image data, and a branch on it would be mispredicted half
// the time.
constexpr std::uint8_t kIdentity[256 + 8] = {
#define ROW(r) r + 0, r + 1, r + 2, r + 3, r + 4, r + 5, r + 6, r + 7, r + 8, r + 9, r + 10, r + 11, r + 12, r + 13, r + 14, r + 15
    ROW(0),   ROW(16),  ROW(32),  ROW(48),  ROW(64),  ROW(80),  ROW(96),  ROW(112),
    ROW(128), ROW(144), ROW(160), ROW(176), ROW(192), ROW(208), ROW(224), ROW(240),
#undef ROW
};

// Copies n bytes from src to dst, n >= 1, in 8-byte steps that may write up
// to 7 bytes past dst + n and read up to 7 bytes past src + n. The n bytes
// wanted all lie before dst (the string was output earlier), so nothing this
// copy writes changes what it still has to read.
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

inline const std::uint8_t* at(std::uintptr_t address) {
  return reinterpret_cast<const std::uint8_t*>(address);
}

// The code after which the code width grows: one code early, as TIFF
// writers do it; never past 12 bits.
inline std::uint32_t widthLimit(unsigned width) {
  return width < kMaxWidth ? (1u << width) - 1 : 0xFFFFFFFFu;
}

}  // namespace

Error decodeLzw(std::span<const std::uint8_t> in, BlockOutput& out) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* const dst = out.data;
  const std::uint64_t capacity = out.capacity;
  const auto dstAddress = reinterpret_cast<std::uintptr_t>(dst);

  // Bits are kept left-aligned: the next code is in the top bits.
  std::uint64_t bits = 0;
  unsigned bitCount = 0;

  // One slot past the table takes the entry that a full table does not
  // keep, so that adding one needs no test.
  std::uintptr_t address[kTableSize + 1];
  std::uint16_t length[kTableSize + 1];
  for (std::uint32_t c = 0; c < kClear; ++c) {
    address[c] = reinterpret_cast<std::uintptr_t>(kIdentity + c);
    length[c] = 1;
  }
  // Clear and EndOfInformation stand for no string: length 0 sends them to
  // the careful path.
  length[kClear] = length[kEndOfInformation] = 0;

  std::uint32_t next = kFirstEntry;
  unsigned width = kMinWidth;
  std::uint32_t grow = widthLimit(width);
  std::uint64_t pos = 0;  // bytes produced so far
  bool havePrevious = false;
  std::uint64_t previousPos = 0;
  std::uint32_t previousLength = 0;

  // Room for the longest string (a table holds at most 4096 - 258 strings,
  // each one byte longer than one before it) and the copy overrun: below
  // pos < fastLimit no code can reach the end of the output.
  constexpr std::uint64_t kRoom = kTableSize + 8;
  const std::uint64_t fastLimit = capacity >= kRoom ? capacity - kRoom + 1 : 0;
  const std::uint64_t fastLimit4 = capacity >= 4 * kRoom ? capacity - 4 * kRoom + 1 : 0;

  for (;;) {
    // The common codes, while the output has room and the input has 8 bytes
    // to refill from: strings in the table (literals included) and the
    // string being defined, without bounds checks. Everything else (Clear,
    // EndOfInformation, invalid codes, the first code after a Clear, the
    // ends of input and output) takes the careful path below, one code at a
    // time.
    if (havePrevious && pos < fastLimit) {
      std::uint8_t* o = dst + pos;
      std::uint8_t* const oLimit = dst + fastLimit;
      std::uint8_t* const oLimit4 = dst + fastLimit4;
      std::uint8_t* prev = dst + previousPos;
      std::uint32_t prevLength = previousLength;
      unsigned shift = 64 - width;
      // One code; false, with nothing consumed, for a code that the careful
      // path must take.
      const auto step = [&]() -> bool {
        const auto code = static_cast<std::uint32_t>(bits >> shift);
        std::uint32_t n;
        if (code < next) {
          n = length[code];
          if (n == 0) return false;  // Clear or EndOfInformation
          copyWithOverrun(o, at(address[code]), n);
        } else if (code == next) {
          n = prevLength + 1;
          copyWithOverrun(o, prev, prevLength);
          o[prevLength] = *prev;
        } else {
          return false;  // invalid: the careful path reports it
        }
        bits <<= width;
        bitCount -= width;
        address[next] = reinterpret_cast<std::uintptr_t>(prev);
        length[next] = static_cast<std::uint16_t>(prevLength + 1);
        next += next < kTableSize;
        if (next == grow) {
          grow = widthLimit(++width);
          shift = 64 - width;
        }
        prev = o;
        prevLength = n;
        o += n;
        return true;
      };
      // Four codes of at most 12 bits to a refill of at least 56, while
      // there is room for four of the longest strings.
      while (o < oLimit4 && end - p >= 8) {
        bits |= loadBigEndian64(p) >> bitCount;
        p += (63 - bitCount) >> 3;
        bitCount |= 56;
        if (!step() || !step() || !step() || !step()) break;
      }
      while (o < oLimit) {
        if (bitCount < width) {
          if (end - p < 8) break;
          bits |= loadBigEndian64(p) >> bitCount;
          p += (63 - bitCount) >> 3;
          bitCount |= 56;
        }
        if (!step()) break;
      }
      pos = static_cast<std::uint64_t>(o - dst);
      previousPos = static_cast<std::uint64_t>(prev - dst);
      previousLength = prevLength;
    }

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

    if (code == kClear) {
      out.settle(static_cast<std::size_t>(std::min(pos, capacity)));
      next = kFirstEntry;
      width = kMinWidth;
      grow = widthLimit(width);
      havePrevious = false;
      continue;
    }
    if (code == kEndOfInformation) break;

    std::uint32_t n;
    if (code < next && (code < kClear || havePrevious)) {
      n = length[code];
      const std::uint64_t want = std::min<std::uint64_t>(n, capacity - std::min(pos, capacity));
      // The string lies before pos, so within the capacity whenever any of
      // it is to be kept; byte by byte, as it may be cut short.
      const std::uint8_t* src = at(address[code]);
      for (std::uint64_t i = 0; i < want; ++i) dst[pos + i] = src[i];
    } else if (code == next && havePrevious) {
      // The code being defined right now: the previous string followed by
      // its own first byte.
      n = previousLength + 1;
      const std::uint64_t want = std::min<std::uint64_t>(n, capacity - std::min(pos, capacity));
      // Byte by byte forwards: the last byte reads the first one written.
      for (std::uint64_t i = 0; i < want; ++i) dst[pos + i] = dst[previousPos + i];
    } else {
      out.produced = pos;
      out.settle(static_cast<std::size_t>(std::min(pos, capacity)));
      return Error::failure("lzw: invalid code");
    }

    if (havePrevious) {
      address[next] = dstAddress + previousPos;
      length[next] = static_cast<std::uint16_t>(previousLength + 1);
      next += next < kTableSize;
      if (next == grow) grow = widthLimit(++width);
    }
    havePrevious = true;
    previousPos = pos;
    previousLength = n;
    pos += n;
  }

  out.produced = pos;
  out.settle(static_cast<std::size_t>(std::min(pos, capacity)));
  return Error();
}

}  // namespace tiffin
