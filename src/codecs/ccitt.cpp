#include "codecs/ccitt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "codecs/ccitt_codes.h"
#include "tiffformat/tiff_format.h"

namespace codecs {

namespace {

using ccitt_codes::Code;
using ccitt_codes::kBlackCodes;
using ccitt_codes::kExtendedMakeUpCodes;
using ccitt_codes::kWhiteCodes;

// The longest run code is 13 bits long, so one lookup of the next 13 bits
// decodes any run code.
constexpr int kRunLookupBits = 13;

struct RunEntry {
  std::int16_t run = 0;
  std::uint8_t length = 0;  // 0: no code starts with these bits
};
using RunTable = std::array<RunEntry, 1u << kRunLookupBits>;

void addCodes(RunTable& table, std::span<const Code> codes) {
  for (const Code& code : codes) {
    const int length = static_cast<int>(std::strlen(code.bits));
    unsigned prefix = 0;
    for (int i = 0; i < length; ++i) prefix = (prefix << 1) | (code.bits[i] == '1' ? 1u : 0u);
    const unsigned first = prefix << (kRunLookupBits - length);
    const unsigned count = 1u << (kRunLookupBits - length);
    for (unsigned i = 0; i < count; ++i) {
      table[first + i].run = static_cast<std::int16_t>(code.run);
      table[first + i].length = static_cast<std::uint8_t>(length);
    }
  }
}

const RunTable& runTable(bool black) {
  static const std::array<RunTable, 2> tables = [] {
    std::array<RunTable, 2> t{};
    addCodes(t[0], kWhiteCodes);
    addCodes(t[0], kExtendedMakeUpCodes);
    addCodes(t[1], kBlackCodes);
    addCodes(t[1], kExtendedMakeUpCodes);
    return t;
  }();
  return tables[black ? 1 : 0];
}

// Two-dimensional mode codes (T.4 table 4). The longest is 7 bits; seven zero
// bits start an EOL, and 0000001 starts an extension (uncompressed mode).
enum class Mode : std::uint8_t { kNone, kPass, kHorizontal, kVertical, kExtension };

struct ModeEntry {
  Mode mode = Mode::kNone;
  std::int8_t offset = 0;  // a1 - b1 in vertical mode
  std::uint8_t length = 0;
};
constexpr int kModeLookupBits = 7;
using ModeTable = std::array<ModeEntry, 1u << kModeLookupBits>;

const ModeTable& modeTable() {
  static const ModeTable table = [] {
    const auto modeOf = [](ccitt_codes::ModeCode m) {
      switch (m) {
        case ccitt_codes::ModeCode::kPass:
          return Mode::kPass;
        case ccitt_codes::ModeCode::kHorizontal:
          return Mode::kHorizontal;
        case ccitt_codes::ModeCode::kVertical:
          return Mode::kVertical;
        case ccitt_codes::ModeCode::kExtension:
          break;
      }
      return Mode::kExtension;
    };
    ModeTable t{};
    for (const ccitt_codes::ModeBits& code : ccitt_codes::kModeCodes) {
      const int length = static_cast<int>(std::strlen(code.bits));
      unsigned prefix = 0;
      for (int i = 0; i < length; ++i) prefix = (prefix << 1) | (code.bits[i] == '1' ? 1u : 0u);
      const unsigned first = prefix << (kModeLookupBits - length);
      for (unsigned i = 0; i < (1u << (kModeLookupBits - length)); ++i) {
        t[first + i] = ModeEntry{modeOf(code.mode), static_cast<std::int8_t>(code.offset),
                                 static_cast<std::uint8_t>(length)};
      }
    }
    return t;
  }();
  return table;
}

// ---- Bit input --------------------------------------------------------------

// Reads the stream most significant bit first through a 64-bit window.
// Past the end of the data the window fills with zero bits, so a lookup never
// reads outside `data`; callers check overrun() after each code they take and
// treat a code that reaches past the end as truncated data.
class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> data, bool lsbFirst)
      : data_(data), lsbFirst_(lsbFirst), totalBits_(static_cast<std::uint64_t>(data.size()) * 8) {}

  // The next 32 bits, the first in the most significant position.
  std::uint32_t peek32() {
    if (have_ < 32) refill();
    return static_cast<std::uint32_t>(acc_ >> 32);
  }

  // Drops `n` bits (at most 32) after a peek32().
  void skip(int n) {
    acc_ <<= n;
    have_ -= n;
    consumed_ += static_cast<std::uint64_t>(n);
  }

  bool overrun() const { return consumed_ > totalBits_; }
  std::uint64_t remaining() const { return overrun() ? 0 : totalBits_ - consumed_; }

 private:
  void refill() {
    while (have_ <= 56) {
      std::uint8_t b = next_ < data_.size() ? data_[next_] : 0;
      if (lsbFirst_) b = reverseBits(b);
      acc_ |= static_cast<std::uint64_t>(b) << (56 - have_);
      have_ += 8;
      ++next_;
    }
  }

  std::span<const std::uint8_t> data_;
  bool lsbFirst_;
  std::uint64_t totalBits_;
  std::uint64_t consumed_ = 0;
  std::size_t next_ = 0;
  std::uint64_t acc_ = 0;
  int have_ = 0;
};

Error invalidCode() { return Error::failure("ccitt: invalid code"); }
Error unexpectedEof() { return Error::failure("unexpected EOF"); }

// A lookup that found no code: when fewer bits are left than the longest
// code, the stream was cut inside a code rather than damaged.
Error noCode(const BitReader& in, int longestCode) {
  return in.remaining() < static_cast<std::uint64_t>(longestCode) ? unexpectedEof() : invalidCode();
}

// ---- Row output -------------------------------------------------------------

// Sets pixels [from, to) of a row, which starts all white (zero bits), to black.
void setBlack(std::uint8_t* row, std::int64_t from, std::int64_t to) {
  if (from >= to) return;
  std::int64_t firstByte = from >> 3;
  const std::int64_t lastByte = (to - 1) >> 3;
  const std::uint8_t headMask = static_cast<std::uint8_t>(0xFF >> (from & 7));
  const std::uint8_t tailMask = static_cast<std::uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  if (firstByte == lastByte) {
    row[firstByte] |= headMask & tailMask;
    return;
  }
  row[firstByte++] |= headMask;
  if (lastByte > firstByte) {
    std::memset(row + firstByte, 0xFF, static_cast<std::size_t>(lastByte - firstByte));
  }
  row[lastByte] |= tailMask;
}

// ---- Row boundaries ---------------------------------------------------------

enum class RowStart { kRow, kEnd };

// Group 3 ends a page with RTC, six EOLs in a row.
constexpr int kRtcEols = 6;

// Before a row: skips end-of-line codes (eleven or more zero bits, fill
// included, then a one bit). Reports kEnd when nothing but zero bits is left,
// or at an end-of-page mark: RTC for Group 3, any EOL for Group 4, whose only
// EOLs form EOFB.
RowStart skipLineStart(BitReader& in, CcittMode mode) {
  int eols = 0;
  std::uint64_t zeros = 0;
  for (;;) {
    const std::uint64_t left = in.remaining();
    const std::uint32_t window = in.peek32();
    if (window == 0) {
      if (left <= 32) return RowStart::kEnd;
      in.skip(32);
      zeros += 32;
      continue;
    }
    const int leading = std::countl_zero(window);
    if (static_cast<std::uint64_t>(leading) + 1 > left) return RowStart::kEnd;
    if (zeros + static_cast<std::uint64_t>(leading) < 11) return RowStart::kRow;
    in.skip(leading + 1);
    zeros = 0;
    ++eols;
    if (mode == CcittMode::kGroup4 || eols == kRtcEols) return RowStart::kEnd;
  }
}

// Reads one run length of the given colour: make-up codes followed by a
// terminating code. `limit` is the most the run may be.
Error readRun(BitReader& in, bool black, std::int64_t limit, std::int64_t* run) {
  const RunTable& table = runTable(black);
  std::int64_t total = 0;
  for (;;) {
    const RunEntry entry = table[in.peek32() >> (32 - kRunLookupBits)];
    if (entry.length == 0) return noCode(in, kRunLookupBits);
    in.skip(entry.length);
    if (in.overrun()) return unexpectedEof();
    total += entry.run;
    if (total > limit) return invalidCode();
    if (entry.run < 64) break;
  }
  *run = total;
  return Error();
}

// One Modified Huffman row: alternating white and black runs, white first,
// until the runs add up to the width.
Error decodeOneDimensionalRow(BitReader& in, std::int64_t width, std::uint8_t* row) {
  std::int64_t a0 = 0;
  bool black = false;
  do {
    std::int64_t run = 0;
    Error err = readRun(in, black, width - a0, &run);
    if (!err.ok()) return err;
    if (black) setBlack(row, a0, a0 + run);
    a0 += run;
    black = !black;
  } while (a0 < width);
  return Error();
}

// Two-dimensional coding keeps each line as the list of its changing elements:
// the positions where the colour changes, the first being a change to black.
// Even indices are changes to black, odd ones changes to white.
class ChangeList {
 public:
  explicit ChangeList(std::int64_t width) : pos_(static_cast<std::size_t>(width) + 4) {}

  void clear() { size_ = 0; }

  // Records a colour change at `p`, positions arriving in ascending order.
  // A change at the position of the previous one undoes it: the run between
  // them is empty, so the pixels show no change there.
  void add(std::int32_t p, std::int32_t width) {
    if (p >= width) return;
    if (size_ > 0 && pos_[size_ - 1] == p) {
      --size_;
      return;
    }
    pos_[size_++] = p;
  }

  // Ends the line with changes at the width, so that b1 and b2 always exist.
  void terminate(std::int32_t width) {
    pos_[size_] = width;
    pos_[size_ + 1] = width;
    pos_[size_ + 2] = width;
  }

  std::int32_t operator[](std::size_t i) const { return pos_[i]; }

 private:
  std::vector<std::int32_t> pos_;
  std::size_t size_ = 0;
};

// One T.6 row coded against `ref`, its changes written to `cur`.
Error decodeTwoDimensionalRow(BitReader& in, std::int32_t width, const ChangeList& ref,
                              ChangeList& cur, std::uint8_t* row) {
  const ModeTable& modes = modeTable();
  cur.clear();
  // a0 starts on an imaginary white pixel just left of the row, so b1 may be
  // the first pixel; runs start at the row's first pixel.
  std::int32_t a0 = -1;
  bool black = false;
  std::size_t lo = 0;  // first reference change to the right of a0
  while (a0 < width) {
    while (ref[lo] <= a0) ++lo;
    const std::size_t b1Index = lo + ((lo & 1) != (black ? 1u : 0u) ? 1 : 0);
    const std::int32_t b1 = ref[b1Index];
    const std::int32_t start = std::max(a0, 0);

    const ModeEntry entry = modes[in.peek32() >> (32 - kModeLookupBits)];
    switch (entry.mode) {
      case Mode::kNone:
        // Seven zero bits begin an EOL, which cannot stand inside a row.
        return noCode(in, 12);
      case Mode::kExtension:
        in.skip(entry.length);
        if (in.overrun()) return unexpectedEof();
        return Error::failure("ccitt: unsupported extension");
      case Mode::kPass: {
        in.skip(entry.length);
        if (in.overrun()) return unexpectedEof();
        const std::int32_t b2 = ref[b1Index + 1];
        if (black) setBlack(row, start, b2);
        a0 = b2;
        break;
      }
      case Mode::kVertical: {
        in.skip(entry.length);
        if (in.overrun()) return unexpectedEof();
        const std::int32_t a1 = b1 + entry.offset;
        if (a1 < start || a1 > width) return invalidCode();
        if (black) setBlack(row, start, a1);
        cur.add(a1, width);
        a0 = a1;
        black = !black;
        break;
      }
      case Mode::kHorizontal: {
        in.skip(entry.length);
        if (in.overrun()) return unexpectedEof();
        std::int64_t run1 = 0;
        std::int64_t run2 = 0;
        Error err = readRun(in, black, width - start, &run1);
        if (!err.ok()) return err;
        const std::int32_t a1 = start + static_cast<std::int32_t>(run1);
        err = readRun(in, !black, width - a1, &run2);
        if (!err.ok()) return err;
        const std::int32_t a2 = a1 + static_cast<std::int32_t>(run2);
        setBlack(row, black ? start : a1, black ? a1 : a2);
        cur.add(a1, width);
        cur.add(a2, width);
        a0 = a2;
        break;
      }
    }
  }
  cur.terminate(width);
  return Error();
}

}  // namespace

Error decodeCcitt(std::span<const std::uint8_t> data, CcittMode mode, bool lsbFirst,
                  std::int64_t width, std::int64_t rows, std::span<std::uint8_t> out,
                  std::int64_t* rowsDecoded) {
  *rowsDecoded = 0;
  if (width > static_cast<std::int64_t>(tiff::kMaxCcittWidth)) {
    return Error::failure("ccitt: unsupported width");
  }
  if (width < 0 || rows < 0) return Error::failure("ccitt: invalid size");
  const std::int64_t stride = (width + 7) / 8;
  if (stride == 0 || rows == 0) {
    *rowsDecoded = rows;
    return Error();
  }
  if (rows > static_cast<std::int64_t>(out.size()) / stride) {
    return Error::failure("ccitt: output buffer too small");
  }

  BitReader in(data, lsbFirst);
  const auto w32 = static_cast<std::int32_t>(width);
  std::vector<ChangeList> lines;
  if (mode == CcittMode::kGroup4) {
    // The line above the first row is taken as all white.
    lines.assign(2, ChangeList(width));
    lines[0].terminate(w32);
  }
  for (std::int64_t r = 0; r < rows; ++r) {
    if (skipLineStart(in, mode) == RowStart::kEnd) return Error();
    std::uint8_t* row = out.data() + r * stride;
    std::memset(row, 0, static_cast<std::size_t>(stride));
    Error err;
    if (mode == CcittMode::kGroup4) {
      err = decodeTwoDimensionalRow(in, w32, lines[r & 1], lines[(r + 1) & 1], row);
    } else {
      err = decodeOneDimensionalRow(in, width, row);
    }
    if (!err.ok()) return err;
    *rowsDecoded = r + 1;
  }
  return Error();
}

}  // namespace codecs
