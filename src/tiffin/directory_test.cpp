#include "tiffin/directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"

namespace tiffin {
namespace {

using namespace tiff::tag;
using namespace tiff::type;
using testsupport::Bytes;
using testsupport::MemorySource;
using testsupport::TiffBuilder;

struct Read {
  Error err;
  Directory directory;
};

Read readBytes(const Bytes& file, const std::vector<std::uint16_t>& consulted,
               const EntryCheck& check = nullptr) {
  MemorySource source(file);
  Read r;
  r.err = readDirectory(source, consulted, check, &r.directory);
  return r;
}

std::vector<std::uint32_t> values(const Field& f) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 0; i < f.size(); ++i) v.push_back(f.at(i));
  return v;
}

// The fields a reader of CMYK files consults beside the gray reader's: the
// same directory code records them when asked to, in both byte orders, as
// BYTE, SHORT or LONG, in the entry or at an offset.
TEST(DirectoryTest, RecordsTheFieldsOfTheTagsAskedFor) {
  const std::vector<std::uint16_t> consulted = {kImageWidth, kBitsPerSample, kSamplesPerPixel,
                                                kPlanarConfiguration, kInkSet, kExtraSamples,
                                                kSampleFormat};
  for (bool big : {false, true}) {
    TiffBuilder b(big);
    b.tag(kImageWidth, kLong, {70000});
    b.tag(kBitsPerSample, kShort, {8, 8, 8, 8, 8});
    b.tag(kPhotometricInterpretation, 5);
    b.tag(kSamplesPerPixel, kByte, {5});
    b.tag(kPlanarConfiguration, kShort, {2});
    b.tag(kInkSet, kShort, {1});
    b.tag(kExtraSamples, kByte, {2});
    b.tag(kSampleFormat, kShort, {1, 1, 1, 1, 1});
    const Bytes file = b.build();
    const Read r = readBytes(file, consulted);
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    const Directory& d = r.directory;
    EXPECT_EQ(big, d.bigEndian);
    EXPECT_EQ(file.size(), d.fileSize);
    EXPECT_EQ(std::vector<std::uint32_t>{70000}, values(d.field(kImageWidth))) << big;
    EXPECT_EQ(std::vector<std::uint32_t>(5, 8), values(d.field(kBitsPerSample))) << big;
    EXPECT_EQ(std::vector<std::uint32_t>{5}, values(d.field(kSamplesPerPixel))) << big;
    EXPECT_EQ(2u, d.field(kPlanarConfiguration).first()) << big;
    EXPECT_EQ(1u, d.field(kInkSet).first()) << big;
    EXPECT_EQ(2u, d.field(kExtraSamples).first()) << big;
    EXPECT_EQ(std::vector<std::uint32_t>(5, 1), values(d.field(kSampleFormat))) << big;
    // In the file but not asked for, and asked for but not in the file.
    EXPECT_FALSE(d.field(kPhotometricInterpretation).present) << big;
    EXPECT_EQ(7u, d.field(kPhotometricInterpretation).first(7)) << big;
    EXPECT_FALSE(d.field(kTileWidth).present) << big;
  }
}

TEST(DirectoryTest, AbsentAndEmptyFields) {
  TiffBuilder b;
  b.tag(kImageWidth, kShort, {});
  const Read r = readBytes(b.build(), {kImageWidth, kImageLength});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  const Field& width = r.directory.field(kImageWidth);
  EXPECT_TRUE(width.present);
  EXPECT_EQ(0u, width.size());
  EXPECT_EQ(0u, width.first(1)) << "present without values";
  EXPECT_EQ(1u, r.directory.field(kImageLength).first(1)) << "absent";
  EXPECT_EQ(0u, r.directory.field(kImageLength).size());
}

// What is refused depends on what is consulted: a tag nobody asked for is
// skipped whatever its field type, size or place of its values.
TEST(DirectoryTest, OnlyConsultedEntriesAreChecked) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> consulted;
    std::string want;
  };
  TiffBuilder b;
  b.tag(kImageWidth, 3);
  b.tag(kSamplesPerPixel, kAscii, {'1', 0});
  b.tag(kPlanarConfiguration, kRational, {1});
  b.rawTag(kInkSet, kShort, 0x7FFFFFFF, 0x7FFFFFF0);
  b.rawTag(kExtraSamples, kFloat, 1, 0);
  const Bytes file = b.build();
  const Case cases[] = {
      {"none of them", {kImageWidth}, ""},
      {"ASCII", {kImageWidth, kSamplesPerPixel}, "tiff: unsupported feature: data type"},
      {"RATIONAL", {kPlanarConfiguration}, "tiff: unsupported feature: data type"},
      {"too large", {kInkSet}, "tiff: invalid format: IFD data too large"},
      {"FLOAT", {kExtraSamples}, "tiff: unsupported feature: IFD entry datatype"},
      // The first consulted entry in file order decides.
      {"two faults", {kExtraSamples, kPlanarConfiguration}, "tiff: unsupported feature: data type"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, readBytes(file, c.consulted).err.message()) << c.name;
}

TEST(DirectoryTest, EntryChecksRunInFileOrderBeforeTheTagOrder) {
  TiffBuilder b;
  b.tag(kImageLength, 2).tag(kImageWidth, 3).tag(kCompression, 5).tag(kBitsPerSample, 8);
  const Bytes file = b.build();
  std::vector<std::uint16_t> seen;
  const auto record = [&](std::uint16_t tag, const Field& f) {
    seen.push_back(tag);
    EXPECT_TRUE(f.present);
    return Error();
  };
  // kCompression is not consulted; the second entry breaks the order, after
  // its own check.
  Read r = readBytes(file, {kImageWidth, kImageLength, kBitsPerSample}, record);
  EXPECT_EQ("tiff: invalid format: tags are not sorted in ascending order", r.err.message());
  EXPECT_EQ((std::vector<std::uint16_t>{kImageLength, kImageWidth}), seen);

  seen.clear();
  r = readBytes(file, {kImageWidth, kImageLength}, [&](std::uint16_t tag, const Field& f) {
    seen.push_back(tag);
    return tag == kImageWidth ? Error::failure("width " + std::to_string(f.first())) : Error();
  });
  EXPECT_EQ("width 3", r.err.message());
  EXPECT_EQ((std::vector<std::uint16_t>{kImageLength, kImageWidth}), seen);
}

TEST(DirectoryTest, ValuesBeyondTheFileTakeNoMemory) {
  TiffBuilder b;
  b.tag(kImageWidth, 3);
  // 2^29 LONGs claimed at an offset inside the file.
  b.rawTag(kStripOffsets, kLong, 0x1FFFFFFF, 8);
  MemorySource source(b.build());
  Directory d;
  EXPECT_EQ("EOF", readDirectory(source, std::vector<std::uint16_t>{kStripOffsets}, nullptr, &d)
                       .message());
  EXPECT_LT(source.largestRead(), 1000u);
}

// Blocks at the right and bottom edges reach past the image; only their
// inner part is used. Strips span the width.
TEST(DirectoryTest, BlockGridPlacesEveryBlock) {
  struct Case {
    const char* name;
    std::uint32_t tileWidth, tileLength, rowsPerStrip;
    std::uint64_t width, height;
    std::uint64_t across, perPlane;
    std::vector<BlockArea> areas;  // of the blocks in order
  };
  const Case cases[] = {
      {"20x20 in 16x16 tiles", 16, 16, 0, 20, 20, 2, 4,
       {{0, 0, 16, 16}, {16, 0, 4, 16}, {0, 16, 16, 4}, {16, 16, 4, 4}}},
      {"tiles that fit exactly", 8, 8, 0, 16, 8, 2, 2, {{0, 0, 8, 8}, {8, 0, 8, 8}}},
      {"7 rows in strips of 3", 0, 0, 3, 5, 7, 1, 3, {{0, 0, 5, 3}, {0, 3, 5, 3}, {0, 6, 5, 1}}},
      {"no RowsPerStrip: one strip", 0, 0, 0, 5, 7, 1, 1, {{0, 0, 5, 7}}},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    b.tag(kImageWidth, static_cast<std::uint32_t>(c.width)).tag(kImageLength, static_cast<std::uint32_t>(c.height));
    if (c.rowsPerStrip != 0) b.tag(kRowsPerStrip, c.rowsPerStrip);
    if (c.tileWidth != 0) b.tag(kTileWidth, c.tileWidth).tag(kTileLength, c.tileLength);
    const Read r = readBytes(b.build(), {kImageWidth, kImageLength, kRowsPerStrip, kTileWidth, kTileLength});
    ASSERT_TRUE(r.err.ok()) << c.name << ": " << r.err.message();
    BlockGrid grid;
    ASSERT_TRUE(blockGridOf(r.directory, c.width, c.height, &grid).ok()) << c.name;
    EXPECT_EQ(c.across, grid.across) << c.name;
    ASSERT_EQ(c.perPlane, grid.perPlane) << c.name;
    for (std::uint64_t i = 0; i < grid.perPlane; ++i) {
      const BlockArea a = grid.area(i);
      const BlockArea& want = c.areas[i];
      EXPECT_EQ(want.x0, a.x0) << c.name << ", block " << i;
      EXPECT_EQ(want.y0, a.y0) << c.name << ", block " << i;
      EXPECT_EQ(want.usedCols, a.usedCols) << c.name << ", block " << i;
      EXPECT_EQ(want.usedRows, a.usedRows) << c.name << ", block " << i;
    }
  }
}

}  // namespace
}  // namespace tiffin
