/*
 * Runs zstd streams through the decoder and checks both samples and error texts. Frames made in
 * memory, or written out byte by byte, cover several frames in one block and the kinds of damage;
 * files from outside tools cover real strips and tiles. The coded data arrives in pieces of
 * different sizes, since the result must not depend on where a piece ends.
 */
#include "codecs/zstd.h"

#include <zstd.h>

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

Bytes frameWithChecksum(const Bytes& data) {
  // The checksum is off by default in libzstd, and without it a damaged checksum could not be
  // tested.
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  // ZSTD_compressBound gives the largest size the output can take, so the call cannot run short of
  // room; the buffer is then cut to the size written.
  Bytes out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ZstdTest, FramesFollowingEachOtherDecodeAsOne) {
  // 70000 equal bytes shrink to far less than 1000, so the first piece holds the end of this frame
  // and the start of the next.
  const Bytes a(70000, 'a');
  const Bytes b = testsupport::scanLikeCmyk(100, 50);
  const std::unique_ptr<Decompressor> d = makeZstdDecompressor();
  const testsupport::Decoded got =
      decodeBlock(*d, concat(frameWithChecksum(a), frameWithChecksum(b)), 1000);
  EXPECT_EQ("", got.error);
  EXPECT_TRUE(got.bytes == concat(a, b));
}

// Damaged data ends with libzstd's own text behind "zstd: ".
TEST(ZstdTest, DamagedDataGivesTheLibrarysMessage) {
  const Bytes data = testsupport::scanLikeCmyk(64, 64);
  Bytes badChecksum = frameWithChecksum(data);
  // The checksum is the frame's last four bytes, so the content itself stays intact.
  badChecksum.back() ^= 1;
  Bytes badMagic = frameWithChecksum(data);
  badMagic[1] ^= 0x40;
  // Hand-made frames: magic, frame header descriptor, window descriptor,
  // then one block header (size << 3 | type << 1 | last) and its content.
  const Bytes hugeWindow = {0x28, 0xB5, 0x2F, 0xFD, 0x00,
                            0xA0, 0x09, 0x00, 0x00, 'x'};  // 2^30 bytes
  // The block header 0x07 reads as size 0, type 3, last block: 0 << 3 | 3 << 1 | 1. Type 3 is
  // reserved in the format.
  const Bytes reservedBlock = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x07, 0x00, 0x00};
  const Bytes trailingJunk = concat(frameWithChecksum(data), Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    const char* what;
    // References, so the data above must outlive the table of cases.
    const Bytes& coded;
    const char* want;
  };
  const Case cases[] = {
      {"checksum", badChecksum, "zstd: Restored data doesn't match checksum"},
      {"magic", badMagic, "zstd: Unknown frame descriptor"},
      {"window", hugeWindow, "zstd: Frame requires too much memory for decoding"},
      {"block type", reservedBlock, "zstd: Data corruption detected"},
      {"junk after the frame", trailingJunk, "zstd: Unknown frame descriptor"},
  };
  // Shared by all cases: each decode() resets the context, or a frame left half done would spoil
  // the next.
  const std::unique_ptr<Decompressor> d = makeZstdDecompressor();
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1 << 16}}) {
      EXPECT_EQ(c.want, decodeBlock(*d, c.coded, piece).error) << c.what << ", pieces of " << piece;
    }
  }
}

// Strips and tiles that libtiff, libvips and Pillow write decode to the
// image they were written from (with or without horizontal differencing).
TEST(ZstdTest, ProducersFilesDecodeToTheirImage) {
  const std::vector<testsupport::Production> productions = {
      {"tiffcp", {"-c", "zstd", "-r", "8", "IN", "OUT"}},
      {"tiffcp", {"-c", "zstd:2:p19", "-t", "-w", "32", "-l", "16", "IN", "OUT"}},
      {"tiffcp", {"-8", "-c", "zstd", "IN", "OUT"}},
      {"vips", {"tiffsave", "IN", "OUT", "--compression", "zstd"}},
      {"vips",
       {"tiffsave", "IN", "OUT", "--compression", "zstd", "--tile", "--tile-width", "16",
        "--tile-height", "32", "--bigtiff", "--predictor", "none"}},
      testsupport::pillowSave("compression='zstd'"),
  };
  testsupport::expectProducersFilesDecode(productions, 50000, *makeZstdDecompressor());
}

}  // namespace
}  // namespace codecs
