#include "tiffin/block_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "codecs/compressions.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"

namespace tiffin {
namespace {

namespace compression = tiff::compression;
using testsupport::Bytes;
using testsupport::MemorySource;

constexpr std::uint8_t kGuard = 0xAB;
constexpr std::uint64_t kAt = 5;  // where the block starts in the file

Bytes pattern(std::size_t n) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * i / 7 + i);
  return v;
}

// Packs '0' and '1' (blanks ignored) into bytes, most significant bit first.
Bytes bits(std::string_view text) {
  Bytes out;
  int n = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// The block between five bytes of junk before and after it.
Bytes fileWith(const Bytes& block, std::size_t after = 5) {
  Bytes file(kAt + block.size() + after, 0xEE);
  std::copy(block.begin(), block.end(), file.begin() + kAt);
  return file;
}

struct Decoded {
  std::string error;
  std::uint64_t produced = 0;
  Bytes out;                   // the first `capacity` bytes of output
  std::vector<Bytes> settled;  // what the output held at each settle
};

// Decodes into `capacity` bytes followed by guard bytes that must stay.
Decoded decodeBlock(ByteSource& source, const BlockRequest& request, std::size_t capacity) {
  Bytes buffer(capacity + 16, kGuard);
  BlockOutput out;
  out.data = buffer.data();
  out.capacity = capacity;
  Decoded d;
  struct Context {
    Decoded* d;
    const std::uint8_t* data;
  } context{&d, buffer.data()};
  out.context = &context;
  out.onSettled = [](void* p, std::size_t n) {
    auto* c = static_cast<Context*>(p);
    c->d->settled.emplace_back(c->data, c->data + n);
  };
  BlockDecoder decoder(source);
  const Error err = decoder.decode(request, out);
  d.error = err.ok() ? "" : err.message();
  d.produced = out.produced;
  d.out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(capacity));
  for (std::size_t i = capacity; i < buffer.size(); ++i) {
    EXPECT_EQ(kGuard, buffer[i]) << "byte " << i - capacity << " past the capacity was written";
  }
  return d;
}

TEST(BlockDecoderTest, CompressionValues) {
  struct Case {
    std::uint32_t compression;
    bool uncompressed;
    std::string want;
  };
  const Case cases[] = {
      {0, true, ""},
      {1, true, ""},
      {3, false, ""},
      {4, false, ""},
      {5, false, ""},
      {8, false, ""},
      {32946, false, ""},
      {32773, false, ""},
      {2, false, "tiff: unsupported feature: compression value 2"},
      {6, false, "tiff: unsupported feature: compression value 6"},
      {7, false, "tiff: unsupported feature: compression value 7"},
      {34925, false, "tiff: unsupported feature: compression value 34925"},
      {0xFFFFFFFF, false, "tiff: unsupported feature: compression value 4294967295"},
  };
  for (const Case& c : cases) {
    // What the gray reader takes, and its refusal of the rest.
    const bool gray = codecs::readsCompression(c.compression, codecs::kGrayReader);
    EXPECT_EQ(c.want, gray ? "" : unsupportedCompression(c.compression).message()) << c.compression;
    EXPECT_EQ(c.uncompressed, isUncompressed(c.compression)) << c.compression;
    // decode refuses a compression nothing decodes in the same words,
    // reading nothing.
    const codecs::Compression* row = codecs::findCompression(c.compression);
    if (row != nullptr && (row->uncompressed || row->make != nullptr)) continue;
    MemorySource source(fileWith(Bytes(10, 1)));
    const Decoded d = decodeBlock(source, {c.compression, kAt, 10, 80, 1, false}, 10);
    {
      EXPECT_EQ(c.want, d.error) << c.compression;
      EXPECT_EQ(0, source.reads()) << c.compression;
    }
  }
}

// Every compression, into room for all of its output or for only part of
// it.
TEST(BlockDecoderTest, StreamsDecodeIntoTheCapacityAndCountTheRest) {
  const Bytes raw = pattern(3000);
  for (std::uint32_t c :
       {compression::kNone, compression::kNoneZero, compression::kLzw, compression::kDeflate,
        compression::kDeflateOld, compression::kPackBits}) {
    const Bytes block = testsupport::encodeFor(c, raw);
    for (std::size_t capacity : {std::size_t{3000}, std::size_t{1000}, std::size_t{0}}) {
      const std::string what =
          "compression " + std::to_string(c) + ", capacity " + std::to_string(capacity);
      MemorySource source(fileWith(block));
      const BlockRequest request{c, kAt, block.size(), 0, 0, false};
      const Decoded d = decodeBlock(source, request, capacity);
      ASSERT_EQ("", d.error) << what;
      // Uncompressed data counts its byte count, the rest what it decoded to.
      EXPECT_EQ(raw.size(), d.produced) << what;
      EXPECT_EQ(Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(capacity)), d.out)
          << what;
      if (isUncompressed(c)) {
        // Nothing beyond the capacity is read.
        EXPECT_LE(source.largestRead(), capacity) << what;
      }
      // Settled bytes never change afterwards, and all are settled at the end.
      for (const Bytes& s : d.settled) {
        EXPECT_TRUE(std::equal(s.begin(), s.end(), d.out.begin())) << what;
      }
      if (capacity > 0) {
        ASSERT_FALSE(d.settled.empty()) << what;
        EXPECT_EQ(capacity, d.settled.back().size()) << what;
      }
    }
  }
}

TEST(BlockDecoderTest, CcittRowsAsPackedBits) {
  struct Case {
    const char* name;
    std::uint32_t compression;
    Bytes data;
    std::uint64_t width, rows;
    bool lsbFirst;
    std::string error;
    std::uint64_t produced;
    Bytes want;
  };
  Bytes reversed = bits("10011 00110101 000101");
  for (std::uint8_t& b : reversed) b = reverseBits(b);
  const Case cases[] = {
      {"group 3: a white row, a black row",
       compression::kCcittGroup3,
       bits("10011 00110101 000101"),
       8,
       2,
       false,
       "",
       2,
       {0x00, 0xFF}},
      {"group 3, least significant bit first",
       compression::kCcittGroup3,
       reversed,
       8,
       2,
       true,
       "",
       2,
       {0x00, 0xFF}},
      // Four bytes decoded, two kept.
      {"group 4: two white rows of 10",
       compression::kCcittGroup4,
       bits("11"),
       10,
       2,
       false,
       "",
       4,
       {0, 0}},
      {"fewer rows wanted than coded",
       compression::kCcittGroup3,
       bits("10011 00110101 000101"),
       8,
       1,
       false,
       "",
       1,
       {0x00, kGuard}},
      {"damaged",
       compression::kCcittGroup3,
       bits("10100"),
       8,
       1,
       false,
       "ccitt: invalid code",
       0,
       {kGuard, kGuard}},
      {"wider than the decoder takes",
       compression::kCcittGroup4,
       bits("11"),
       tiff::kMaxCcittWidth + 1,
       1,
       false,
       "ccitt: unsupported width",
       0,
       {kGuard, kGuard}},
  };
  for (const Case& c : cases) {
    MemorySource source(fileWith(c.data));
    // Room for two bytes.
    const Decoded d =
        decodeBlock(source, {c.compression, kAt, c.data.size(), c.width, c.rows, c.lsbFirst}, 2);
    EXPECT_EQ(c.error, d.error) << c.name;
    if (!c.error.empty()) continue;
    EXPECT_EQ(c.produced, d.produced) << c.name;
    EXPECT_EQ(c.want, d.out) << c.name;
  }
}

TEST(BlockDecoderTest, BlocksAtTheEndOfTheFile) {
  const Bytes raw = pattern(2000);
  struct Case {
    const char* name;
    std::uint32_t compression;
    std::int64_t cut;     // bytes of the block missing from the file
    std::uint64_t extra;  // bytes the byte count claims beyond the block
    std::string want;
  };
  const Case cases[] = {
      {"uncompressed, cut short", compression::kNone, 100, 0, "EOF"},
      {"uncompressed, count past the end", compression::kNone, 0, 100, "EOF"},
      {"LZW, cut short", compression::kLzw, 100, 0, "unexpected EOF"},
      {"Deflate, cut short", compression::kDeflate, 100, 0, "unexpected EOF"},
      // Compressed data is taken up to the end of the file: a byte count
      // past it does not matter when the stream itself is whole.
      {"LZW, count past the end", compression::kLzw, 0, 100, ""},
      {"Deflate, count past the end", compression::kDeflate, 0, 100, ""},
  };
  for (const Case& c : cases) {
    const Bytes block = testsupport::encodeFor(c.compression, raw);
    Bytes file = fileWith(block, 0);
    file.resize(file.size() - static_cast<std::size_t>(c.cut));
    MemorySource source(file);
    const BlockRequest request{c.compression, kAt, block.size() + c.extra, 0, 0, false};
    const Decoded d = decodeBlock(source, request, raw.size());
    EXPECT_EQ(c.want, d.error) << c.name;
    if (isUncompressed(c.compression)) {
      EXPECT_EQ(0, source.reads()) << c.name << ": nothing is read of a block past the end";
    }
  }
}

}  // namespace
}  // namespace tiffin
