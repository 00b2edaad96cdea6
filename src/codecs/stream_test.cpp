// What every decompressor behind codecs::Decompressor promises its reader,
// checked for each of them with data from its library's own encoder: the
// same bytes whatever the pieces the coded data comes in, a stop as soon as
// the taker has enough, "unexpected EOF" for data cut short, the input's
// errors passed on, and an instance that goes on working after a failure.
#include <lzma.h>
#include <zstd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/lzma.h"
#include "codecs/stream.h"
#include "codecs/zstd.h"
#include "testing/coded_streams.h"

namespace codecs {
namespace {

using testsupport::Bytes;
using testsupport::CollectingOutput;
using testsupport::decodeBlock;
using testsupport::PiecesInput;

// Bytes as an image's rows are: runs, slow ramps and some noise, so the
// encoders find both matches and literals.
Bytes sampleData(std::size_t n, std::uint32_t seed = 1) {
  Bytes out(n);
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    const std::uint8_t ramp = static_cast<std::uint8_t>((i / 64) % 256);
    out[i] = (i / 4096) % 3 == 0 ? static_cast<std::uint8_t>(ramp ^ (state >> 29)) : ramp;
  }
  return out;
}

Bytes zstdFrame(const Bytes& data) {
  Bytes out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

Bytes xzStream(const Bytes& data) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  std::size_t n = 0;
  EXPECT_EQ(LZMA_OK, lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                             out.data(), &n, out.size()));
  out.resize(n);
  return out;
}

struct Codec {
  const char* name;
  std::function<std::unique_ptr<Decompressor>()> make;
  std::function<Bytes(const Bytes&)> encode;
};

std::ostream& operator<<(std::ostream& os, const Codec& c) { return os << c.name; }

class DecompressorContract : public ::testing::TestWithParam<Codec> {
 protected:
  std::unique_ptr<Decompressor> make() const { return GetParam().make(); }
  Bytes encode(const Bytes& data) const { return GetParam().encode(data); }
};

TEST_P(DecompressorContract, SameBytesWhateverThePieces) {
  struct Case {
    std::size_t size;
    std::size_t piece;
  };
  // Sizes around and well past the decoders' own buffers (64 and 128 KiB).
  const Case cases[] = {{1, 1},          {1000, 1},          {1000, 7},
                        {65536, 65536},  {131072, 999},      {131073, 131073},
                        {1 << 20, 4096}, {3 << 20, 1 << 20}, {300000, 1}};
  const std::unique_ptr<Decompressor> d = make();
  for (const Case& c : cases) {
    const Bytes data = sampleData(c.size, static_cast<std::uint32_t>(c.size));
    const Bytes coded = encode(data);
    const testsupport::Decoded got = decodeBlock(*d, coded, c.piece);
    EXPECT_EQ("", got.error) << c.size << " bytes in pieces of " << c.piece;
    EXPECT_TRUE(got.bytes == data) << c.size << " bytes in pieces of " << c.piece;
  }
}

// The taker's "enough" ends the decoding at once without an error, and
// what follows is not looked at: a damaged end of the data goes unseen.
TEST_P(DecompressorContract, StopsWhenTheTakerHasEnough) {
  const Bytes data = sampleData(2 << 20);
  Bytes coded = encode(data);
  for (std::size_t i = coded.size() - 16; i < coded.size(); ++i) coded[i] ^= 0x5A;
  const std::unique_ptr<Decompressor> d = make();
  for (std::size_t wanted : {std::size_t{1}, std::size_t{1000}, std::size_t{200000}}) {
    PiecesInput in(coded, 1024);
    CollectingOutput out(wanted);
    const Error err = d->decode(in, out);
    EXPECT_TRUE(err.ok()) << wanted << ": " << err.message();
    EXPECT_TRUE(out.bytes ==
                Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(wanted)))
        << wanted;
    EXPECT_EQ(0, out.callsAfterEnough) << wanted;
    EXPECT_LT(in.consumed(), coded.size() / 2) << wanted;
  }
}

TEST_P(DecompressorContract, DataCutShortIsUnexpectedEof) {
  const Bytes coded = encode(sampleData(100000));
  const std::unique_ptr<Decompressor> d = make();
  for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{12},
                           coded.size() / 2, coded.size() - 4, coded.size() - 1}) {
    const Bytes cut(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(keep));
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      EXPECT_EQ("unexpected EOF", decodeBlock(*d, cut, piece).error)
          << keep << " of " << coded.size() << " bytes, pieces of " << piece;
    }
  }
}

TEST_P(DecompressorContract, InputErrorsArePassedOnUnchanged) {
  const Bytes coded = encode(sampleData(300000));
  const std::unique_ptr<Decompressor> d = make();
  for (std::size_t call : {0, 1, 5}) {
    PiecesInput in(coded, 1000);
    in.failAt(call, "read /jobs/скан.tif: Input/output error");
    CollectingOutput out;
    EXPECT_EQ("read /jobs/скан.tif: Input/output error", d->decode(in, out).message()) << call;
  }
}

// One instance serves block after block, whatever became of the one before:
// finished, stopped early, cut short or damaged.
TEST_P(DecompressorContract, GoesOnAfterAnyEnd) {
  const Bytes first = sampleData(500000, 7);
  const Bytes second = sampleData(200000, 8);
  const Bytes codedFirst = encode(first);
  const Bytes codedSecond = encode(second);
  Bytes badStart = codedFirst;
  badStart[0] ^= 0xFF;
  // Damage inside the data need not be noticed (zstd frames carry no
  // checksum by default), but must not upset the next block either.
  Bytes badMiddle = codedFirst;
  for (std::size_t i = badMiddle.size() / 3; i < badMiddle.size() / 3 + 64; ++i)
    badMiddle[i] = 0xFF;
  const Bytes cut(codedFirst.begin(),
                  codedFirst.begin() + static_cast<std::ptrdiff_t>(codedFirst.size() / 2));

  const std::unique_ptr<Decompressor> d = make();
  EXPECT_EQ("", decodeBlock(*d, codedFirst, 4096, 1000).error);
  EXPECT_TRUE(decodeBlock(*d, codedSecond).bytes == second) << "after a stop";
  EXPECT_NE("", decodeBlock(*d, cut).error);
  EXPECT_TRUE(decodeBlock(*d, codedSecond).bytes == second) << "after a cut";
  EXPECT_NE("", decodeBlock(*d, badStart).error);
  EXPECT_TRUE(decodeBlock(*d, codedSecond).bytes == second) << "after a damaged start";
  (void)decodeBlock(*d, badMiddle);
  EXPECT_TRUE(decodeBlock(*d, codedSecond).bytes == second) << "after damage inside";
  EXPECT_TRUE(decodeBlock(*d, codedFirst).bytes == first);
}

INSTANTIATE_TEST_SUITE_P(Library, DecompressorContract,
                         ::testing::Values(Codec{"zstd", makeZstdDecompressor, zstdFrame},
                                           Codec{"lzma", makeLzmaDecompressor, xzStream}),
                         [](const ::testing::TestParamInfo<Codec>& codec) {
                           return std::string(codec.param.name);
                         });

}  // namespace
}  // namespace codecs
