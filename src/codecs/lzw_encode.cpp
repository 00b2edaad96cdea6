#include "codecs/lzw_encode.h"

#include <cstring>

namespace codecs {

namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEndOfInformation = 257;
constexpr std::uint32_t kFirstFree = 258;
// The table is cleared before its 4094th entry would be made, so a decoder,
// one entry behind the encoder, never needs a code of 13 bits.
constexpr std::uint32_t kTableFull = 4094;
constexpr unsigned kMinWidth = 9;

// The strings of the table, found by hashing (prefix code, next byte); the
// key and its code share one 32-bit slot, so a probe is one load. 16384
// slots for at most 3836 strings keep the probes short.
constexpr std::uint32_t kSlots = 1u << 14;
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

inline std::uint32_t slotOf(std::uint32_t key) { return (key * 2654435761u) >> (32 - 14); }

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

struct LzwEncoder::Table {
  std::uint32_t slots[kSlots];
  void clear() { std::memset(slots, 0xFF, sizeof slots); }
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
  std::uint32_t* const slots = table_->slots;
  table_->clear();
  unsigned width = kMinWidth;
  std::uint32_t next = kFirstFree;
  bits.put(kClear, width);
  if (in.empty()) {
    bits.put(kEndOfInformation, width);
    return bits.finish();
  }

  std::uint32_t prefix = in[0];
  const std::uint8_t* p = in.data() + 1;
  const std::uint8_t* const end = in.data() + in.size();
  for (; p < end; ++p) {
    const std::uint32_t key = (prefix << 8) | *p;
    std::uint32_t s = slotOf(key);
    std::uint32_t found = kEmpty;
    for (;;) {
      const std::uint32_t entry = slots[s];
      if (entry == kEmpty) break;
      if ((entry >> 12) == key) {
        found = entry & 0xFFFu;
        break;
      }
      s = (s + 1) & (kSlots - 1);
    }
    if (found != kEmpty) {
      prefix = found;
      continue;
    }
    // The string ends here: its prefix goes out, and prefix + byte becomes
    // the next entry. The width grows once the next code needs one more bit
    // than the decoder, an entry behind, would otherwise expect.
    bits.put(prefix, width);
    slots[s] = (key << 12) | next;
    ++next;
    if (next == kTableFull) {
      bits.put(kClear, width);
      table_->clear();
      next = kFirstFree;
      width = kMinWidth;
    } else if (next == (1u << width)) {
      ++width;
    }
    prefix = *p;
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
