/*
 * Feeds the inflater streams from the test encoder, damaged copies of them and short hand-written
 * ones. One table pairs an input with the exact error text, an empty text meaning success, in
 * which case byte count and contents are compared too. The second test gives far less room than
 * the stream needs and looks at the count, the byte past the capacity and the checksum result.
 */
#include "tiffin/inflate.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/tiff_builder.h"

namespace tiffin {
namespace {

using testsupport::Bytes;
using testsupport::encodeDeflate;

// The values climb by 7/13 a step and wrap at 256, so the pattern repeats every 3328 bytes (13 *
// 256), well within Deflate's 32 KiB reach, while the whole is longer than that window.
Bytes sample() {
  Bytes data(100000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 / 13);
  return data;
}

TEST(InflateTest, DecodesAndReportsDamage) {
  const Bytes data = sample();
  const Bytes good = encodeDeflate(data);
  struct Case {
    const char* name;
    Bytes in;
    const char* want;
  };
  Bytes badMethod = good;
  badMethod[0] = 0x79;  // method 9
  // The header must stay a multiple of 31 so that the method alone is wrong: 0x7900 % 31 is 7, the
  // second byte becomes 24, and 0x7918 is 31 * 1000.
  badMethod[1] = static_cast<std::uint8_t>(31 - (0x7900 % 31));
  Bytes badCheck = good;
  badCheck[1] ^= 1;  // header check bits no longer add up
  Bytes dictionary = {0x78, 0xBB, 0, 0, 0, 1};  // FDICT set, check bits valid
  Bytes checksum = good;
  // The last byte belongs to the Adler-32 trailer, so the Deflate data itself still decodes.
  checksum.back() ^= 0x55;
  Bytes badBlock = {0x78, 0x9C, 0x07};  // block type 3
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  const Case cases[] = {
      {"whole stream", good, ""},
      {"bytes after the stream", trailing, ""},
      {"unknown method", badMethod, "zlib: invalid header"},
      {"header check", badCheck, "zlib: invalid header"},
      {"preset dictionary", dictionary, "zlib: invalid dictionary"},
      {"adler32", checksum, "zlib: invalid checksum"},
      {"reserved block type", badBlock, "flate: corrupt input before offset 1"},
      {"empty", {}, "unexpected EOF"},
      {"header only", {0x78}, "unexpected EOF"},
      {"cut in the data", Bytes(good.begin(), good.begin() + 40), "unexpected EOF"},
      {"checksum missing", Bytes(good.begin(), good.end() - 4), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Bytes out(data.size());
    BlockOutput o;
    o.data = out.data();
    o.capacity = out.size();
    Error err = decodeDeflate(c.in, o);
    EXPECT_EQ(std::string(c.want), err.ok() ? "" : err.message()) << c.name;
    if (err.ok()) {
      EXPECT_EQ(data.size(), o.produced) << c.name;
      EXPECT_TRUE(out == data) << c.name;
    }
  }
}

// A small stream that inflates to 16 MiB is decoded to its end (so its
// checksum is checked) with only the capacity kept.
TEST(InflateTest, DropsOutputBeyondCapacityButChecksTheWholeStream) {
  const Bytes zeros(std::size_t{16} << 20, 0);
  Bytes bomb = encodeDeflate(zeros, 9);
  // Deflate shrinks data by at most about 1032 to 1, which puts 16 MiB of zeros near 16,300 bytes.
  ASSERT_LT(bomb.size(), 20000u);
  Bytes out(1000, 0xEE);
  BlockOutput o;
  o.data = out.data();
  // One less than the buffer: out[999] keeps its 0xEE unless the decoder writes past the capacity.
  o.capacity = 999;
  ASSERT_TRUE(decodeDeflate(bomb, o).ok());
  EXPECT_EQ(zeros.size(), o.produced);
  EXPECT_EQ(0, out[998]);
  EXPECT_EQ(0xEE, out[999]);

  // This byte lies in the four-byte checksum, so the error appears only if decoding went on to the
  // stream's end.
  bomb[bomb.size() - 2] ^= 1;
  BlockOutput o2;
  o2.data = out.data();
  o2.capacity = 999;
  EXPECT_EQ("zlib: invalid checksum", decodeDeflate(bomb, o2).message());
}

}  // namespace
}  // namespace tiffin
