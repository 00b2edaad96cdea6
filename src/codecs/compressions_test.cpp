// The table of compressions, and the project's own decompressors it makes
// as streams: coded bytes in pieces of any size, decoded bytes in the
// caller's buffer or handed on, and decoding that stops as soon as the
// taker has enough.
#include "codecs/compressions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "codecs/block_output.h"
#include "codecs/inflate.h"
#include "codecs/lzw.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"

namespace codecs {
namespace {

namespace compression = tiff::compression;
using testsupport::Bytes;

// Hands out `coded` in pieces of `pieceSize` bytes and counts what it gave.
class PieceInput final : public CodedInput {
 public:
  PieceInput(const Bytes& coded, std::size_t pieceSize) : coded_(coded), pieceSize_(pieceSize) {}
  Error next(std::span<const std::uint8_t>* piece) override {
    const std::size_t n = std::min(pieceSize_, coded_.size() - given_);
    *piece = {coded_.data() + given_, n};
    given_ += n;
    return Error();
  }
  std::size_t given() const { return given_; }

 private:
  const Bytes& coded_;
  std::size_t pieceSize_;
  std::size_t given_ = 0;
};

// Keeps what it is given, and wants no more once it holds `enough` bytes.
class Taker final {
 public:
  explicit Taker(std::size_t enough = SIZE_MAX) : enough_(enough) {
    out_.moreContext = this;
    out_.onMore = [](void* self, std::span<const std::uint8_t> bytes) {
      auto& t = *static_cast<Taker*>(self);
      t.got.insert(t.got.end(), bytes.begin(), bytes.end());
      ++t.pieces;
      return t.got.size() < t.enough_;
    };
  }
  operator BlockOutput&() { return out_; }
  Bytes got;
  int pieces = 0;

 private:
  std::size_t enough_;
  BlockOutput out_;
};

std::unique_ptr<Decompressor> makeFor(std::uint32_t code) {
  const Compression* c = findCompression(code);
  return c != nullptr && c->make != nullptr ? c->make(BlockFormat{}) : nullptr;
}

// Scan-like bytes: smooth ramps, noise, runs and repeats, enough of them
// that the LZW table is reset many times and the Deflate window slides.
Bytes scanLike(std::size_t n) {
  Bytes data(n);
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned r = rng() % 16;
    if ((i / 9000) % 5 == 2) {
      data[i] = 255;
    } else if (i >= 5000 && r == 0) {
      data[i] = data[i - 5000];
    } else {
      data[i] = static_cast<std::uint8_t>((i % 611) / 3 + r);
    }
  }
  return data;
}

const std::uint32_t kCompressions[] = {compression::kLzw, compression::kDeflate,
                                       compression::kDeflateOld, compression::kPackBits};

// Every row a reader takes says how its data is decoded and how far it
// can expand, so that no compression falls back on another's bound.
TEST(CompressionsTest, EveryRowAReaderTakesIsDecodedAndBounded) {
  for (const Compression& c : compressions()) {
    EXPECT_EQ(&c, findCompression(c.code)) << c.code << ": one row a code";
    EXPECT_NE(nullptr, c.name) << c.code;
    if (c.readers == kNoReader) {
      EXPECT_EQ(nullptr, c.make) << c.code;
      continue;
    }
    if (c.uncompressed) {
      EXPECT_EQ(nullptr, c.make) << c.code;
      continue;
    }
    EXPECT_NE(nullptr, c.make) << c.code;
    if ((c.readers & kCmykReader) != 0) {
      EXPECT_NE(nullptr, c.mostOutput) << c.code;
    }
  }
  EXPECT_EQ(nullptr, findCompression(12345));
}

TEST(CompressionsTest, WhichReaderTakesWhat) {
  struct Case {
    std::uint32_t code;
    std::uint32_t bits;
    bool gray, cmyk;
  };
  const Case cases[] = {
      {compression::kNoneZero, 8, true, true},     {compression::kNone, 16, true, true},
      {compression::kCcittGroup3, 8, true, false}, {compression::kCcittGroup4, 8, true, false},
      {compression::kCcittRle, 8, false, false},   {compression::kLzw, 16, true, true},
      {compression::kDeflate, 8, true, true},      {compression::kDeflateOld, 8, true, true},
      {compression::kPackBits, 8, true, true},     {compression::kZstd, 16, false, true},
      {compression::kLzma, 8, false, true},        {compression::kJpeg, 8, false, true},
      {compression::kJpeg, 16, false, false},      {compression::kOldJpeg, 8, false, false},
      {compression::kWebp, 8, false, false},       {99, 8, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.gray, readsCompression(c.code, kGrayReader, c.bits)) << c.code;
    EXPECT_EQ(c.cmyk, readsCompression(c.code, kCmykReader, c.bits)) << c.code << "/" << c.bits;
  }
  // The Predictor counts for the compressions libtiff sets one up for.
  for (std::uint32_t code : {compression::kLzw, compression::kDeflate, compression::kDeflateOld,
                             compression::kZstd, compression::kLzma}) {
    EXPECT_TRUE(findCompression(code)->predictorCounts) << code;
  }
  for (std::uint32_t code : {compression::kNone, compression::kPackBits, compression::kJpeg}) {
    EXPECT_FALSE(findCompression(code)->predictorCounts) << code;
  }
}

// The decompressor the table makes fills a caller's buffer: the first bytes
// kept and settled, the rest handed on, decoding ended once the wanted bytes
// are out.
TEST(CompressionsTest, TheTablesDecompressorFillsABlockOutput) {
  const Bytes data = scanLike(1'000'000);
  for (std::uint32_t code : kCompressions) {
    const Bytes coded = testsupport::encodeFor(code, data);
    for (std::uint64_t wanted : {std::uint64_t{data.size()}, std::uint64_t{300'000}}) {
      Bytes buffer(200'000);
      Bytes more;
      std::size_t settled = 0;
      BlockOutput out;
      out.data = buffer.data();
      out.capacity = buffer.size();
      out.wanted = wanted;
      out.context = &settled;
      out.onSettled = [](void* c, std::size_t n) { *static_cast<std::size_t*>(c) = n; };
      out.moreContext = &more;
      out.onMore = [](void* c, std::span<const std::uint8_t> b) {
        static_cast<Bytes*>(c)->insert(static_cast<Bytes*>(c)->end(), b.begin(), b.end());
        return true;
      };
      PieceInput in(coded, 4096);
      const Error err = makeFor(code)->decode(in, out);
      ASSERT_TRUE(err.ok()) << code << ": " << err.message();
      EXPECT_EQ(buffer.size(), settled) << code;
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin())) << code;
      EXPECT_GE(out.produced, wanted) << code;
      EXPECT_LT(out.produced, wanted + (2 << 20)) << code;
      EXPECT_TRUE(std::equal(more.begin(), more.end(),
                             data.begin() + static_cast<std::ptrdiff_t>(buffer.size())))
          << code;
    }
  }
}

TEST(CompressionsTest, AnyPiecesInGiveTheWholeStreamOut) {
  const Bytes data = scanLike(3'000'000);
  for (std::uint32_t code : kCompressions) {
    const Bytes coded = testsupport::encodeFor(code, data);
    for (std::size_t pieceSize :
         {std::size_t{1}, std::size_t{7}, std::size_t{4093}, coded.size()}) {
      if (pieceSize == 1 && code != compression::kPackBits) continue;  // slow, and 7 covers it
      PieceInput in(coded, pieceSize);
      Taker out;
      const Error err = makeFor(code)->decode(in, out);
      ASSERT_TRUE(err.ok()) << code << " pieces of " << pieceSize << ": " << err.message();
      EXPECT_EQ(data.size(), out.got.size()) << code << " pieces of " << pieceSize;
      EXPECT_TRUE(out.got == data) << code << " pieces of " << pieceSize;
      EXPECT_EQ(coded.size(), in.given()) << code;
    }
  }
}

// The taker says it has enough: decoding stops right there, with the rest
// of the coded bytes never pulled and no error for damage in them.
TEST(CompressionsTest, DecodingStopsWhenTheTakerHasEnough) {
  const Bytes data = scanLike(8'000'000);
  for (std::uint32_t code : kCompressions) {
    Bytes coded = testsupport::encodeFor(code, data);
    coded.resize(coded.size() - coded.size() / 4);  // cut short: an error if it were read
    coded.back() ^= 0x5A;
    PieceInput in(coded, 64 << 10);
    Taker out(100'000);
    const Error err = makeFor(code)->decode(in, out);
    EXPECT_TRUE(err.ok()) << code << ": " << err.message();
    ASSERT_GE(out.got.size(), 100'000u) << code;
    EXPECT_TRUE(std::equal(out.got.begin(), out.got.end(), data.begin())) << code;
    EXPECT_LT(out.got.size(), 2'000'000u) << code;
    EXPECT_LT(in.given(), coded.size() / 2) << code;
  }
}

// A caller's buffer with a count of bytes wanted: decoding stops at the
// first byte past them, so a stream of a gigabyte costs a few pieces; but
// a stream that ends right there is finished, its checksum checked.
TEST(CompressionsTest, WantedBytesEndTheDecoding) {
  const Bytes bomb = testsupport::zeroDeflateStream(4'161'790);  // 1 GiB of zeros
  ASSERT_LT(bomb.size(), 1'100'000u);
  struct Case {
    const char* name;
    std::size_t capacity;
    std::uint64_t wanted;
  };
  const Case cases[] = {{"all in the buffer", 400, 400},
                        {"nothing kept", 0, 400},
                        {"more wanted than kept", 100, 300'000}};
  for (const Case& c : cases) {
    PieceInput in(bomb, 4096);
    Bytes buffer(c.capacity + 1, 0xEE);
    BlockOutput out;
    out.data = buffer.data();
    out.capacity = c.capacity;
    out.wanted = c.wanted;
    EXPECT_TRUE(decodeDeflate(in, out).ok()) << c.name;
    EXPECT_GE(out.produced, c.wanted) << c.name;
    EXPECT_LT(out.produced, c.wanted + (1 << 20)) << c.name;
    EXPECT_LE(in.given(), 4u * 4096) << c.name;
    EXPECT_EQ(Bytes(c.capacity, 0), Bytes(buffer.begin(), buffer.end() - 1)) << c.name;
    EXPECT_EQ(0xEE, buffer.back()) << c.name;
  }

  const Bytes data = scanLike(50'000);
  for (std::uint32_t code : {compression::kDeflate, compression::kLzw}) {
    Bytes coded = testsupport::encodeFor(code, data);
    if (code == compression::kDeflate) coded.back() ^= 1;           // the checksum
    if (code == compression::kLzw) coded.resize(coded.size() - 2);  // no EndOfInformation
    for (std::uint64_t wanted : {std::uint64_t{data.size()}, std::uint64_t{data.size() - 1000}}) {
      Bytes buffer(static_cast<std::size_t>(wanted));
      BlockOutput out;
      out.data = buffer.data();
      out.capacity = buffer.size();
      out.wanted = wanted;
      const Error err =
          code == compression::kLzw ? decodeLzw(coded, out) : decodeDeflate(coded, out);
      const bool whole = wanted == data.size();
      const std::string want = !whole                      ? ""
                               : code == compression::kLzw ? "unexpected EOF"
                                                           : "zlib: invalid checksum";
      EXPECT_EQ(want, err.ok() ? "" : err.message()) << code << " wanted " << wanted;
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), data.begin()))
          << code << " wanted " << wanted;
    }
  }
}

}  // namespace
}  // namespace codecs
