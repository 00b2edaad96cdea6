/*
 * Feeds BlockStream compressed blocks held in memory and checks the rows it hands back. rowsOf
 * makes the pixels, the testsupport encoders turn them into coded data, and Block pairs the file
 * holding that data with the request a stream needs. The tests read bands through next(): from
 * whole data, from streams too short for their rows, and from one dropped early. A Block must
 * outlive its stream, whose thread reads from it.
 */
#include "tiffin/block_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_io.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"

namespace tiffin {
namespace {

namespace compression = tiff::compression;
using testsupport::Bytes;
using testsupport::MemorySource;

constexpr std::uint64_t kRowBytes = 1000;

// Bytes come in runs of seven, which gives the encoders something to compress, and the row number
// is mixed in: byte 0 is 0, while byte 1000, the first of row 1, is 142 * 13 + 1 = 1847, stored as
// 55.
Bytes rowsOf(std::uint64_t rows) {
  Bytes data(rows * kRowBytes);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>((i / 7) * 13 + i / kRowBytes);
  return data;
}

// A block of `rows` rows behind 3 bytes of something else.
struct Block {
  MemorySource source;
  BlockRequest request;
  Block(std::uint32_t code, const Bytes& coded) : source(withHead(coded)) {
    request.compression = code;
    request.offset = 3;
    request.byteCount = coded.size();
  }
  static Bytes withHead(const Bytes& coded) {
    Bytes file = {1, 2, 3};
    file.insert(file.end(), coded.begin(), coded.end());
    return file;
  }
};

const std::uint32_t kCompressions[] = {compression::kLzw, compression::kDeflate,
                                       compression::kPackBits};

// Read in bands of any height, the rows come out as they went in; rows
// past the ones asked for are never decoded.
TEST(BlockStreamTest, RowsComeOutBandByBand) {
  const Bytes data = rowsOf(3000);
  for (std::uint32_t code : kCompressions) {
    for (std::uint64_t band : {1u, 7u, 64u, 3000u}) {
      SCOPED_TRACE(std::to_string(code) + " in bands of " + std::to_string(band));
      Block block(code, testsupport::encodeFor(code, data));
      // One row fewer than the block holds: the stream needs 2998 * 1000 + 1000 = 2,999,000 bytes
      // and may stop there.
      BlockStream stream(block.source, block.request, kRowBytes, kRowBytes, 2999);
      Bytes got;
      for (std::uint64_t row = 0; row < 2999;) {
        // Bands of 64 leave 2999 - 46 * 64 = 55 rows for the last one.
        const std::uint64_t n = std::min<std::uint64_t>(band, 2999 - row);
        Bytes part(n * kRowBytes);
        const Error err = stream.next(n, part.data());
        ASSERT_TRUE(err.ok()) << err.message();
        got.insert(got.end(), part.begin(), part.end());
        row += n;
      }
      EXPECT_TRUE(Bytes(data.begin(), data.end() - kRowBytes) == got);
    }
  }
}

TEST(BlockStreamTest, DamageAndShortStreams) {
  const Bytes data = rowsOf(400);
  Bytes lzw = testsupport::encodeLzw(data);
  lzw.resize(lzw.size() / 2);
  Bytes deflate = testsupport::encodeDeflate(data);
  deflate.resize(deflate.size() / 2);
  struct Case {
    const char* name;
    std::uint32_t code;
    Bytes coded;
    std::uint64_t rows;
    const char* error;
  };
  const Case cases[] = {
      {"LZW cut short", compression::kLzw, lzw, 400, "unexpected EOF"},
      {"Deflate cut short", compression::kDeflate, deflate, 400, "unexpected EOF"},
      {"fewer rows than the block claims", compression::kPackBits,
       testsupport::encodePackBits(data), 401, "tiff: invalid format: not enough pixel data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block(c.code, c.coded);
    BlockStream stream(block.source, block.request, kRowBytes, kRowBytes, c.rows);
    Bytes part(100 * kRowBytes);
    Error err;
    int bands = 0;
    // With 401 rows claimed, four bands of 100 succeed and the fifth asks for the single row the
    // data lacks.
    for (std::uint64_t row = 0; row < c.rows && err.ok(); row += 100, ++bands) {
      err = stream.next(std::min<std::uint64_t>(100, c.rows - row), part.data());
    }
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(c.error, err.message());
    EXPECT_EQ(err.message(), stream.next(1, part.data()).message()) << "the error stays";
  }
}

// A stream left half-read stops at once: the decoder is not run to its end.
TEST(BlockStreamTest, DroppedHalfWay) {
  const Bytes bomb = testsupport::zeroDeflateStream(4'161'790);  // 1 GiB of zeros
  Block block(compression::kDeflate, bomb);
  {
    // The inner scope ends the stream before the count below is taken: its destructor joins the
    // decoding thread, so nothing reads the source any more.
    BlockStream stream(block.source, block.request, kRowBytes, kRowBytes, 1'000'000);
    Bytes part(10 * kRowBytes);
    ASSERT_TRUE(stream.next(10, part.data()).ok());
    EXPECT_EQ(Bytes(part.size(), 0), part);
  }
  EXPECT_LT(block.source.bytesRead(), 1u << 20);
}

}  // namespace
}  // namespace tiffin
