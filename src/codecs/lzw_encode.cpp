#include "codecs/lzw_encode.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "codecs/byte_runs.h"

namespace codecs {

namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEndOfInformation = 257;
constexpr std::uint32_t kFirstFree = 258;
// The table is cleared before its 4094th entry would be made, so a decoder,
// one entry behind the encoder, never needs a code of 13 bits.
constexpr std::uint32_t kTableFull = 4094;
constexpr unsigned kMinWidth = 9;

// The strings of the table, found by hashing (prefix code, next byte): the
// key and its code share one 32-bit slot, so a probe is one load. 16384
// slots for at most 3836 strings keep the probes short; on grain, where a
// string ends every few bytes, that measured faster than half as many
// slots that stay in the first-level cache.
constexpr unsigned kSlotBits = 14;
constexpr std::uint32_t kSlots = 1u << kSlotBits;
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

inline std::uint32_t slotOf(std::uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }

// Bits into bytes, most significant first, from a 64-bit accumulator.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out), start_(out) {}
  void put(std::uint32_t code, unsigned width) {
    bits_ = (bits_ << width) | code;
    count_ += width;
    if (count_ >= 32) {
      count_ -= 32;
      const auto word = static_cast<std::uint32_t>(bits_ >> count_);
      out_[0] = static_cast<std::uint8_t>(word >> 24);
      out_[1] = static_cast<std::uint8_t>(word >> 16);
      out_[2] = static_cast<std::uint8_t>(word >> 8);
      out_[3] = static_cast<std::uint8_t>(word);
      out_ += 4;
    }
  }
  // Pads the last byte with zero bits; returns the bytes written.
  std::size_t finish() {
    while (count_ >= 8) {
      count_ -= 8;
      *out_++ = static_cast<std::uint8_t>(bits_ >> count_);
    }
    if (count_ > 0) *out_++ = static_cast<std::uint8_t>(bits_ << (8 - count_));
    count_ = 0;
    return static_cast<std::size_t>(out_ - start_);
  }

 private:
  std::uint8_t* out_;
  std::uint8_t* start_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

}  // namespace

// Strings of one byte repeated are kept apart from the hash: with the
// longest such string of each byte and the codes of the shorter ones, a run
// is coded a word of input at a time. The greedy coding stays the same:
// the strings of b repeated in the table are always b^1 ... b^longest[b],
// since each was made from the one before it.
//
// The codes of the shorter ones take a row of 4094 codes per byte. A few
// rows serve: after the predictor, runs are of paper and flat tone, a
// handful of byte values, and a row for every byte would make the table
// 2 MiB, one per thread that codes. A byte is given a row by its first run
// after a Clear; once the rows are taken, the runs of further bytes go
// through the hash like any other string until the next Clear, so no byte
// has its run strings in both places.
constexpr std::size_t kRunRows = 16;
constexpr std::uint8_t kNoRow = 0xFF;

struct LzwEncoder::Table {
  std::uint32_t slots[kSlots];  // key << 12 | code, or kEmpty
  std::uint16_t longest[256];
  std::uint8_t rowOf[256];  // the byte's row in runCodes, or kNoRow
  std::size_t rowsTaken = 0;
  // runCodes[rowOf[b]][j]: the code of b repeated j times, for 2 <= j <=
  // longest[b]; a table holds at most kTableFull - kFirstFree of them.
  std::uint16_t runCodes[kRunRows][kTableFull];

  void clear() {
    std::memset(slots, 0xFF, sizeof slots);
    std::fill(std::begin(longest), std::end(longest), std::uint16_t{1});
    std::memset(rowOf, kNoRow, sizeof rowOf);
    rowsTaken = 0;
  }
  // Whether runs of b are coded here (giving b a row if one is free).
  bool runsOf(std::uint8_t b) {
    if (rowOf[b] != kNoRow) return true;
    if (rowsTaken == kRunRows) return false;
    rowOf[b] = static_cast<std::uint8_t>(rowsTaken++);
    return true;
  }
};

LzwEncoder::LzwEncoder() : table_(std::make_unique<Table>()) {}
LzwEncoder::~LzwEncoder() = default;

std::size_t lzwEncodeBound(std::size_t bytes) {
  // At worst one 12-bit code per byte, plus a Clear after every 3836 codes,
  // the first Clear and EndOfInformation.
  const std::size_t codes = bytes + bytes / 3836 + 4;
  return (codes * 12 + 7) / 8 + 4;
}

std::size_t LzwEncoder::encode(std::span<const std::uint8_t> in, std::uint8_t* out) {
  BitWriter bits(out);
  Table& t = *table_;
  t.clear();
  unsigned width = kMinWidth;
  std::uint32_t next = kFirstFree;
  bits.put(kClear, width);
  if (in.empty()) {
    bits.put(kEndOfInformation, width);
    return bits.finish();
  }
  // A new entry was made: the width grows once the next code needs one more
  // bit than the decoder, an entry behind, would otherwise expect, and a
  // full table is cleared.
  const auto made = [&] {
    ++next;
    if (next == kTableFull) {
      bits.put(kClear, width);
      t.clear();
      next = kFirstFree;
      width = kMinWidth;
    } else if (next == (1u << width)) {
      ++width;
    }
  };

  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = in.data() + in.size();
  std::uint32_t prefix = 0;
  for (;;) {
    // A string starts at p.
    const std::uint8_t b = *p;
    const auto left = static_cast<std::size_t>(end - p);
    if (left >= 2 && p[1] == b && t.runsOf(b)) {
      // Through a run of b: the string grows to the longest b^k in the
      // table; while the run goes on past it, b^k goes out, b^(k+1) comes
      // in, and the next string starts.
      std::size_t run = sameBytesAt(p, left) - 1;  // after the string's first byte
      std::size_t k = 1;
      std::uint16_t* codes = t.runCodes[t.rowOf[b]];
      ++p;
      for (;;) {
        const std::size_t grow = std::min<std::size_t>(t.longest[b] - k, run);
        k += grow;
        run -= grow;
        p += grow;
        if (run == 0) break;
        bits.put(k == 1 ? b : codes[k], width);
        codes[k + 1] = static_cast<std::uint16_t>(next);
        t.longest[b] = static_cast<std::uint16_t>(k + 1);
        made();
        // A Clear took the rows back: b takes the first one of the new table.
        if (t.rowOf[b] == kNoRow) {
          t.runsOf(b);
          codes = t.runCodes[t.rowOf[b]];
        }
        k = 1;
        --run;
        ++p;
      }
      prefix = k == 1 ? b : codes[k];
    } else {
      prefix = b;
      ++p;
    }
    // The string grows through the hash; a string that starts as a run of
    // a byte with a row is followed by another byte here, so no string of
    // such a byte repeated is looked up or made below.
    for (; p < end; ++p) {
      const std::uint32_t key = (prefix << 8) | *p;
      std::uint32_t s = slotOf(key);
      std::uint32_t entry;
      for (;;) {
        entry = t.slots[s];
        if ((entry >> 12) == key || entry == kEmpty) break;
        s = (s + 1) & (kSlots - 1);
      }
      if (entry != kEmpty) {
        prefix = entry & 0xFFFu;
        continue;
      }
      // The string ends here: its prefix goes out, and prefix + byte takes
      // the free slot as the next entry.
      bits.put(prefix, width);
      t.slots[s] = (key << 12) | next;
      made();
      break;
    }
    if (p == end) break;
  }
  bits.put(prefix, width);
  // The decoder makes an entry for this last code too, and may widen its
  // codes before it reads EndOfInformation.
  ++next;
  if (next == kTableFull) {
    bits.put(kClear, width);
    width = kMinWidth;
  } else if (next == (1u << width)) {
    ++width;
  }
  bits.put(kEndOfInformation, width);
  return bits.finish();
}

}  // namespace codecs
