/*
 * Checks decodeCcitt in three ways: against hand-written bit strings with known rows, against
 * random and damaged input, and against strips compressed by libtiff's tiffcp. Most calls go
 * through decode(), which places guard bytes behind the output and keeps only the rows reported
 * complete. The hand-built cases serve twice, as expectations and as seeds for the damaged input.
 * For the libtiff comparison a Bitmap is written by bilevelTiff, converted by tiffcp, taken apart
 * by parseTiff and decoded strip by strip. Rows are packed bits throughout, most significant
 * first, with 0 for white.
 */
#include "tiffin/ccitt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tiffin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The lowest bit is set, so a last byte the decoder left untouched shows a nonzero pad bit however
// few pad bits the width leaves.
constexpr std::uint8_t kGuard = 0xAB;
constexpr std::size_t kGuardBytes = 16;

// Packs a string of '0' and '1' (blanks ignored) into bytes, first bit in the
// most significant position, the last byte padded with zero bits.
Bytes bitsToBytes(std::string_view bits) {
  Bytes out;
  // Counts digits only, so blanks can separate codes without shifting them. "10011 00110101
  // 000101" has 19 digits and packs to 0x99 0xA8 0xA0, with five zero bits of padding that the
  // decoder sees as data.
  int n = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// Works on its own copy, so the caller's bytes stay as they are. Bit i moves to bit 7 - i: 0xA8
// (10101000) becomes 0x15 (00010101).
Bytes reverseEachByte(Bytes data) {
  for (std::uint8_t& b : data) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= static_cast<std::uint8_t>(((b >> i) & 1) << (7 - i));
    b = r;
  }
  return data;
}

struct Decoded {
  Error err;
  // Starts at a value no decode reports, so a count that was never set fails the comparison.
  std::int64_t rows = -1;
  Bytes out;  // the decoded rows only
};

// Decodes into a buffer of exactly rows * stride bytes that sits in front of
// guard bytes, and checks that nothing beyond the buffer was written. The
// buffer starts non-zero so that pad bits left unset would show.
Decoded decode(const Bytes& data, CcittMode mode, std::int64_t width, std::int64_t rows,
               bool lsbFirst = false) {
  // Rows start on byte boundaries: a width of 13 takes (13 + 7) / 8 = 2 bytes, a width of 0 takes
  // none.
  const std::size_t stride = static_cast<std::size_t>((width + 7) / 8);
  const std::size_t size = stride * static_cast<std::size_t>(rows);
  Bytes buffer(size + kGuardBytes, kGuard);
  Decoded d;
  d.err = decodeCcitt(data, mode, lsbFirst, width, rows, std::span(buffer.data(), size), &d.rows);
  for (std::size_t i = size; i < buffer.size(); ++i) {
    EXPECT_EQ(kGuard, buffer[i]) << "byte " << i - size << " past the output was written";
  }
  // Rows finished before an error are kept too, so failing cases can still check them. With width
  // 0 the stride is 0 and out stays empty even though rows are counted.
  if (d.rows > 0) d.out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stride * d.rows));
  return d;
}

// ---- Hand-built streams -------------------------------------------------------

// Codes used below, from the T.4 tables.
//   white: 0=00110101 3=1000 4=1011 5=1100 8=10011 9=10100 64=11011
//          832=011010010 48=00001011; extended make-up 2432=000000011101 2560=000000011111
//   black: 1=010 2=11 4=011 5=0011 8=000101 0=0000110111 64=0000001111
//   EOL: 000000000001
//   modes: V0=1 VR1=011 VR2=000011 VR3=0000011 VL1=010 VL2=000010 VL3=0000010
//          H=001 P=0001 extension=0000001
struct Case {
  const char* name;
  CcittMode mode;
  std::string bits;
  std::int64_t width;
  std::int64_t rows;
  // May be below rows without an error: data that ends between two rows ends the page early, while
  // data that ends inside a row is an error. Either way this counts the complete rows.
  std::int64_t wantRows;
  const char* wantError;  // nullptr: success
  Bytes want;             // the decoded rows
};

Bytes repeat(std::uint8_t value, std::size_t n) { return Bytes(n, value); }

// Built anew on each call. The zero bits bitsToBytes adds at the end belong to the input as well,
// so the expectations hold only if the decoder takes such a tail as the end of the page rather
// than as a damaged row.
std::vector<Case> handBuiltCases() {
  const CcittMode g3 = CcittMode::kGroup3OneD;
  // The long Group 4 case must be read in order, since its vertical codes move changes of the row
  // above. Row 1 changes colour at 3 and 8. VR1 and VL1 turn these into 4 and 7, black pixels 4 to
  // 6, so 0x0E. Row 3 passes over both and puts VL3 against the right edge, 16 - 3 = 13. VL2 then
  // gives 11, VR2 gives 13 again, and VR3 reaches 16, which leaves the last row white.
  const CcittMode g4 = CcittMode::kGroup4;
  // Six of these in a row end a Group 3 page and two end a Group 4 page; fewer before a Group 3
  // row are skipped. Inside a row the code is invalid in both modes.
  const std::string eol = "000000000001";
  // Run lengths add up over make-up codes until a terminating code: 2560 + 2560 + 832 + 48 = 6000
  // white, 2560 + 2432 + 8 = 5000 black. The overrun cases pass the edge narrowly: white 9 in a
  // row of 8, or 64 + 64 in a row of 100. In the "left of a0" case row 1 has black at 4 and 5; row
  // 2 starts black at 4, and VL3 from the change at 6 would step back to 3.
  return {
      // Group 3, one-dimensional.
      {"g3 white row", g3, "10011", 8, 1, 1, nullptr, {0x00}},
      {"g3 black row after a white run of 0", g3, "00110101 000101", 8, 1, 1, nullptr, {0xFF}},
      {"g3 odd width 13", g3, "1000 0011 1100", 13, 1, 1, nullptr, {0x1F, 0x00}},
      {"g3 row ending black leaves pad bits 0", g3, "1000 000101", 11, 1, 1, nullptr, {0x1F, 0xE0}},
      {"g3 white run of 6000 with several make-up codes", g3,
       "000000011111 000000011111 011010010 00001011", 6000, 1, 1, nullptr, repeat(0x00, 750)},
      {"g3 black run of 5000 with several make-up codes", g3,
       "00110101 000000011111 000000011101 000101", 5000, 1, 1, nullptr, repeat(0xFF, 625)},
      {"g3 black make-up ended by a terminating 0", g3, "00110101 0000001111 0000110111", 64, 1, 1,
       nullptr, repeat(0xFF, 8)},
      {"g3 fill and EOL before each row", g3,
       "0000" + eol + "10011" + "0000000" + eol + "00110101 000101", 8, 2, 2, nullptr, {0x00, 0xFF}},
      {"g3 rows follow bit by bit without EOL", g3, "10011 00110101 000101 10011", 8, 3, 3, nullptr,
       {0x00, 0xFF, 0x00}},
      {"g3 RTC ends the page, whatever follows", g3,
       eol + "10011" + eol + eol + eol + eol + eol + eol + "10011 10011", 8, 4, 1, nullptr, {0x00}},
      {"g3 several EOLs before a row", g3, eol + eol + eol + "00110101 000101", 8, 1, 1, nullptr,
       {0xFF}},
      {"g3 EOLs short of RTC, then the data ends", g3, "10011" + eol + eol, 8, 2, 1, nullptr, {0x00}},
      {"g3 trailing zero bits end the page", g3, "10011 000", 8, 2, 1, nullptr, {0x00}},
      {"g3 fill without EOL at the end ends the page", g3, "10011 00000000000000000000", 8, 2, 1,
       nullptr, {0x00}},
      {"g3 empty data", g3, "", 8, 3, 0, nullptr, {}},
      {"g3 code matching no table entry", g3, "00000000 11111111 11111111", 16, 1, 0,
       "ccitt: invalid code", {}},
      {"g3 run past the row end", g3, "10100", 8, 1, 0, "ccitt: invalid code", {}},
      {"g3 make-up codes past the row end", g3, "11011 11011 11111111", 100, 1, 0,
       "ccitt: invalid code", {}},
      {"g3 EOL inside a row", g3, "1000" + eol + "10011", 16, 1, 0, "ccitt: invalid code", {}},
      {"g3 data ends inside a row", g3, "1000 0011", 16, 1, 0, "unexpected EOF", {}},
      {"g3 data ends inside a make-up run", g3, "11011", 100, 1, 0, "unexpected EOF", {}},
      {"g3 data ends inside the second row", g3, "1000 0011 10011 1000", 16, 2, 1, "unexpected EOF",
       {0x1F, 0x00}},
      {"g3 zero width reads nothing", g3, "", 0, 3, 3, nullptr, {}},

      // Group 4.
      {"g4 white rows against the white line above", g4, "11", 10, 2, 2, nullptr,
       {0x00, 0x00, 0x00, 0x00}},
      {"g4 horizontal mode", g4, "001 1000 0011 1", 16, 1, 1, nullptr, {0x1F, 0x00}},
      // Row 1: H(3,5) V0. Row 2: VR1 VL1 V0. Row 3: P VL3 V0. Row 4: VL2 V0.
      // Row 5: VR2 V0. Row 6: VR3 (reaches the right edge).
      {"g4 every vertical offset and pass mode", g4,
       "001 1000 0011 1  011 010 1  0001 0000010 1  000010 1  000011 1  0000011", 16, 6, 6,
       nullptr, {0x1F, 0x00, 0x0E, 0x00, 0x00, 0x07, 0x00, 0x1F, 0x00, 0x07, 0x00, 0x00}},
      // Row 1: H(0,4) V0. Row 2 starts black under a change at pixel 0.
      {"g4 rows starting black", g4, "001 00110101 011 1  1 1 1", 16, 2, 2, nullptr,
       {0xF0, 0x00, 0xF0, 0x00}},
      {"g4 long horizontal runs", g4, "001 000000011111 000000011111 011010010 00001011 0000110111",
       6000, 1, 1, nullptr, repeat(0x00, 750)},
      {"g4 EOFB ends the page, whatever follows", g4, "1" + eol + eol + "111", 8, 5, 1, nullptr,
       {0x00}},
      {"g4 trailing zero bits end the page", g4, "1 0000000", 8, 5, 1, nullptr, {0x00}},
      {"g4 extension code", g4, "0000001 111", 16, 1, 0, "ccitt: unsupported extension", {}},
      {"g4 vertical mode left of a0", g4, "001 1011 11 1  1 0000010", 16, 2, 1, "ccitt: invalid code",
       {0x0C, 0x00}},
      {"g4 vertical mode past the right edge", g4, "0000011", 16, 1, 0, "ccitt: invalid code", {}},
      {"g4 horizontal run past the right edge", g4, "001 10011 010", 8, 1, 0, "ccitt: invalid code",
       {}},
      {"g4 EOL inside a row", g4, "001 1000 0011" + eol, 16, 1, 0, "ccitt: invalid code", {}},
      {"g4 data ends inside a row", g4, "001 1000", 16, 1, 0, "unexpected EOF", {}},
      {"g4 data ends inside the second row", g4, "1 001", 8, 2, 1, "unexpected EOF", {0x00}},
  };
}

TEST(CcittTest, DecodesHandBuiltStreamsInBothFillOrders) {
  for (const Case& c : handBuiltCases()) {
    // Reversing every byte and asking for lsbFirst must cancel out, so both passes share one set
    // of expected rows and errors.
    for (bool lsbFirst : {false, true}) {
      const Bytes msbData = bitsToBytes(c.bits);
      const Bytes data = lsbFirst ? reverseEachByte(msbData) : msbData;
      const Decoded d = decode(data, c.mode, c.width, c.rows, lsbFirst);
      const std::string where = std::string(c.name) + (lsbFirst ? " (lsb first)" : "");
      // A null wantError stands for success and cannot be compared with a message, hence the two
      // branches.
      if (c.wantError == nullptr) {
        EXPECT_TRUE(d.err.ok()) << where << ": " << d.err.message();
      } else {
        EXPECT_EQ(c.wantError, d.err.message()) << where;
      }
      EXPECT_EQ(c.wantRows, d.rows) << where;
      EXPECT_EQ(c.want, d.out) << where;
    }
  }
}

TEST(CcittTest, RejectsWidthsAboveTheLimit) {
  for (CcittMode mode : {CcittMode::kGroup3OneD, CcittMode::kGroup4}) {
    std::int64_t rows = -1;
    Bytes out(1);
    // The limit is 2^20 pixels and this is one more. The one-byte buffer is also far too small for
    // such a row, so the message shows that the width is refused first.
    const Error err = decodeCcitt(bitsToBytes("1"), mode, false, 1048577, 1, out, &rows);
    EXPECT_EQ("ccitt: unsupported width", err.message());
    EXPECT_EQ(0, rows);
  }
  // The largest width that is accepted: one V0 code codes a white row.
  const Decoded d = decode(bitsToBytes("1 1"), CcittMode::kGroup4, 1048576, 2);
  EXPECT_TRUE(d.err.ok()) << d.err.message();
  EXPECT_EQ(2, d.rows);
  // 1048576 / 8 = 131072 bytes for each of the two rows.
  EXPECT_EQ(repeat(0x00, 2 * 131072), d.out);
}

TEST(CcittTest, RejectsAnOutputBufferTooSmallForTheRows) {
  std::int64_t rows = -1;
  Bytes out(3);
  // Two rows of 16 pixels need 4 bytes and only 3 are offered. The stream itself is valid, so the
  // refusal can only come from the buffer's size.
  const Error err = decodeCcitt(bitsToBytes("1 1"), CcittMode::kGroup4, false, 16, 2, out, &rows);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(0, rows);
  EXPECT_EQ(Bytes(3, 0), out);
}

// ---- Arbitrary input ------------------------------------------------------------

// Random bytes, and valid streams with random bits flipped, cut or extended,
// must end in success or a proper message, never outside the buffers (the
// guard bytes here; AddressSanitizer in the sanitizer build).
TEST(CcittTest, ArbitraryInputEndsCleanly) {
  // A fixed seed, and mt19937 yields the same sequence in every standard library, so an iteration
  // number in a failure leads back to its input.
  std::mt19937 rng(20240611);
  std::vector<Bytes> seeds;
  for (const Case& c : handBuiltCases()) seeds.push_back(bitsToBytes(c.bits));
  // Whole-byte widths and widths with pad bits. A seed is decoded at whichever width comes up, not
  // at its own, so even lightly damaged streams run into row ends at odd places.
  const std::int64_t widths[] = {1, 7, 8, 9, 13, 16, 64, 301, 2000, 6000};
  for (int iter = 0; iter < 4000; ++iter) {
    Bytes data;
    // Even iterations take 0 to 63 random bytes, odd ones a damaged seed.
    if (iter % 2 == 0) {
      data.resize(rng() % 64);
      for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
    } else {
      data = seeds[rng() % seeds.size()];
      const int flips = 1 + static_cast<int>(rng() % 4);
      // Some seeds are empty, and a remainder by a size of 0 is undefined, so emptiness is checked
      // before each draw of a position.
      for (int f = 0; f < flips && !data.empty(); ++f) {
        data[rng() % data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      // The new size is at most one less than the old, so a cut drops at least one byte and can
      // drop them all.
      if (rng() % 4 == 0 && !data.empty()) data.resize(rng() % data.size());
      if (rng() % 4 == 0) data.push_back(static_cast<std::uint8_t>(rng()));
    }
    const CcittMode mode = rng() % 2 ? CcittMode::kGroup4 : CcittMode::kGroup3OneD;
    const std::int64_t width = widths[rng() % std::size(widths)];
    // 0 to 11 rows; with 0 the output is an empty span in front of the guard bytes.
    const std::int64_t rows = rng() % 12;
    const Decoded d = decode(data, mode, width, rows, rng() % 2 == 0);
    ASSERT_GE(d.rows, 0) << "iteration " << iter;
    ASSERT_LE(d.rows, rows) << "iteration " << iter;
    if (!d.err.ok()) {
      // Searching backwards from position 0 can match only there, so this tests for the prefix.
      const std::string& m = d.err.message();
      ASSERT_TRUE(m == "unexpected EOF" || m.rfind("ccitt: ", 0) == 0) << "iteration " << iter << ": " << m;
    }
    // Complete rows have zero pad bits.
    const std::int64_t stride = (width + 7) / 8;
    // Whole-byte widths have no pad bits, and the mask below would then be 0xFF and demand a white
    // last byte. For width 13 it is 0xFF >> 5 = 0x07, the three unused bits.
    if (width % 8 != 0) {
      for (std::int64_t r = 0; r < d.rows; ++r) {
        const std::uint8_t last = d.out[static_cast<std::size_t>((r + 1) * stride - 1)];
        ASSERT_EQ(0, last & (0xFF >> (width % 8))) << "iteration " << iter << " row " << r;
      }
    }
  }
}

// ---- libtiff as the oracle -------------------------------------------------------

// Just enough of a TIFF reader to pull out the strips of the first IFD.
struct TiffStrips {
  // Compression and fill order start at the values TIFF gives a missing tag. A rowsPerStrip of 0
  // marks the tag as missing until parseTiff replaces it.
  std::uint32_t width = 0, height = 0, compression = 1, fillOrder = 1, rowsPerStrip = 0;
  std::vector<Bytes> strips;
};

// Follows the header to the first directory, gathers the tags the test needs and copies out each
// strip. Returns false for a file below 8 bytes, for offsets and byte counts that differ in
// number, and for a strip that passes the end. Other reads outside the file throw from at(), which
// gtest reports as a failure.
bool parseTiff(const Bytes& file, TiffStrips* t) {
  if (file.size() < 8) return false;
  const bool big = file[0] == 'M';
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return big ? (file.at(at) << 8 | file.at(at + 1)) : (file.at(at) | file.at(at + 1) << 8);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | u16(at + 2) << 16);
  };
  std::vector<std::uint32_t> offsets, counts;
  const std::size_t ifd = u32(4);
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // The directory is a 2-byte entry count followed by 12-byte entries: tag at 0, type at 2,
    // value count at 4, and the value or its offset at 8.
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
    const std::size_t size = type == 3 ? 2 : 4;
    // Values that fit in four bytes sit in the entry itself: two of type 3 do, two of type 4 are
    // stored elsewhere and the field holds their offset.
    const std::size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
    std::vector<std::uint32_t> values;
    // Only types 3 and 4 (16 and 32 bits) are read. Entries of other types yield no values and are
    // skipped, which also keeps values[0] valid in the switch.
    for (std::uint32_t k = 0; k < count && (type == 3 || type == 4); ++k) {
      values.push_back(type == 3 ? u16(at + 2 * k) : u32(at + 4 * k));
    }
    if (values.empty()) continue;
    switch (tag) {
      case 256: t->width = values[0]; break;
      case 257: t->height = values[0]; break;
      case 259: t->compression = values[0]; break;
      case 266: t->fillOrder = values[0]; break;
      case 273: offsets = values; break;
      case 278: t->rowsPerStrip = values[0]; break;
      case 279: counts = values; break;
      default: break;
    }
  }
  if (offsets.size() != counts.size()) return false;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // The cast makes the sum a size_t, so with 64-bit sizes two large 32-bit values cannot wrap
    // round and pass the test.
    if (offsets[i] + static_cast<std::size_t>(counts[i]) > file.size()) return false;
    t->strips.emplace_back(file.begin() + offsets[i], file.begin() + offsets[i] + counts[i]);
  }
  // A missing value, or one above the height, means a single strip. Clamping it lets the caller
  // compute a strip's first row as index times rowsPerStrip.
  if (t->rowsPerStrip == 0 || t->rowsPerStrip > t->height) t->rowsPerStrip = t->height;
  return true;
}

// An uncompressed WhiteIsZero 1-bit TIFF: 0 bits are white, as the decoder
// delivers them.
Bytes bilevelTiff(std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
  // Little-endian header. Its last four bytes, the directory's offset, are filled in once the
  // pixels are in place.
  Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put16 = [&](std::uint32_t v) {
    f.push_back(static_cast<std::uint8_t>(v));
    f.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  f.insert(f.end(), pixels.begin(), pixels.end());
  // TIFF wants the directory on an even offset. The filler byte is not part of the strip, whose
  // byte count is taken from pixels.
  if (f.size() % 2) f.push_back(0);
  const std::uint32_t ifd = static_cast<std::uint32_t>(f.size());
  f[4] = static_cast<std::uint8_t>(ifd);
  f[5] = static_cast<std::uint8_t>(ifd >> 8);
  f[6] = static_cast<std::uint8_t>(ifd >> 16);
  f[7] = static_cast<std::uint8_t>(ifd >> 24);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  // Sorted by tag, as TIFF requires. All rows form one strip at offset 8, straight after the
  // header, so the pixels must be the first thing appended.
  const Entry entries[] = {
      {256, 4, width}, {257, 4, height}, {258, 3, 1},  {259, 3, 1},   {262, 3, 0},
      {273, 4, 8},     {277, 3, 1},      {278, 4, height}, {279, 4, static_cast<std::uint32_t>(pixels.size())},
  };
  put16(static_cast<std::uint32_t>(std::size(entries)));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(1);
    // A 16-bit value fills the first half of the four-byte field, and the other half is zero.
    if (e.type == 3) {
      put16(e.value);
      put16(0);
    } else {
      put32(e.value);
    }
  }
  // No further directory follows.
  put32(0);
  return f;
}

// A bilevel image in the layout the decoder delivers, so its bytes compare directly with decoded
// rows. It starts all white, and pad bits stay 0 because setBlack is called only with x below the
// width.
class Bitmap {
 public:
  Bitmap(std::uint32_t width, std::uint32_t height)
      : width_(width), height_(height), stride_((width + 7) / 8), bits_(stride_ * height, 0) {}
  void setBlack(std::uint32_t x, std::uint32_t y) {
    // Pixel 10 is byte 1, mask 0x80 >> 2 = 0x20.
    bits_[y * stride_ + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t stride() const { return stride_; }
  const Bytes& bits() const { return bits_; }

 private:
  std::uint32_t width_, height_;
  std::size_t stride_;
  Bytes bits_;
};

// Every run length from 0 to the width, white and black: each terminating and
// make-up code of both colours, and runs that need several make-up codes.
Bitmap everyRunLength() {
  // The longest run takes two make-up codes, 2560 + 320, and a terminating 21. The width leaves
  // three pad bits in each row.
  const std::uint32_t width = 2901;
  Bitmap b(width, 2 * (width + 1));
  // Both ends count: for k = 0 the first row of the pair is all black and the second all white,
  // and for k = width it is the other way round. That makes 2 * 2902 = 5804 rows.
  for (std::uint32_t k = 0; k <= width; ++k) {
    for (std::uint32_t x = k; x < width; ++x) b.setBlack(x, 2 * k);  // white k, black rest
    for (std::uint32_t x = 0; x < k; ++x) b.setBlack(x, 2 * k + 1);  // white 0, black k
  }
  return b;
}

// Shapes whose edges drift slowly from row to row (vertical and pass modes),
// a band of noise (horizontal mode with short runs), and solid rows.
Bitmap shapes() {
  const std::uint32_t width = 1237, height = 301;
  Bitmap b(width, height);
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Subtracting a double converts x first, so pixels left of the centre get negative distances
      // instead of wrapped unsigned ones.
      const double dx1 = x - 300.0, dy1 = y - 150.0;
      const double dx2 = x - 900.0, dy2 = y - 120.0;
      bool black = dx1 * dx1 + dy1 * dy1 < 120.0 * 120.0 && dx1 * dx1 + dy1 * dy1 > 60.0 * 60.0;
      black = black || (dx2 * dx2 / 4 + dy2 * dy2 < 90.0 * 90.0 && (x / 7 + y / 5) % 3 != 0);
      black = black || (y >= 200 && y < 230 && rng() % 3 == 0);
      // The bar from column 1200 on touches the right edge, so in 9 rows of every 17 the row ends
      // in black.
      black = black || (y >= 250 && y < 254) || (x >= 1200 && y % 17 < 9);
      // Spikes at every 97th column grow from 0 to 4 pixels over five rows and then vanish, so
      // short runs appear and disappear between neighbouring rows.
      black = black || (x % 97 < (y % 5) && y < 100);
      if (black) b.setBlack(x, y);
    }
  }
  return b;
}

// A file that cannot be opened gives empty bytes, which parseTiff refuses.
Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the data has been written out before tiffcp is started on the
// file.
void writeFile(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::filesystem::path scratchDir() {
  const char* base = std::getenv("PLATESEP_TEST_TMP");
  std::filesystem::path dir =
      (base != nullptr && *base != '\0') ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  dir /= "ccitt_test";
  // Clears what an earlier run left, so a stale packed.tif cannot stand in for one tiffcp failed
  // to write.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Compresses images with libtiff's tiffcp in every CCITT layout it writes
// that the decoder takes, and decodes each strip: the rows must equal both the
// source image and libtiff's own decoding of the same file.
TEST(CcittTest, MatchesLibtiffOnEveryLayout) {
  std::string tiffcp;
  if (!platform::findProgram("tiffcp", &tiffcp).ok()) {
    GTEST_SKIP() << "libtiff's tiffcp is not installed";
  }
  const std::filesystem::path dir = scratchDir();
  struct Image {
    const char* name;
    Bitmap bitmap;
  };
  const Image images[] = {{"runs", everyRunLength()}, {"shapes", shapes()}};
  // Options for tiffcp: -c the scheme, -f the fill order, -r the rows per strip. Strips of seven
  // rows cut the 5804 rows of "runs" into 829 full strips and one of a single row, and each Group
  // 4 strip starts over from a white line.
  const std::vector<std::vector<std::string>> layouts = {
      {"-c", "g3"},
      {"-c", "g3:fill"},
      {"-c", "g3", "-f", "lsb2msb"},
      {"-c", "g3:fill", "-r", "7"},
      {"-c", "g4"},
      {"-c", "g4", "-f", "lsb2msb"},
      {"-c", "g4", "-r", "7"},
  };
  for (const Image& image : images) {
    const Bitmap& b = image.bitmap;
    const std::filesystem::path source = dir / (std::string(image.name) + ".tif");
    writeFile(source, bilevelTiff(b.width(), b.height(), b.bits()));
    for (const std::vector<std::string>& layout : layouts) {
      std::string where = image.name;
      for (const std::string& a : layout) where += " " + a;
      const std::filesystem::path packed = dir / "packed.tif";
      const std::filesystem::path plain = dir / "plain.tif";
      std::vector<std::string> args = layout;
      args.push_back(source.string());
      args.push_back(packed.string());
      std::string output;
      ASSERT_TRUE(platform::runProgram(tiffcp, args, &output).ok()) << where << ": " << output;
      // Written most significant bit first, the uncompressed copy holds the
      // rows exactly as the decoder returns them.
      const std::vector<std::string> toPlain = {"-c", "none", "-f", "msb2lsb", packed.string(),
                                                plain.string()};
      ASSERT_TRUE(platform::runProgram(tiffcp, toPlain, &output).ok()) << where << ": " << output;

      TiffStrips packedTiff, plainTiff;
      ASSERT_TRUE(parseTiff(readFile(packed), &packedTiff)) << where;
      ASSERT_TRUE(parseTiff(readFile(plain), &plainTiff)) << where;
      Bytes oracle;
      // The plain copy may be cut into strips differently from the packed one. Rows fill whole
      // bytes, so joining the strips in order gives the image whatever their height.
      for (const Bytes& s : plainTiff.strips) oracle.insert(oracle.end(), s.begin(), s.end());
      // Tests the TIFF writer, tiffcp and parseTiff before the decoder is involved, so a later
      // mismatch points at the decoder.
      ASSERT_EQ(b.bits(), oracle) << where << ": libtiff does not give the source image back";

      const CcittMode mode = packedTiff.compression == 4 ? CcittMode::kGroup4 : CcittMode::kGroup3OneD;
      ASSERT_TRUE(packedTiff.compression == 3 || packedTiff.compression == 4) << where;
      Bytes decoded;
      for (std::size_t s = 0; s < packedTiff.strips.size(); ++s) {
        const std::int64_t firstRow = static_cast<std::int64_t>(s) * packedTiff.rowsPerStrip;
        // The last strip holds only the rows that are left.
        const std::int64_t rows = std::min<std::int64_t>(packedTiff.rowsPerStrip, b.height() - firstRow);
        const Decoded d = decode(packedTiff.strips[s], mode, b.width(), rows, packedTiff.fillOrder == 2);
        ASSERT_TRUE(d.err.ok()) << where << " strip " << s << ": " << d.err.message();
        // ok() alone is not enough, since a strip that ends early between two rows is a success
        // with fewer rows.
        ASSERT_EQ(rows, d.rows) << where << " strip " << s;
        decoded.insert(decoded.end(), d.out.begin(), d.out.end());
      }
      // Equal sizes keep the loop below in range. Comparing byte by byte names the row of the
      // first difference instead of printing two whole images.
      ASSERT_EQ(oracle.size(), decoded.size()) << where;
      for (std::size_t i = 0; i < oracle.size(); ++i) {
        ASSERT_EQ(oracle[i], decoded[i]) << where << ": first difference in row " << i / b.stride()
                                         << ", byte " << i % b.stride();
      }
    }
  }
  // A failed ASSERT returns before this point, which leaves the files behind for a look until the
  // next run clears them.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tiffin
