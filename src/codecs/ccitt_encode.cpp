#include "codecs/ccitt_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "codecs/ccitt_codes.h"

namespace codecs {

namespace {

struct Vlc {
  std::uint32_t bits = 0;
  int length = 0;
};

Vlc vlcOf(const char* text) {
  Vlc v;
  v.length = static_cast<int>(std::strlen(text));
  for (int i = 0; i < v.length; ++i) v.bits = (v.bits << 1) | (text[i] == '1' ? 1u : 0u);
  return v;
}

// The run codes of one colour: terminating codes by run (0-63) and make-up
// codes by run / 64 (1-40, 64 to 2560).
struct RunCodes {
  std::array<Vlc, 64> terminating{};
  std::array<Vlc, 41> makeUp{};
};

const RunCodes& runCodes(bool black) {
  static const std::array<RunCodes, 2> codes = [] {
    std::array<RunCodes, 2> c{};
    const auto add = [](RunCodes& to, std::span<const ccitt_codes::Code> table) {
      for (const ccitt_codes::Code& code : table) {
        const auto run = static_cast<std::size_t>(code.run);
        if (run < 64) {
          to.terminating[run] = vlcOf(code.bits);
        } else {
          to.makeUp[run / 64] = vlcOf(code.bits);
        }
      }
    };
    add(c[0], ccitt_codes::kWhiteCodes);
    add(c[0], ccitt_codes::kExtendedMakeUpCodes);
    add(c[1], ccitt_codes::kBlackCodes);
    add(c[1], ccitt_codes::kExtendedMakeUpCodes);
    return c;
  }();
  return codes[black ? 1 : 0];
}

struct ModeVlcs {
  Vlc pass;
  Vlc horizontal;
  std::array<Vlc, 7> vertical;  // by a1 - b1 + 3
};

const ModeVlcs& modeVlcs() {
  static const ModeVlcs modes = [] {
    ModeVlcs m{};
    for (const ccitt_codes::ModeBits& code : ccitt_codes::kModeCodes) {
      switch (code.mode) {
        case ccitt_codes::ModeCode::kPass:
          m.pass = vlcOf(code.bits);
          break;
        case ccitt_codes::ModeCode::kHorizontal:
          m.horizontal = vlcOf(code.bits);
          break;
        case ccitt_codes::ModeCode::kVertical:
          m.vertical[static_cast<std::size_t>(code.offset + 3)] = vlcOf(code.bits);
          break;
        case ccitt_codes::ModeCode::kExtension:
          break;
      }
    }
    return m;
  }();
  return modes;
}

// The longest run one make-up code stands for.
constexpr std::int64_t kLongestMakeUp = 2560;

// Two EOL codes, 000000000001 twice, end a T.6 stream.
constexpr std::uint32_t kEofb = 0x001001;
constexpr int kEofbBits = 24;

// Stores in `out` the changing elements of a row of packed bits, then the
// width three times. Whole 64-bit words at a time: a word whose pixels all
// equal the one before it (the common case in screened plates' paper and
// solids) costs one comparison.
void findChanges(std::span<const std::uint8_t> row, std::int64_t width,
                 std::vector<std::int32_t>& out) {
  out.clear();
  const auto bytes = static_cast<std::size_t>((width + 7) / 8);
  std::uint64_t previous = 0;  // the pixel left of the word, in bit 63
  for (std::size_t at = 0; at < bytes; at += 8) {
    std::uint64_t word = 0;
    const std::size_t n = std::min<std::size_t>(8, bytes - at);
    for (std::size_t i = 0; i < n; ++i) {
      word |= static_cast<std::uint64_t>(row[at + i]) << (56 - 8 * i);
    }
    std::uint64_t changes = word ^ ((word >> 1) | previous);
    previous = word << 63;
    while (changes != 0) {
      const int bit = std::countl_zero(changes);
      const std::int64_t p = static_cast<std::int64_t>(at) * 8 + bit;
      if (p >= width) break;
      out.push_back(static_cast<std::int32_t>(p));
      changes &= ~(std::uint64_t{1} << (63 - bit));
    }
  }
  const auto w = static_cast<std::int32_t>(width);
  out.insert(out.end(), {w, w, w});
}

}  // namespace

Group4Encoder::Group4Encoder(std::int64_t width) : width_(std::max<std::int64_t>(width, 1)) {
  const auto w = static_cast<std::int32_t>(width_);
  ref_.assign({w, w, w});
  ref_.reserve(static_cast<std::size_t>(width_) + 3);
  cur_.reserve(static_cast<std::size_t>(width_) + 3);
}

void Group4Encoder::flushWord() {
  const auto top = static_cast<std::uint32_t>(acc_ >> 32);
  bytes_.insert(bytes_.end(),
                {static_cast<std::uint8_t>(top >> 24), static_cast<std::uint8_t>(top >> 16),
                 static_cast<std::uint8_t>(top >> 8), static_cast<std::uint8_t>(top)});
  acc_ <<= 32;
  have_ -= 32;
}

void Group4Encoder::putBits(std::uint32_t bits, int count) {
  acc_ |= static_cast<std::uint64_t>(bits) << (64 - have_ - count);
  have_ += count;
  if (have_ >= 32) flushWord();
}

void Group4Encoder::putRun(bool black, std::int64_t run) {
  const RunCodes& codes = runCodes(black);
  while (run >= kLongestMakeUp) {
    const Vlc& v = codes.makeUp[kLongestMakeUp / 64];
    putBits(v.bits, v.length);
    run -= kLongestMakeUp;
  }
  if (run >= 64) {
    const Vlc& v = codes.makeUp[static_cast<std::size_t>(run / 64)];
    putBits(v.bits, v.length);
    run %= 64;
  }
  const Vlc& v = codes.terminating[static_cast<std::size_t>(run)];
  putBits(v.bits, v.length);
}

void Group4Encoder::encodeRow(std::span<const std::uint8_t> row) {
  findChanges(row, width_, cur_);
  const ModeVlcs& modes = modeVlcs();
  const auto width = static_cast<std::int32_t>(width_);
  // a0 starts on an imaginary white pixel just left of the row; the first
  // run is counted from the row's first pixel.
  std::int32_t a0 = -1;
  bool black = false;
  std::size_t a1Index = 0;
  std::size_t lo = 0;  // the first reference change right of a0
  while (a0 < width) {
    while (ref_[lo] <= a0) ++lo;
    // b1 is the first change right of a0 to the colour opposite a0's: to
    // black (even index) while a0 is white.
    const std::size_t b1Index = lo + ((lo & 1) != (black ? 1u : 0u) ? 1 : 0);
    const std::int32_t b1 = ref_[b1Index];
    const std::int32_t b2 = ref_[b1Index + 1];
    const std::int32_t a1 = cur_[a1Index];
    if (b2 < a1) {
      putBits(modes.pass.bits, modes.pass.length);
      a0 = b2;
      continue;
    }
    const std::int32_t offset = a1 - b1;
    if (offset >= -3 && offset <= 3) {
      const Vlc& v = modes.vertical[static_cast<std::size_t>(offset + 3)];
      putBits(v.bits, v.length);
      a0 = a1;
      black = !black;
      ++a1Index;
      continue;
    }
    const std::int32_t a2 = cur_[a1Index + 1];
    putBits(modes.horizontal.bits, modes.horizontal.length);
    putRun(black, a1 - std::max(a0, 0));
    putRun(!black, a2 - a1);
    a0 = a2;
    a1Index += 2;
  }
  std::swap(ref_, cur_);
}

void Group4Encoder::finish(std::vector<std::uint8_t>* out) {
  putBits(kEofb, kEofbBits);
  while (have_ > 0) {
    bytes_.push_back(static_cast<std::uint8_t>(acc_ >> 56));
    acc_ <<= 8;
    have_ -= 8;
  }
  have_ = 0;
  acc_ = 0;
  *out = std::move(bytes_);
  bytes_.clear();
  const auto w = static_cast<std::int32_t>(width_);
  ref_.assign({w, w, w});
}

}  // namespace codecs
