#include "codecs/lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/bytes.h"
#include "codecs/coded_pieces.h"

namespace codecs {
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
#define ROW(r)                                                                                  \
  r + 0, r + 1, r + 2, r + 3, r + 4, r + 5, r + 6, r + 7, r + 8, r + 9, r + 10, r + 11, r + 12, \
      r + 13, r + 14, r + 15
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

namespace {

// Output past the caller's buffer goes through a window of the decoder's
// own: it keeps the strings the table still refers to and room for new
// output, and hands what is new to the caller before it slides. One
// megabyte holds many table generations of image data; a stream whose table
// refers further back (at most about 7.5 MB since its last Clear) makes it
// grow.
constexpr std::size_t kWindowSize = std::size_t{1} << 20;

// Room past the newest byte that one code may need: the longest string (a
// table holds at most 4096 - 258 strings, each one byte longer than one
// before it) and the copy overrun.
constexpr std::uint64_t kRoom = kTableSize + 8;

enum class Room { kOk, kEnough, kNoMemory };

// Where output goes, and what has become of it.
struct Output {
  explicit Output(BlockOutput& out) : result(out), dst(out.data), limit(out.capacity) {}

  BlockOutput& result;
  std::uint8_t* dst;                 // the buffer output goes to: the caller's, then the window
  std::uint64_t limit;               // its size
  std::uint64_t pos = 0;             // next output byte in dst
  std::uint64_t fresh = 0;           // first byte in dst not yet handed on or counted
  std::uint64_t producedBefore = 0;  // bytes handed on or counted before `fresh`
  bool inWindow = false;
  std::unique_ptr<std::uint8_t[]> window;
  std::size_t windowSize = 0;

  std::uint64_t produced() const { return producedBefore + (pos - fresh); }

  // Makes room for a string of n bytes at pos, whose first bytes the caller
  // has already written up to the end of its own buffer. Hands on or counts
  // the output so far; Room::kEnough when no more is wanted. Otherwise
  // moves the bytes that later codes may still copy (from `keepFrom`) to the
  // front of the window and updates the table's addresses, previousPos and
  // pos.
  Room room(std::uint64_t n, std::uint64_t keepFrom, std::uint64_t* previousPos,
            std::uintptr_t* address, std::uint32_t entries) {
    std::uint64_t alreadyOut = 0;  // bytes of this string already in the caller's buffer
    if (!inWindow) {
      alreadyOut = limit - pos;
      if (pos + alreadyOut >= result.wanted) {
        result.settle(static_cast<std::size_t>(limit));
        producedBefore = pos + n;
        fresh = pos;
        return Room::kEnough;
      }
    } else {
      producedBefore += pos - fresh;
      const bool goOn = result.more({dst + fresh, static_cast<std::size_t>(pos - fresh)});
      fresh = pos;
      if (!goOn || producedBefore >= result.wanted) return Room::kEnough;
    }
    const std::uint64_t keep = pos - keepFrom;
    const std::uint64_t need = keep + n + 4 * kRoom;
    std::uint8_t* from = dst + keepFrom;
    std::unique_ptr<std::uint8_t[]> previousWindow;
    if (need > windowSize) {
      // Kept while the history is copied out of it.
      previousWindow = std::move(window);
      // Twice what is needed, so that a long history is not moved again
      // after every few codes.
      windowSize = std::max<std::size_t>(kWindowSize, static_cast<std::size_t>(2 * need));
      window.reset(new (std::nothrow) std::uint8_t[windowSize]);
      if (!window) return Room::kNoMemory;
    }
    if (keep > 0) std::memmove(window.get(), from, static_cast<std::size_t>(keep));
    const std::uintptr_t low = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t high = low + keep;
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(window.get());
    for (std::uint32_t c = kFirstEntry; c < entries; ++c) {
      if (address[c] >= low && address[c] <= high) address[c] = address[c] - low + to;
    }
    *previousPos -= keepFrom;
    if (!inWindow) {
      // Everything in the caller's buffer is final now that the history is
      // copied out of it.
      result.settle(static_cast<std::size_t>(limit));
      producedBefore = limit;
      inWindow = true;
    }
    dst = window.get();
    limit = windowSize;
    pos = keep;
    fresh = keep + alreadyOut;
    return Room::kOk;
  }
};

}  // namespace

Error decodeLzw(CodedInput& input, BlockOutput& out) {
  CodedPieces in(input);
  in.advance();
  const std::uint8_t* p = in.p;
  const std::uint8_t* end = in.end;
  Output o(out);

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
  bool havePrevious = false;
  std::uint64_t previousPos = 0;
  std::uint32_t previousLength = 0;

  const auto finish = [&](Error err) {
    out.produced = o.produced();
    if (!o.inWindow) {
      out.settle(static_cast<std::size_t>(std::min(o.pos, o.limit)));
    } else if (err.ok()) {
      out.more({o.dst + o.fresh, static_cast<std::size_t>(o.pos - o.fresh)});
    }
    return err;
  };

  for (;;) {
    // The common codes, while the output has room and the input has 8 bytes
    // to refill from: strings in the table (literals included) and the
    // string being defined, without bounds checks. Everything else (Clear,
    // EndOfInformation, invalid codes, the first code after a Clear, the
    // ends of input and output, the boundaries between input pieces) takes
    // the careful path below, one code at a time.
    const std::uint64_t fastLimit = o.limit >= kRoom ? o.limit - kRoom + 1 : 0;
    if (havePrevious && o.pos < fastLimit) {
      const std::uint64_t fastLimit4 = o.limit >= 4 * kRoom ? o.limit - 4 * kRoom + 1 : 0;
      std::uint8_t* const dst = o.dst;
      std::uint8_t* out8 = dst + o.pos;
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
          copyWithOverrun(out8, at(address[code]), n);
        } else if (code == next) {
          n = prevLength + 1;
          copyWithOverrun(out8, prev, prevLength);
          out8[prevLength] = *prev;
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
        prev = out8;
        prevLength = n;
        out8 += n;
        return true;
      };
      // Four codes of at most 12 bits to a refill of at least 56, while
      // there is room for four of the longest strings.
      while (out8 < oLimit4 && end - p >= 8) {
        bits |= loadBigEndian64(p) >> bitCount;
        p += (63 - bitCount) >> 3;
        bitCount |= 56;
        if (!step() || !step() || !step() || !step()) break;
      }
      while (out8 < oLimit) {
        if (bitCount < width) {
          if (end - p < 8) break;
          bits |= loadBigEndian64(p) >> bitCount;
          p += (63 - bitCount) >> 3;
          bitCount |= 56;
        }
        if (!step()) break;
      }
      o.pos = static_cast<std::uint64_t>(out8 - dst);
      previousPos = static_cast<std::uint64_t>(prev - dst);
      previousLength = prevLength;
    }

    if (bitCount < width) {
      if (end - p >= 8) {
        bits |= loadBigEndian64(p) >> bitCount;
        p += (63 - bitCount) >> 3;
        bitCount |= 56;
      } else {
        while (bitCount <= 56) {
          if (p == end) {
            in.p = p;
            const bool more = in.advance();
            p = in.p;
            end = in.end;
            if (!more) break;
          }
          bits |= std::uint64_t{*p++} << (56 - bitCount);
          bitCount += 8;
        }
        if (bitCount < width) {
          if (!in.error().ok()) return finish(in.error());
          return finish(Error::failure("unexpected EOF"));
        }
      }
    }
    const auto code = static_cast<std::uint32_t>(bits >> (64 - width));
    bits <<= width;
    bitCount -= width;

    if (code == kClear) {
      if (!o.inWindow) out.settle(static_cast<std::size_t>(std::min(o.pos, o.limit)));
      next = kFirstEntry;
      width = kMinWidth;
      grow = widthLimit(width);
      havePrevious = false;
      continue;
    }
    if (code == kEndOfInformation) break;

    std::uint32_t n;
    bool defining;  // the code being defined right now
    if (code < next && (code < kClear || havePrevious)) {
      n = length[code];
      defining = false;
    } else if (code == next && havePrevious) {
      // The previous string followed by its own first byte.
      n = previousLength + 1;
      defining = true;
    } else {
      return finish(Error::failure("lzw: invalid code"));
    }
    // Byte by byte forwards: the string may be cut short, and the last
    // byte of the string being defined reads the first one written.
    const auto copy = [&](std::uint64_t from, std::uint64_t to) {
      const std::uint8_t* src = defining ? o.dst + previousPos : at(address[code]);
      std::uint8_t* dst = o.dst + o.pos;
      for (std::uint64_t i = from; i < to; ++i) dst[i] = src[i];
    };
    if (o.pos + n > o.limit) {
      // The caller's buffer takes the string's first bytes; the window then
      // takes all of it, as later codes copy it from there.
      if (!o.inWindow) copy(0, o.limit - o.pos);
      // Every string the table refers to begins after the last Clear, at or
      // after the oldest entry's address.
      std::uint64_t keepFrom = o.pos;
      if (havePrevious) {
        keepFrom = previousPos;
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(o.dst);
        for (std::uint32_t c = kFirstEntry; c < std::min(next, kTableSize); ++c) {
          keepFrom = std::min<std::uint64_t>(keepFrom, address[c] - base);
        }
      }
      const Room room = o.room(n, keepFrom, &previousPos, address, std::min(next, kTableSize));
      if (room == Room::kEnough) {
        out.produced = o.producedBefore;
        return Error();
      }
      if (room == Room::kNoMemory) {
        out.produced = o.producedBefore;
        return Error::outOfMemory();
      }
    }
    copy(0, n);

    if (havePrevious) {
      address[next] = reinterpret_cast<std::uintptr_t>(o.dst) + previousPos;
      length[next] = static_cast<std::uint16_t>(previousLength + 1);
      next += next < kTableSize;
      if (next == grow) grow = widthLimit(++width);
    }
    havePrevious = true;
    previousPos = o.pos;
    previousLength = n;
    o.pos += n;
  }

  return finish(Error());
}

Error decodeLzw(std::span<const std::uint8_t> in, BlockOutput& out) {
  SpanInput input(in);
  return decodeLzw(input, out);
}

}  // namespace codecs
