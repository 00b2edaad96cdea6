#include "codecs/ccitt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "tiffformat/tiff_format.h"

namespace codecs {

namespace {

// ---- Code tables ------------------------------------------------------------
//
// The Modified Huffman codes of ITU-T T.4, written as bit strings so that each
// line can be checked against the printed tables. Runs below 64 are
// terminating codes; 64 and above are make-up codes, which add to the run and
// are followed by more codes of the same colour.

struct Code {
  std::int32_t run;
  const char* bits;
};

constexpr Code kWhiteCodes[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},
    {4, "1011"},         {5, "1100"},         {6, "1110"},         {7, "1111"},
    {8, "10011"},        {9, "10100"},        {10, "00111"},       {11, "01000"},
    {12, "001000"},      {13, "000011"},      {14, "110100"},      {15, "110101"},
    {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},
    {24, "0101000"},     {25, "0101011"},     {26, "0010011"},     {27, "0100100"},
    {28, "0011000"},     {29, "00000010"},    {30, "00000011"},    {31, "00011010"},
    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},    {35, "00010100"},
    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},
    {44, "00101101"},    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},
    {48, "00001011"},    {49, "01010010"},    {50, "01010011"},    {51, "01010100"},
    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},    {55, "01011000"},
    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

constexpr Code kBlackCodes[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Make-up codes for long runs, the same for both colours.
constexpr Code kExtendedMakeUpCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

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
    struct ModeCode {
      Mode mode;
      int offset;
      const char* bits;
    };
    const ModeCode codes[] = {
        {Mode::kVertical, 0, "1"},        {Mode::kVertical, 1, "011"},
        {Mode::kVertical, -1, "010"},     {Mode::kHorizontal, 0, "001"},
        {Mode::kPass, 0, "0001"},         {Mode::kVertical, 2, "000011"},
        {Mode::kVertical, -2, "000010"},  {Mode::kVertical, 3, "0000011"},
        {Mode::kVertical, -3, "0000010"}, {Mode::kExtension, 0, "0000001"},
    };
    ModeTable t{};
    for (const ModeCode& code : codes) {
      const int length = static_cast<int>(std::strlen(code.bits));
      unsigned prefix = 0;
      for (int i = 0; i < length; ++i) prefix = (prefix << 1) | (code.bits[i] == '1' ? 1u : 0u);
      const unsigned first = prefix << (kModeLookupBits - length);
      for (unsigned i = 0; i < (1u << (kModeLookupBits - length)); ++i) {
        t[first + i] = ModeEntry{code.mode, static_cast<std::int8_t>(code.offset),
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
