/*
 * Checks decodeCcitt from three sides: streams written out code by code, random or damaged input,
 * and strips compressed by libtiff. Most calls go through decode(), which hands the decoder a span
 * of exactly the size the rows need and keeps only completed rows. The hand-built cases serve
 * twice, as exact expectations in both bit orders and as seeds for damaged streams. For the
 * libtiff comparison, bilevelTiff() builds a source file, tiffcp packs and unpacks it, and
 * parseTiff() pulls out the strips to decode and compare. Calls that must be refused go to
 * decodeCcitt directly, because decode() cannot pass a buffer of the wrong size.
 */
#include "codecs/ccitt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/bilevel_images.h"
#include "testing/test_support.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/directory.h"

namespace codecs {
namespace {

using testsupport::BilevelImage;
using testsupport::bitsToBytes;
using testsupport::Bytes;
using testsupport::everyRunLength;
using testsupport::makeBilevel;

// The lowest bit is 1, so however many pad bits a row has, a last byte left untouched shows at
// least one of them set.
constexpr std::uint8_t kGuard = 0xAB;
// A stray write is noticed by the guard check only if it lands within this many bytes after the
// output.
constexpr std::size_t kGuardBytes = 16;

// Moves bit i of each byte to bit 7 - i, which turns FillOrder 1 data into FillOrder 2 data and
// back. The white run code 10011 packs to 0x98 and becomes 0x19. The parameter is a copy, so the
// caller's bytes stay as they were.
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
  // No row count can be -1, so a decoder that returns without storing a count fails the
  // comparisons made on this field.
  std::int64_t rows = -1;
  Bytes out;  // the decoded rows only
};

// Decodes into a buffer of exactly rows * stride bytes that sits in front of
// guard bytes, and checks that nothing beyond the buffer was written. The
// buffer starts non-zero so that pad bits left unset would show.
Decoded decode(const Bytes& data, CcittMode mode, std::int64_t width, std::int64_t rows,
               bool lsbFirst = false) {
  const std::size_t stride = static_cast<std::size_t>((width + 7) / 8);
  // With width 13 and 2 rows the stride is 2 and the size 4. With width 0 both are 0, and the
  // decoder gets an empty span.
  const std::size_t size = stride * static_cast<std::size_t>(rows);
  Bytes buffer(size + kGuardBytes, kGuard);
  Decoded d;
  // The span ends where the guard begins, so the decoder is told the exact room it has and the
  // guard bytes lie outside it.
  d.err = decodeCcitt(data, mode, lsbFirst, width, rows, std::span(buffer.data(), size), &d.rows);
  for (std::size_t i = size; i < buffer.size(); ++i) {
    EXPECT_EQ(kGuard, buffer[i]) << "byte " << i - size << " past the output was written";
  }
  // The test leaves `out` empty for 0 rows and for the initial -1, which would otherwise give a
  // negative length. A row that was begun but not completed is dropped, because its contents are
  // not specified.
  if (d.rows > 0)
    d.out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stride * d.rows));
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
  // The codes in transmission order as '0' and '1' characters; the spaces only set the codes apart
  // for the reader.
  std::string bits;
  std::int64_t width;
  std::int64_t rows;
  // Counts completed rows even when an error is expected: a stream that breaks in its second row
  // still wants 1 here, and that first row in `want`.
  std::int64_t wantRows;
  const char* wantError;  // nullptr: success
  Bytes want;             // the decoded rows
};

// Used for rows of a single colour: 750 bytes of 0x00 are one white row of 6000 pixels.
Bytes repeat(std::uint8_t value, std::size_t n) { return Bytes(n, value); }

// Expected bytes follow from the changing elements. In the case with every vertical offset, row 1
// changes at 3 and 8 (0x1F 0x00). Row 2 moves these to 4 and 7 (0x0E 0x00). Row 3 passes over
// both, then VL3 from the right edge 16 gives 13 (0x00 0x07). Row 4 has 13 - 2 = 11, row 5 has 11
// + 2 = 13, and row 6 has 13 + 3 = 16, a white row.
std::vector<Case> handBuiltCases() {
  const CcittMode g3 = CcittMode::kGroup3OneD;
  const CcittMode g4 = CcittMode::kGroup4;
  // Joined in by name so that the number of EOLs can be read off. Six in a row form the Group 3
  // end of page, while fewer before a row are passed over. In Group 4, two in a row are the end
  // mark.
  const std::string eol = "000000000001";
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
      {"g3 fill and EOL before each row",
       g3,
       "0000" + eol + "10011" + "0000000" + eol + "00110101 000101",
       8,
       2,
       2,
       nullptr,
       {0x00, 0xFF}},
      {"g3 rows follow bit by bit without EOL",
       g3,
       "10011 00110101 000101 10011",
       8,
       3,
       3,
       nullptr,
       {0x00, 0xFF, 0x00}},
      {"g3 RTC ends the page, whatever follows",
       g3,
       eol + "10011" + eol + eol + eol + eol + eol + eol + "10011 10011",
       8,
       4,
       1,
       nullptr,
       {0x00}},
      {"g3 several EOLs before a row",
       g3,
       eol + eol + eol + "00110101 000101",
       8,
       1,
       1,
       nullptr,
       {0xFF}},
      {"g3 EOLs short of RTC, then the data ends",
       g3,
       "10011" + eol + eol,
       8,
       2,
       1,
       nullptr,
       {0x00}},
      {"g3 trailing zero bits end the page", g3, "10011 000", 8, 2, 1, nullptr, {0x00}},
      {"g3 fill without EOL at the end ends the page",
       g3,
       "10011 00000000000000000000",
       8,
       2,
       1,
       nullptr,
       {0x00}},
      {"g3 empty data", g3, "", 8, 3, 0, nullptr, {}},
      {"g3 code matching no table entry",
       g3,
       "00000000 11111111 11111111",
       16,
       1,
       0,
       "ccitt: invalid code",
       {}},
      {"g3 run past the row end", g3, "10100", 8, 1, 0, "ccitt: invalid code", {}},
      {"g3 make-up codes past the row end",
       g3,
       "11011 11011 11111111",
       100,
       1,
       0,
       "ccitt: invalid code",
       {}},
      {"g3 EOL inside a row", g3, "1000" + eol + "10011", 16, 1, 0, "ccitt: invalid code", {}},
      {"g3 data ends inside a row", g3, "1000 0011", 16, 1, 0, "unexpected EOF", {}},
      {"g3 data ends inside a make-up run", g3, "11011", 100, 1, 0, "unexpected EOF", {}},
      {"g3 data ends inside the second row",
       g3,
       "1000 0011 10011 1000",
       16,
       2,
       1,
       "unexpected EOF",
       {0x1F, 0x00}},
      {"g3 zero width reads nothing", g3, "", 0, 3, 3, nullptr, {}},

      // Group 4.
      {"g4 white rows against the white line above",
       g4,
       "11",
       10,
       2,
       2,
       nullptr,
       {0x00, 0x00, 0x00, 0x00}},
      {"g4 horizontal mode", g4, "001 1000 0011 1", 16, 1, 1, nullptr, {0x1F, 0x00}},
      // Row 1: H(3,5) V0. Row 2: VR1 VL1 V0. Row 3: P VL3 V0. Row 4: VL2 V0.
      // Row 5: VR2 V0. Row 6: VR3 (reaches the right edge).
      {"g4 every vertical offset and pass mode",
       g4,
       "001 1000 0011 1  011 010 1  0001 0000010 1  000010 1  000011 1  0000011",
       16,
       6,
       6,
       nullptr,
       {0x1F, 0x00, 0x0E, 0x00, 0x00, 0x07, 0x00, 0x1F, 0x00, 0x07, 0x00, 0x00}},
      // Row 1: H(0,4) V0. Row 2 starts black under a change at pixel 0.
      {"g4 rows starting black",
       g4,
       "001 00110101 011 1  1 1 1",
       16,
       2,
       2,
       nullptr,
       {0xF0, 0x00, 0xF0, 0x00}},
      {"g4 long horizontal runs", g4, "001 000000011111 000000011111 011010010 00001011 0000110111",
       6000, 1, 1, nullptr, repeat(0x00, 750)},
      {"g4 EOFB ends the page, whatever follows",
       g4,
       "1" + eol + eol + "111",
       8,
       5,
       1,
       nullptr,
       {0x00}},
      {"g4 trailing zero bits end the page", g4, "1 0000000", 8, 5, 1, nullptr, {0x00}},
      {"g4 extension code", g4, "0000001 111", 16, 1, 0, "ccitt: unsupported extension", {}},
      {"g4 vertical mode left of a0",
       g4,
       "001 1011 11 1  1 0000010",
       16,
       2,
       1,
       "ccitt: invalid code",
       {0x0C, 0x00}},
      {"g4 vertical mode past the right edge", g4, "0000011", 16, 1, 0, "ccitt: invalid code", {}},
      {"g4 horizontal run past the right edge",
       g4,
       "001 10011 010",
       8,
       1,
       0,
       "ccitt: invalid code",
       {}},
      {"g4 EOL inside a row", g4, "001 1000 0011" + eol, 16, 1, 0, "ccitt: invalid code", {}},
      {"g4 data ends inside a row", g4, "001 1000", 16, 1, 0, "unexpected EOF", {}},
      {"g4 data ends inside the second row", g4, "1 001", 8, 2, 1, "unexpected EOF", {0x00}},
  };
}

// Both bit orders come from the same string, so the rows, the row count and the error text must
// not depend on the order.
TEST(CcittTest, DecodesHandBuiltStreamsInBothFillOrders) {
  for (const Case& c : handBuiltCases()) {
    for (bool lsbFirst : {false, true}) {
      const Bytes msbData = bitsToBytes(c.bits);
      const Bytes data = lsbFirst ? reverseEachByte(msbData) : msbData;
      const Decoded d = decode(data, c.mode, c.width, c.rows, lsbFirst);
      const std::string where = std::string(c.name) + (lsbFirst ? " (lsb first)" : "");
      if (c.wantError == nullptr) {
        EXPECT_TRUE(d.err.ok()) << where << ": " << d.err.message();
      } else {
        EXPECT_EQ(c.wantError, d.err.message()) << where;
      }
      // Checked after errors too: rows completed before the damage must still be counted and
      // delivered.
      EXPECT_EQ(c.wantRows, d.rows) << where;
      EXPECT_EQ(c.want, d.out) << where;
    }
  }
}

// Tests the limit from both sides: one pixel above it is refused in both modes, and the limit
// itself decodes.
TEST(CcittTest, RejectsWidthsAboveTheLimit) {
  const auto widest = static_cast<std::int64_t>(tiff::kMaxCcittWidth);
  for (CcittMode mode : {CcittMode::kGroup3OneD, CcittMode::kGroup4}) {
    std::int64_t rows = -1;
    // One byte could not hold such a row either. The exact message expected below therefore also
    // requires the width to be reported ahead of the buffer size.
    Bytes out(1);
    const Error err = decodeCcitt(bitsToBytes("1"), mode, false, widest + 1, 1, out, &rows);
    EXPECT_EQ("ccitt: unsupported width", err.message());
    // The count starts at -1, so this shows that a refused call still stores 0.
    EXPECT_EQ(0, rows);
  }
  // The largest width that is accepted: one V0 code codes a white row.
  const Decoded d = decode(bitsToBytes("1 1"), CcittMode::kGroup4, widest, 2);
  EXPECT_TRUE(d.err.ok()) << d.err.message();
  EXPECT_EQ(2, d.rows);
  // The limit is a multiple of 8, so there are no pad bits and the plain division is exact:
  // 1048576 pixels take 131072 bytes a row, 262144 for the two.
  EXPECT_EQ(repeat(0x00, static_cast<std::size_t>(2 * widest / 8)), d.out);
}

// Two rows of 16 pixels need 4 bytes and get 3. The first row alone would fit, but the call must
// fail as a whole and report 0 rows. The test leaves the wording of the error open.
TEST(CcittTest, RejectsAnOutputBufferTooSmallForTheRows) {
  std::int64_t rows = -1;
  Bytes out(3);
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
  // The seed is fixed, so an iteration number in a failure message leads back to the same input.
  // Every choice below draws from this one generator, so adding or removing a draw changes all the
  // inputs after it.
  std::mt19937 rng(20240611);
  std::vector<Bytes> seeds;
  // Seeds include the streams that are already faulty and the empty ones, so the changes below
  // also start from error paths.
  for (const Case& c : handBuiltCases()) seeds.push_back(bitsToBytes(c.bits));
  const std::int64_t widths[] = {1, 7, 8, 9, 13, 16, 64, 301, 2000, 6000};
  for (int iter = 0; iter < 4000; ++iter) {
    Bytes data;
    // Even iterations use 0 to 63 random bytes; odd ones damage a seed, which gets further into a
    // row before it goes wrong.
    if (iter % 2 == 0) {
      data.resize(rng() % 64);
      for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
    } else {
      data = seeds[rng() % seeds.size()];
      const int flips = 1 + static_cast<int>(rng() % 4);
      // The check for empty data keeps `rng() % data.size()` from dividing by zero, since some
      // seeds have no bytes. Two flips may hit the same bit and cancel, which leaves a valid
      // stream.
      for (int f = 0; f < flips && !data.empty(); ++f) {
        data[rng() % data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      // Cuts to between 0 and size - 1 bytes, so at least one byte goes. The extra byte added next
      // may then follow a cut stream.
      if (rng() % 4 == 0 && !data.empty()) data.resize(rng() % data.size());
      if (rng() % 4 == 0) data.push_back(static_cast<std::uint8_t>(rng()));
    }
    // Mode, width, rows and bit order are drawn without regard to the seed, so a Group 3 stream
    // may well be read as Group 4 at another width.
    const CcittMode mode = rng() % 2 ? CcittMode::kGroup4 : CcittMode::kGroup3OneD;
    const std::int64_t width = widths[rng() % std::size(widths)];
    // Gives 0 to 11, so asking for no rows at all is covered too.
    const std::int64_t rows = rng() % 12;
    const Decoded d = decode(data, mode, width, rows, rng() % 2 == 0);
    ASSERT_GE(d.rows, 0) << "iteration " << iter;
    ASSERT_LE(d.rows, rows) << "iteration " << iter;
    // Damaged data may also happen to decode, so success is accepted; only the form of a failure
    // message is checked.
    if (!d.err.ok()) {
      const std::string& m = d.err.message();
      ASSERT_TRUE(m == "unexpected EOF" || m.rfind("ccitt: ", 0) == 0)
          << "iteration " << iter << ": " << m;
    }
    // Complete rows have zero pad bits.
    const std::int64_t stride = (width + 7) / 8;
    if (width % 8 != 0) {
      for (std::int64_t r = 0; r < d.rows; ++r) {
        // The last byte of row r. For width 13 the stride is 2 and the mask 0xFF >> 5 = 0x07 picks
        // the three pad bits. Since the buffer was filled with 0xAB, a decoder that merely set
        // pixel bits would fail here.
        const std::uint8_t last = d.out[static_cast<std::size_t>((r + 1) * stride - 1)];
        ASSERT_EQ(0, last & (0xFF >> (width % 8))) << "iteration " << iter << " row " << r;
      }
    }
  }
}

// ---- libtiff as the oracle -------------------------------------------------------

// The strips of a file's first IFD, pulled out by the reader's own
// directory code.
struct TiffStrips {
  // Compression 1 and fill order 1 are the values TIFF gives a file that lacks those tags.
  std::uint32_t width = 0, height = 0, compression = 1, fillOrder = 1, rowsPerStrip = 0;
  std::vector<Bytes> strips;
};

// Returns false when the directory cannot be read, the offsets and counts differ in number, or a
// strip runs past the end of the file. Strips are appended to *t, so the caller has to pass a
// fresh TiffStrips.
bool parseTiff(const Bytes& file, TiffStrips* t) {
  namespace tag = tiff::tag;
  // Names each tag looked up in the directory below; a new lookup needs its tag added here as
  // well.
  const std::uint16_t consulted[] = {tag::kImageWidth,     tag::kImageLength,  tag::kCompression,
                                     tag::kFillOrder,      tag::kStripOffsets, tag::kRowsPerStrip,
                                     tag::kStripByteCounts};
  testsupport::MemorySource source(file);
  tiffin::Directory d;
  if (!tiffin::readDirectory(source, consulted, nullptr, &d).ok()) return false;
  t->width = d.field(tag::kImageWidth).first();
  t->height = d.field(tag::kImageLength).first();
  t->compression = d.field(tag::kCompression).first(1);
  t->fillOrder = d.field(tag::kFillOrder).first(1);
  t->rowsPerStrip = d.field(tag::kRowsPerStrip).first();
  const tiffin::Field& offsets = d.field(tag::kStripOffsets);
  const tiffin::Field& counts = d.field(tag::kStripByteCounts);
  if (offsets.size() != counts.size()) return false;
  for (std::uint32_t i = 0; i < offsets.size(); ++i) {
    const std::size_t at = offsets.at(i);
    // The sum is formed in std::size_t, so where that has 64 bits an offset near the top of the
    // 32-bit range plus a count cannot wrap round and pass the test.
    if (at + std::size_t{counts.at(i)} > file.size()) return false;
    // The bytes are copied out because the callers pass the file as a temporary, which is gone
    // once the call's statement ends.
    t->strips.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                           file.begin() + static_cast<std::ptrdiff_t>(at + counts.at(i)));
  }
  // TIFF lets RowsPerStrip exceed the image height to mean a single strip. Bringing it down to the
  // height makes it usable for working out where each strip starts and how many rows it has.
  if (t->rowsPerStrip == 0 || t->rowsPerStrip > t->height) t->rowsPerStrip = t->height;
  return true;
}

// An uncompressed WhiteIsZero 1-bit TIFF: 0 bits are white, as the decoder
// delivers them.
Bytes bilevelTiff(std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
  namespace tag = tiff::tag;
  testsupport::TiffBuilder b;
  // The pixels are stored first because the StripOffsets tag below needs the value this returns.
  const std::uint32_t strip = b.block(pixels);
  b.tag(tag::kImageWidth, tiff::type::kLong, {width});
  b.tag(tag::kImageLength, tiff::type::kLong, {height});
  b.tag(tag::kBitsPerSample, 1);
  b.tag(tag::kCompression, tiff::compression::kNone);
  b.tag(tag::kPhotometricInterpretation, tiff::photometric::kWhiteIsZero);
  b.tag(tag::kStripOffsets, tiff::type::kLong, {strip});
  b.tag(tag::kSamplesPerPixel, 1);
  // All rows are in one strip, so one offset and one byte count describe the whole image. `pixels`
  // must already hold packed rows, each padded to a byte.
  b.tag(tag::kRowsPerStrip, tiff::type::kLong, {height});
  b.tag(tag::kStripByteCounts, tiff::type::kLong, {static_cast<std::uint32_t>(pixels.size())});
  return b.build();
}

// Shapes whose edges drift slowly from row to row (vertical and pass modes),
// a band of noise (horizontal mode with short runs), and solid rows.
BilevelImage shapes() {
  // The noise is the same on each run as long as makeBilevel visits the pixels in the same order.
  std::mt19937 rng(7);
  return makeBilevel(1237, 301, [&rng](std::int64_t x, std::int64_t y) {
    const double dx1 = static_cast<double>(x) - 300.0, dy1 = static_cast<double>(y) - 150.0;
    const double dx2 = static_cast<double>(x) - 900.0, dy2 = static_cast<double>(y) - 120.0;
    // A ring between radius 60 and 120, so rows through its middle cross two separate black runs
    // that drift in opposite directions.
    bool black = dx1 * dx1 + dy1 * dy1 < 120.0 * 120.0 && dx1 * dx1 + dy1 * dy1 > 60.0 * 60.0;
    // An ellipse reaching 180 pixels sideways and 90 up and down, cut into cells of 7 by 5 pixels
    // with one in three left white. Every 5 rows the pattern jumps 7 pixels, more than the 3 a
    // vertical code can cover.
    black = black || (dx2 * dx2 / 4 + dy2 * dy2 < 90.0 * 90.0 && (x / 7 + y / 5) % 3 != 0);
    // The generator is drawn from only for pixels in this band that are still white, because ||
    // stops at the first true operand.
    black = black || (y >= 200 && y < 230 && rng() % 3 == 0);
    // Four solid rows, and a block at the right edge present in 9 of every 17 rows, so that rows
    // also end in black.
    black = black || (y >= 250 && y < 254) || (x >= 1200 && y % 17 < 9);
    // Ticks every 97 pixels, starting at pixel 0, grow from 0 to 4 pixels wide over five rows and
    // then vanish. Rows that begin with black come from here.
    black = black || (x % 97 < (y % 5) && y < 100);
    return black;
  });
}

// Compresses images with libtiff's tiffcp in every CCITT layout it writes
// that the decoder takes, and decodes each strip: the rows must equal both the
// source image and libtiff's own decoding of the same file.
TEST(CcittTest, MatchesLibtiffOnEveryLayout) {
  std::string tiffcp;
  if (!platform::findProgram("tiffcp", &tiffcp).ok()) {
    GTEST_SKIP() << "libtiff's tiffcp is not installed";
  }
  const std::filesystem::path dir = testsupport::scratchDirForTest();
  struct Image {
    const char* name;
    BilevelImage bitmap;
  };
  const Image images[] = {{"runs", everyRunLength()}, {"shapes", shapes()}};
  // The fill variants put zero bits before an EOL so that it ends on a byte boundary, lsb2msb
  // stores the bytes in FillOrder 2, and "-r 7" cuts the image into strips of 7 rows. Each strip
  // is decoded alone, so a Group 4 strip must start again from a white reference line.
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
    const BilevelImage& b = image.bitmap;
    const std::filesystem::path source = dir / (std::string(image.name) + ".tif");
    testsupport::writeFile(source, bilevelTiff(static_cast<std::uint32_t>(b.width),
                                               static_cast<std::uint32_t>(b.height), b.bits));
    for (const std::vector<std::string>& layout : layouts) {
      std::string where = image.name;
      for (const std::string& a : layout) where += " " + a;
      const std::filesystem::path packed = dir / "packed.tif";
      const std::filesystem::path plain = dir / "plain.tif";
      // The layout's options come first, since tiffcp expects them ahead of the input and output
      // names.
      std::vector<std::string> args = layout;
      args.push_back(source.string());
      args.push_back(packed.string());
      std::string output;
      ASSERT_TRUE(platform::runProgram(tiffcp, args, &output).ok()) << where << ": " << output;
      // Written most significant bit first, the uncompressed copy holds the
      // rows exactly as the decoder returns them.
      const std::vector<std::string> toPlain = {"-c",      "none",          "-f",
                                                "msb2lsb", packed.string(), plain.string()};
      ASSERT_TRUE(platform::runProgram(tiffcp, toPlain, &output).ok()) << where << ": " << output;

      // Declared inside the loop because parseTiff() appends; strips of the previous layout would
      // otherwise be decoded again.
      TiffStrips packedTiff, plainTiff;
      ASSERT_TRUE(parseTiff(testsupport::readFile(packed), &packedTiff)) << where;
      ASSERT_TRUE(parseTiff(testsupport::readFile(plain), &plainTiff)) << where;
      Bytes oracle;
      for (const Bytes& s : plainTiff.strips) oracle.insert(oracle.end(), s.begin(), s.end());
      // Compared before the decoder is involved, so a fault in the source file or in tiffcp's
      // round trip is not blamed on decodeCcitt.
      ASSERT_EQ(b.bits, oracle) << where << ": libtiff does not give the source image back";

      const CcittMode mode =
          packedTiff.compression == 4 ? CcittMode::kGroup4 : CcittMode::kGroup3OneD;
      // The choice above takes anything but 4 as Group 3, so this stops a file with some other
      // compression from being decoded as such.
      ASSERT_TRUE(packedTiff.compression == 3 || packedTiff.compression == 4) << where;
      Bytes decoded;
      for (std::size_t s = 0; s < packedTiff.strips.size(); ++s) {
        const std::int64_t firstRow = static_cast<std::int64_t>(s) * packedTiff.rowsPerStrip;
        // The last strip may be shorter: 10 rows in strips of 7 give 7 and then 3. Asking for the
        // full 7 would make the row count below fail.
        const std::int64_t rows =
            std::min<std::int64_t>(packedTiff.rowsPerStrip, b.height - firstRow);
        const Decoded d =
            decode(packedTiff.strips[s], mode, b.width, rows, packedTiff.fillOrder == 2);
        ASSERT_TRUE(d.err.ok()) << where << " strip " << s << ": " << d.err.message();
        ASSERT_EQ(rows, d.rows) << where << " strip " << s;
        decoded.insert(decoded.end(), d.out.begin(), d.out.end());
      }
      // Equal sizes are required first because the loop indexes both arrays up to the oracle's
      // size.
      ASSERT_EQ(oracle.size(), decoded.size()) << where;
      // Goes byte by byte, where comparing whole vectors would do, so that a failure names its
      // place. With the 155-byte rows of "shapes", index 1000 is row 6, byte 70.
      for (std::size_t i = 0; i < oracle.size(); ++i) {
        ASSERT_EQ(oracle[i], decoded[i]) << where << ": first difference in row " << i / b.stride()
                                         << ", byte " << i % b.stride();
      }
    }
  }
  // A failed ASSERT leaves the function before this point, so the packed and plain files of the
  // failing layout stay on disk.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace codecs
