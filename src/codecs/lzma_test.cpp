#include "codecs/lzma.h"

#include <lzma.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/coded_streams.h"
#include "testing/producer_files.h"
#include "testing/producers.h"
#include "testing/test_support.h"
#include "testing/tiff_blocks.h"
#include "testing/tiff_builder.h"

namespace codecs {
namespace {

using testsupport::Bytes;
using testsupport::decodeBlock;

Bytes xz(const Bytes& data, std::uint32_t preset, lzma_check check) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  std::size_t n = 0;
  EXPECT_EQ(LZMA_OK, lzma_easy_buffer_encode(preset, check, nullptr, data.data(), data.size(),
                                             out.data(), &n, out.size()));
  out.resize(n);
  return out;
}

// The stream with its one block's LZMA2 dictionary size code set to `code`
// (40 is the largest, 4 GiB - 1), its header checksum made good again. The
// block header follows the 12-byte stream header: its size, flags, the
// sizes when present, then the filter (ID 0x21, one byte of properties).
Bytes withDictionaryCode(Bytes stream, std::uint8_t code) {
  const std::size_t at = 12;
  const std::size_t headerSize = (std::size_t{stream[at]} + 1) * 4;
  for (std::size_t i = at + 2; i + 2 < at + headerSize - 4; ++i) {
    if (stream[i] == 0x21 && stream[i + 1] == 0x01) {
      stream[i + 2] = code;
      const std::uint32_t crc = lzma_crc32(stream.data() + at, headerSize - 4, 0);
      for (int k = 0; k < 4; ++k)
        stream[at + headerSize - 4 + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(crc >> (8 * k));
      return stream;
    }
  }
  ADD_FAILURE() << "no LZMA2 filter in the block header";
  return stream;
}

TEST(LzmaTest, EveryIntegrityCheckIsTaken) {
  const Bytes data = testsupport::scanLikeCmyk(120, 40);
  const std::unique_ptr<Decompressor> d = makeLzmaDecompressor();
  for (lzma_check check :
       {LZMA_CHECK_NONE, LZMA_CHECK_CRC32, LZMA_CHECK_CRC64, LZMA_CHECK_SHA256}) {
    const testsupport::Decoded got = decodeBlock(*d, xz(data, 0, check), 333);
    EXPECT_EQ("", got.error) << check;
    EXPECT_TRUE(got.bytes == data) << check;
  }
}

// Damaged or unsupported data ends with the text of liblzma's result
// behind "lzma: ".
TEST(LzmaTest, DamagedDataGivesTheLibrarysMessage) {
  const Bytes data = testsupport::scanLikeCmyk(64, 64);
  const Bytes good = xz(data, 1, LZMA_CHECK_CRC64);
  Bytes badMagic = good;
  badMagic[0] = 'X';
  Bytes badCheck = good;
  // The CRC64 is the last 8 bytes before the index, which with one block
  // of this size and the footer take the stream's last 24 + 12 bytes.
  badCheck[good.size() - 36 - 8] ^= 1;
  Bytes badData = good;
  for (std::size_t i = 40; i < 48; ++i) badData[i] ^= 0xA5;
  Bytes badFlags = good;
  badFlags[7] = 0x0F;  // a check type liblzma does not know, and a bad CRC
  struct Case {
    const char* what;
    Bytes coded;
    const char* want;
  };
  const Case cases[] = {
      {"magic", badMagic, "lzma: File format not recognized"},
      {"integrity check", badCheck, "lzma: Compressed data is corrupt"},
      {"data", badData, "lzma: Compressed data is corrupt"},
      {"stream flags", badFlags, "lzma: Compressed data is corrupt"},
      {"dictionary", withDictionaryCode(good, 40),
       "lzma: Memory usage limit reached (4097 MiB needed, 256 MiB allowed)"},
      {"dictionary code", withDictionaryCode(good, 41), "lzma: Unsupported options"},
  };
  const std::unique_ptr<Decompressor> d = makeLzmaDecompressor();
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1 << 16}}) {
      EXPECT_EQ(c.want, decodeBlock(*d, c.coded, piece).error) << c.what << ", pieces of " << piece;
    }
  }
}

// A dictionary within the limit is taken, however large the data.
TEST(LzmaTest, DictionaryUpToTheLimitIsTaken) {
  const Bytes data = testsupport::scanLikeCmyk(64, 64);
  const std::unique_ptr<Decompressor> d = makeLzmaDecompressor();
  // Code c is a dictionary of (2 + c % 2) << (c / 2 + 11) bytes: 30 is
  // 128 MiB, twice xz's largest preset; 32 (256 MiB) with the decoder's
  // own tables passes the limit.
  const testsupport::Decoded got =
      decodeBlock(*d, withDictionaryCode(xz(data, 1, LZMA_CHECK_CRC32), 30));
  EXPECT_EQ("", got.error);
  EXPECT_TRUE(got.bytes == data);
}

// Strips and tiles that libtiff and Pillow write decode to the image they
// were written from (with or without horizontal differencing).
TEST(LzmaTest, ProducersFilesDecodeToTheirImage) {
  const std::vector<testsupport::Production> productions = {
      {"tiffcp", {"-c", "lzma", "-r", "8", "IN", "OUT"}},
      {"tiffcp", {"-c", "lzma:2:p9", "-t", "-w", "32", "-l", "16", "IN", "OUT"}},
      {"tiffcp", {"-8", "-c", "lzma", "IN", "OUT"}},
      testsupport::pillowSave("compression='lzma'"),
  };
  testsupport::expectProducersFilesDecode(productions, 34925, *makeLzmaDecompressor());
}

}  // namespace
}  // namespace codecs
