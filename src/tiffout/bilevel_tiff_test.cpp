/*
 * Checks the directory and header builders by assembling a tiny file in memory and parsing it
 * again, and checks the switch to BigTIFF at its exact boundary. fileOf follows the order a real
 * writer needs: header room, strips, directory, then the header copied over the room. The strip
 * bytes need not be Group 4 data, because the assertions look at directory fields and the version
 * byte, not at pixels.
 */
#include "tiffout/bilevel_tiff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/memory_io.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/directory.h"

namespace {

namespace tag = tiff::tag;

// A file of the layout: the header room, two strips, the directory; read
// back by the project's TIFF directory reader.
std::vector<std::uint8_t> fileOf(const BilevelLayout& layout, bool bigTiff) {
  std::vector<std::uint8_t> file(kBilevelHeaderRoom, 0);
  // Three bytes from 16 and five from 19 end at 24, which is even as the directory's position must
  // be.
  const std::vector<std::uint64_t> offsets = {16, 19};
  const std::vector<std::uint64_t> counts = {3, 5};
  file.insert(file.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  const std::uint64_t at = file.size();
  const std::vector<std::uint8_t> dir = bilevelDirectory(layout, offsets, counts, at, bigTiff);
  file.insert(file.end(), dir.begin(), dir.end());
  const std::vector<std::uint8_t> header = bilevelHeader(at, bigTiff);
  // A classic header covers 8 of the 16 bytes and leaves the rest zero; a BigTIFF header fills
  // them all.
  std::copy(header.begin(), header.end(), file.begin());
  return file;
}

TEST(BilevelTiffTest, DirectoryStatesTheLayoutInClassicAndBigTiff) {
  struct Case {
    std::int64_t width, height;
    bool bigTiff;
    std::uint16_t widthType;
  };
  // 2048 fits a SHORT and 67200 is past 65535. The last case shows that BigTIFF leaves the width a
  // LONG and widens no more than the strip lists.
  const Case cases[] = {
      {2048, 2304, false, tiff::type::kShort},
      {67200, 96000, false, tiff::type::kLong},
      {67200, 96000, true, tiff::type::kLong},
  };
  for (const Case& c : cases) {
    const BilevelLayout layout{c.width, c.height, 256, 2400};
    const std::vector<std::uint8_t> file = fileOf(layout, c.bigTiff);
    const std::uint16_t consulted[] = {tag::kImageWidth,
                                       tag::kImageLength,
                                       tag::kBitsPerSample,
                                       tag::kCompression,
                                       tag::kPhotometricInterpretation,
                                       tag::kStripOffsets,
                                       tag::kRowsPerStrip,
                                       tag::kStripByteCounts,
                                       tag::kResolutionUnit};
    testsupport::MemorySource source(file);
    tiffin::Directory d;
    const Error err = tiffin::readDirectory(source, consulted, nullptr, &d, true);
    ASSERT_TRUE(err.ok()) << c.width << ": " << err.message();
    EXPECT_EQ(static_cast<std::uint32_t>(c.width), d.field(tag::kImageWidth).first()) << c.width;
    EXPECT_EQ(static_cast<std::uint32_t>(c.height), d.field(tag::kImageLength).first()) << c.width;
    EXPECT_EQ(c.widthType, d.field(tag::kImageWidth).type) << c.width;
    EXPECT_EQ(1u, d.field(tag::kBitsPerSample).first());
    EXPECT_EQ(tiff::compression::kCcittGroup4, d.field(tag::kCompression).first());
    EXPECT_EQ(tiff::photometric::kWhiteIsZero, d.field(tag::kPhotometricInterpretation).first());
    EXPECT_EQ(256u, d.field(tag::kRowsPerStrip).first());
    ASSERT_EQ(2u, d.field(tag::kStripOffsets).size());
    EXPECT_EQ(19u, d.field(tag::kStripOffsets).at(1));
    EXPECT_EQ(5u, d.field(tag::kStripByteCounts).at(1));
    EXPECT_EQ(tiff::resolution_unit::kInch, d.field(tag::kResolutionUnit).first());
    // The version follows the two byte-order marks, low byte first, so its third-byte value tells
    // the two forms apart.
    EXPECT_EQ(c.bigTiff ? 43 : 42, file[2]);
  }
}

TEST(BilevelTiffTest, BigTiffOnlyWhereClassicOffsetsFallShort) {
  // A directory of 13 entries, the two lists of 4 bytes a strip and the two
  // resolutions: 162 + 8 strips + 16 bytes after the strips.
  const std::uint64_t limit = 0xFFFFFFFFull;
  EXPECT_FALSE(bilevelNeedsBigTiff(1u << 30, 375));
  // Ten strips make a directory of 178 + 80 = 258 bytes. With the padding byte, strips ending at
  // limit - 259 bring the sum to exactly `limit`, which still passes; one byte more does not.
  EXPECT_FALSE(bilevelNeedsBigTiff(limit - 1 - 178 - 8 * 10, 10));
  EXPECT_TRUE(bilevelNeedsBigTiff(limit - 178 - 8 * 10, 10));
  // The shift is done in 64 bits because 5 GiB does not fit in 32.
  EXPECT_TRUE(bilevelNeedsBigTiff(std::uint64_t{5} << 30, 375));
}

}  // namespace
