/*
 * Builds small TIFF and BigTIFF files in memory, runs readDirectory and blockGridOf over them, and
 * compares the fields, block areas or error text with expected values. Most tests write entries
 * with TiffBuilder and go through readBytes, which hands back the error and the directory
 * together; tests that need the source afterwards, or another tag order, call readDirectory
 * themselves. Error messages are compared in full, so changing one in the reader breaks these
 * tests. The expected message also shows which check came first, because the first failing check
 * gives the error. One source simulates a file of several gibibytes without storing it.
 */
#include "tiffin/directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "testing/producers.h"
#include "testing/test_support.h"
#include "testing/tiff_blocks.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"

namespace tiffin {
namespace {

using namespace tiff::tag;
using namespace tiff::type;
using testsupport::Bytes;
using testsupport::MemorySource;
using testsupport::TiffBuilder;

// The outcome of one read, kept together so that a test can check the error first and then look at
// the fields.
struct Read {
  Error err;
  Directory directory;
};

// The source is gone when this returns. The result stays usable because each Field owns a copy of
// its values in `bytes`. The tag order is left at the strict default, and BigTIFF is refused
// unless a test passes true.
Read readBytes(const Bytes& file, const std::vector<std::uint16_t>& consulted,
               const EntryCheck& check = nullptr, bool acceptBigTiff = false) {
  MemorySource source(file);
  Read r;
  r.err = readDirectory(source, consulted, check, &r.directory, acceptBigTiff);
  return r;
}

// Narrows each value to its low 32 bits, unlike Field::first, which gives 4294967295 for a value
// too large. Use it only where the values fit, and values64 for offsets and counts. An absent
// field has size 0 and gives an empty vector, so `at` is not called on it.
std::vector<std::uint32_t> values(const Field& f) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 0; i < f.size(); ++i) v.push_back(static_cast<std::uint32_t>(f.at(i)));
  return v;
}

std::vector<std::uint64_t> values64(const Field& f) {
  std::vector<std::uint64_t> v;
  for (std::uint32_t i = 0; i < f.size(); ++i) v.push_back(f.at(i));
  return v;
}

// The fields a reader of CMYK files consults beside the gray reader's: the
// same directory code records them when asked to, in both byte orders, as
// BYTE, SHORT or LONG, in the entry or at an offset.
TEST(DirectoryTest, RecordsTheFieldsOfTheTagsAskedFor) {
  const std::vector<std::uint16_t> consulted = {
      kImageWidth, kBitsPerSample, kSamplesPerPixel, kPlanarConfiguration,
      kInkSet,     kExtraSamples,  kSampleFormat};
  for (bool big : {false, true}) {
    TiffBuilder b(big);
    b.tag(kImageWidth, kLong, {70000});
    // Five SHORTs take 10 bytes, more than the 4 a classic entry holds, so these values stand at
    // an offset, while the single LONG above stays in its entry.
    b.tag(kBitsPerSample, kShort, {8, 8, 8, 8, 8});
    b.tag(kPhotometricInterpretation, 5);
    b.tag(kSamplesPerPixel, kByte, {5});
    // A lone SHORT fills only the first 2 of the entry's 4 value bytes. In an MM file 2 stands as
    // 00 02 00 00, which would read as 131072 if all four bytes were taken as one number, so the
    // field type must decide how many bytes are read.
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
    // The file holds 5 for this tag, yet a tag that was not consulted counts as absent, so the
    // fallback comes back.
    EXPECT_EQ(7u, d.field(kPhotometricInterpretation).first(7)) << big;
    EXPECT_FALSE(d.field(kTileWidth).present) << big;
  }
}

TEST(DirectoryTest, AbsentAndEmptyFields) {
  TiffBuilder b;
  // Count 0 makes the field present without a value. Here first gives 0 and ignores the fallback,
  // so a reader that passes a default of 1 can still tell an empty field from a missing one.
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
  // 2147483647 SHORTs come to 4294967294 bytes, past the limit of 2147483647. The offset lies
  // outside the file as well, but the size is checked first, so the error is "too large" and not
  // "EOF".
  b.rawTag(kInkSet, kShort, 0x7FFFFFFF, 0x7FFFFFF0);
  b.rawTag(kExtraSamples, kFloat, 1, 0);
  const Bytes file = b.build();
  // All cases read the same file and differ only in the tags consulted. The last one lists its
  // tags against their file order: walking the consulted list instead of the entries would report
  // the FLOAT first.
  const Case cases[] = {
      {"none of them", {kImageWidth}, ""},
      {"ASCII", {kImageWidth, kSamplesPerPixel}, "tiff: unsupported feature: data type"},
      {"RATIONAL", {kPlanarConfiguration}, "tiff: unsupported feature: data type"},
      {"too large", {kInkSet}, "tiff: invalid format: IFD data too large"},
      {"FLOAT", {kExtraSamples}, "tiff: unsupported feature: IFD entry datatype"},
      // The first consulted entry in file order decides.
      {"two faults", {kExtraSamples, kPlanarConfiguration}, "tiff: unsupported feature: data type"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, readBytes(file, c.consulted).err.message()) << c.name;
}

TEST(DirectoryTest, EntryChecksRunInFileOrderBeforeTheTagOrder) {
  TiffBuilder b;
  // The tag numbers run 257, 256, 259, 258 in the file, so the order breaks at the second entry
  // and again at the fourth.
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
  // The width was checked although its place in the order is wrong, and BitsPerSample is missing
  // because the order error ended the reading before it.
  EXPECT_EQ((std::vector<std::uint16_t>{kImageLength, kImageWidth}), seen);

  seen.clear();
  // The width entry now fails twice, by this check and by its place in the order, and the check's
  // error must win. The 3 in the message shows that the values were already read when the check
  // was called.
  r = readBytes(file, {kImageWidth, kImageLength}, [&](std::uint16_t tag, const Field& f) {
    seen.push_back(tag);
    return tag == kImageWidth ? Error::failure("width " + std::to_string(f.first())) : Error();
  });
  EXPECT_EQ("width 3", r.err.message());
  EXPECT_EQ((std::vector<std::uint16_t>{kImageLength, kImageWidth}), seen);
}

// Read as libtiff reads it: entries in any order, and of a tag given more
// than once the first entry, the later ones not even checked; the strict
// order still refuses the same files.
TEST(DirectoryTest, EntriesOutOfOrderReadAsLibtiffReadsThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> entries;
    std::uint32_t width, length;
  };
  // The width and length at the end of each case come from the first entry of each tag. In the
  // second case the repeated tag is not next to its first entry, so comparing with the previous
  // tag alone would not find it. In the third the tags are equal, which the strict order refuses
  // too, since each tag must be greater than the one before.
  const Case cases[] = {
      {"out of order", {{kImageLength, 2}, {kImageWidth, 3}}, 3, 2},
      {"width twice, far apart", {{kImageWidth, 3}, {kImageLength, 2}, {kImageWidth, 9}}, 3, 2},
      {"width twice, side by side", {{kImageWidth, 4}, {kImageWidth, 3}, {kImageLength, 2}}, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder b;
    for (const auto& [tag, value] : c.entries) b.tag(tag, value);
    const Bytes file = b.build();
    MemorySource source(file);
    Directory d;
    std::vector<std::uint16_t> checked;
    const EntryCheck record = [&](std::uint16_t tag, const Field&) {
      checked.push_back(tag);
      return Error();
    };
    // Called directly because readBytes has no parameter for the tag order.
    ASSERT_TRUE(readDirectory(source, std::vector<std::uint16_t>{kImageWidth, kImageLength}, record,
                              &d, false, {}, TagOrder::kAsLibtiff)
                    .ok());
    EXPECT_EQ(c.width, d.field(kImageWidth).first());
    EXPECT_EQ(c.length, d.field(kImageLength).first());
    // Two calls even where the file has three entries: the repeated one is skipped before its
    // check.
    EXPECT_EQ(2u, checked.size());
    EXPECT_EQ("tiff: invalid format: tags are not sorted in ascending order",
              readBytes(file, {kImageWidth, kImageLength}).err.message());
  }
}

// 536870911 LONGs come to 2147483644 bytes, 3 under the size limit, so the "too large" check lets
// them through and only the comparison with the file's size can refuse them.
TEST(DirectoryTest, ValuesBeyondTheFileTakeNoMemory) {
  TiffBuilder b;
  b.tag(kImageWidth, 3);
  // 2^29 LONGs claimed at an offset inside the file.
  b.rawTag(kStripOffsets, kLong, 0x1FFFFFFF, 8);
  MemorySource source(b.build());
  Directory d;
  EXPECT_EQ(
      "EOF",
      readDirectory(source, std::vector<std::uint16_t>{kStripOffsets}, nullptr, &d).message());
  // A reader that took its buffer from the claimed count and then filled it would show a read of
  // about 2 GB here.
  EXPECT_LT(source.largestRead(), 1000u);
}

// ---- BigTIFF ------------------------------------------------------------------

// The same directory as a classic file and as a BigTIFF one, in both byte
// orders: the same fields, values in the entry or at an offset, offsets
// and counts as LONG or LONG8.
TEST(DirectoryTest, BigTiffGivesTheSameFieldsAsClassicTiff) {
  const std::vector<std::uint16_t> consulted = {kImageWidth,      kBitsPerSample,   kStripOffsets,
                                                kSamplesPerPixel, kStripByteCounts, kExtraSamples};
  for (bool bigTiff : {false, true}) {
    for (bool bigEndian : {false, true}) {
      TiffBuilder b(bigEndian, bigTiff);
      b.tag(kImageWidth, kLong, {70000});
      b.tag(kBitsPerSample, kShort, {8, 8, 8, 8});  // 8 bytes: within a BigTIFF entry
      b.tag(kPhotometricInterpretation, 5);
      if (bigTiff) {
        b.tag64(kStripOffsets, kLong8, {100, 200, 300});
      } else {
        b.tag(kStripOffsets, kLong, {100, 200, 300});
      }
      b.tag(kSamplesPerPixel, kShort, {4});
      if (bigTiff) {
        // One byte count beside three offsets is accepted: the directory does not compare the two,
        // which is left to the caller of blockGridOf.
        b.tag64(kStripByteCounts, kIfd8, {7});
      } else {
        b.tag(kStripByteCounts, kLong, {7});
      }
      b.tag(kExtraSamples, kByte, {1, 2, 0, 0, 0, 0, 0, 0, 0});  // 9 bytes: at an offset
      const std::string what =
          std::string(bigTiff ? "BigTIFF" : "TIFF") + (bigEndian ? ", MM" : ", II");
      // BigTIFF is accepted for the classic files too. The file's own header decides how it is
      // read, and `bigTiff` reports which form was found.
      const Read r = readBytes(b.build(), consulted, nullptr, true);
      ASSERT_TRUE(r.err.ok()) << what << ": " << r.err.message();
      const Directory& d = r.directory;
      EXPECT_EQ(bigTiff, d.bigTiff) << what;
      EXPECT_EQ(bigEndian, d.bigEndian) << what;
      EXPECT_EQ(std::vector<std::uint32_t>{70000}, values(d.field(kImageWidth))) << what;
      EXPECT_EQ(std::vector<std::uint32_t>(4, 8), values(d.field(kBitsPerSample))) << what;
      EXPECT_EQ((std::vector<std::uint64_t>{100, 200, 300}), values64(d.field(kStripOffsets)))
          << what;
      EXPECT_EQ(4u, d.field(kSamplesPerPixel).first()) << what;
      EXPECT_EQ(7u, d.field(kStripByteCounts).first()) << what;
      EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 0, 0, 0, 0, 0, 0, 0}),
                values(d.field(kExtraSamples)))
          << what;
      EXPECT_FALSE(d.field(kPhotometricInterpretation).present) << what;
    }
  }
}

// The gray channel-file reader keeps refusing BigTIFF as it always has; a
// reader must ask for it.
TEST(DirectoryTest, BigTiffOnlyWhenAskedFor) {
  TiffBuilder b(false, true);
  b.tag(kImageWidth, 5);
  const Bytes file = b.build();
  // The same bytes are refused here and read on the next line, so the flag alone makes the
  // difference.
  EXPECT_EQ("tiff: invalid format: malformed header", readBytes(file, {kImageWidth}).err.message());
  EXPECT_EQ("", readBytes(file, {kImageWidth}, nullptr, true).err.message());
}

// What a BigTIFF file's header and directory may claim, refused before any
// memory is taken for it.
TEST(DirectoryTest, BigTiffClaimsAreCheckedFromTheHeader) {
  // Overwrites the first bytes of a valid file. The IFD offset from byte 8 on and the entry behind
  // it stay good, so a refusal can only come from the header bytes given.
  const auto withHeader = [](std::initializer_list<std::uint8_t> head) {
    TiffBuilder b(false, true);
    b.tag(kImageWidth, 5);
    Bytes file = b.build();
    std::copy(head.begin(), head.end(), file.begin());
    return file;
  };
  TiffBuilder hugeCount(false, true);
  hugeCount.tag(kImageWidth, 5);
  // The count is a 64-bit little-endian number, so its byte 7 is the highest and 0x10 there adds
  // 2^60 to the one real entry. At 20 bytes an entry the total passes 2^64, and a plain 64-bit
  // product would wrap to 2^62 + 20.
  Bytes hugeCountFile = hugeCount.build();
  // The entry count sits at the IFD offset, which the header holds.
  hugeCountFile.at(loadLittleEndian64(hugeCountFile.data() + 8) + 7) = 0x10;  // 2^60 + 1 entries
  // The count times 8 is 0x7FFFFFFFFFFFFFF8 bytes, far past the size limit, so the size error
  // comes before the offset is looked at.
  TiffBuilder farValues(false, true);
  farValues.rawTag(kStripOffsets, kLong8, 0x0FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFF00);
  // This offset is 16 short of 2^64. Adding the 8 bytes of the count and 20 of one entry wraps to
  // 12, which would seem to lie inside the file if offset and length were simply summed.
  TiffBuilder farIfd(false, true);
  farIfd.tag(kImageWidth, 5).ifdOffset(0xFFFFFFFFFFFFFFF0);
  TiffBuilder signedEntry(false, true);
  signedEntry.tag64(kStripOffsets, kSLong8, {16});
  // A classic file, though it is read below with BigTIFF accepted: LONG8 is allowed by the form of
  // the file, not by the flag.
  TiffBuilder classicLong8;
  classicLong8.tag(kStripOffsets, kLong8, {16});
  struct Case {
    const char* what;
    Bytes file;
    const char* want;
  };
  // The file cut in the header has 10 bytes: enough for the 8 that every file needs and for a
  // valid BigTIFF start, but short of the 16 that hold the IFD offset.
  const Case cases[] = {
      {"offset size 4", withHeader({'I', 'I', 43, 0, 4, 0, 0, 0}),
       "tiff: invalid format: malformed header"},
      {"reserved word not 0", withHeader({'I', 'I', 43, 0, 8, 0, 1, 0}),
       "tiff: invalid format: malformed header"},
      {"version 44", withHeader({'I', 'I', 44, 0, 8, 0, 0, 0}),
       "tiff: invalid format: malformed header"},
      {"cut in the header", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0}, "unexpected EOF"},
      {"IFD beyond the file", farIfd.build(), "EOF"},
      {"2^60 entries", hugeCountFile, "EOF"},
      {"values beyond the file", farValues.build(), "tiff: invalid format: IFD data too large"},
      {"SLONG8", signedEntry.build(), "tiff: unsupported feature: IFD entry datatype"},
      {"LONG8 in a classic file", classicLong8.build(),
       "tiff: unsupported feature: IFD entry datatype"},
  };
  for (const Case& c : cases) {
    MemorySource source(c.file);
    Directory d;
    EXPECT_EQ(c.want, readDirectory(source, std::vector<std::uint16_t>{kImageWidth, kStripOffsets},
                                    nullptr, &d, true)
                          .message())
        << c.what;
    EXPECT_LT(source.largestRead(), 1000u) << c.what;
  }
}

// A file larger than 4 GiB, its bytes mostly never read: the header, a
// directory and its values far beyond 32-bit offsets.
class SparseSource : public ByteSource {
 public:
  SparseSource(std::uint64_t size, std::vector<std::pair<std::uint64_t, Bytes>> pieces)
      : size_(size), pieces_(std::move(pieces)) {}
  std::uint64_t size() const override { return size_; }
  // A read that reaches past the end is cut short and reported through `got`, not as an error: 16
  // bytes asked for 4 before the end give 4, and an offset at or past the end gives 0. Only those
  // bytes of `dst` are written, first with zeros and then with the parts of the pieces that fall
  // inside the range.
  Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
    *got = static_cast<std::size_t>(
        std::min<std::uint64_t>(dst.size(), offset < size_ ? size_ - offset : 0));
    std::fill(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(*got), 0);
    for (const auto& [at, bytes] : pieces_) {
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The test comes before the subtraction, so the index cannot wrap below 0 and stays under
        // `got`, whatever the size of the 64-bit offsets.
        if (at + i >= offset && at + i < offset + *got)
          dst[static_cast<std::size_t>(at + i - offset)] = bytes[i];
      }
    }
    return Error();
  }

 private:
  std::uint64_t size_;
  // Each piece is its offset in the file and its bytes. Everything between pieces reads as 0, and
  // where two overlap the later one wins.
  std::vector<std::pair<std::uint64_t, Bytes>> pieces_;
};

TEST(DirectoryTest, BigTiffOffsetsPastFourGibibytes) {
  // 5 GiB is 0x140000000. Cut to 32 bits it would be 1 GiB, where this source holds only zeros, so
  // a lost high half cannot find the directory by chance.
  const std::uint64_t ifdAt = 5ull << 30;
  const std::uint64_t valuesAt = ifdAt + 4096;
  Bytes header = {'I', 'I', 43, 0, 8, 0, 0, 0};
  // Lowest byte first, as II asks: the offset is written as 00 00 00 40 01 00 00 00.
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<std::uint8_t>(ifdAt >> (8 * i)));
  TiffBuilder entries(false, true);
  entries.tag(kImageWidth, kLong, {1000});
  // Two LONG8 values need 16 bytes and an entry holds 8, so the entry carries an offset. It is
  // given as a raw number because it counts from the start of the large file, not of the one built
  // here.
  entries.rawTag(kStripOffsets, kLong8, 2, valuesAt);
  // A single LONG8 fits in its entry, as the width does. No entry thus points into the built file,
  // which is what allows the directory to be moved.
  entries.tag64(kStripByteCounts, kLong8, {(1ull << 32) + 5});
  // The builder's directory, moved from just after its header to ifdAt.
  const Bytes built = entries.build();
  // 16 bytes is the length of a BigTIFF header, which the source gets from `header` instead.
  const Bytes directory(built.begin() + 16, built.end());
  Bytes offsets;
  for (std::uint64_t v : {6ull << 30, (6ull << 30) + 1000}) {
    for (int i = 0; i < 8; ++i) offsets.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  SparseSource source(7ull << 30, {{0, header}, {ifdAt, directory}, {valuesAt, offsets}});
  Directory d;
  const std::vector<std::uint16_t> consulted = {kImageWidth, kStripOffsets, kStripByteCounts};
  ASSERT_EQ("", readDirectory(source, consulted, nullptr, &d, true).message());
  EXPECT_EQ((std::vector<std::uint64_t>{6ull << 30, (6ull << 30) + 1000}),
            values64(d.field(kStripOffsets)));
  EXPECT_EQ((1ull << 32) + 5, d.field(kStripByteCounts).at(0));
  // A value past 32 bits is never taken for its low bits where 32 are read.
  EXPECT_EQ(0xFFFFFFFFu, d.field(kStripByteCounts).first());
  EXPECT_EQ(1000u, d.field(kImageWidth).first());
}

// BigTIFF files that libtiff and libvips write: the directory gives the
// offsets and counts that an independent reading of the file finds.
TEST(DirectoryTest, BigTiffFilesOfOtherProducers) {
  const std::filesystem::path dir = testsupport::scratchDirForTest();
  // Neither side is a multiple of the block sizes below, so the last blocks are partial: 40 rows
  // make 14 strips of 3, tiles of 16 x 16 make 4 x 3 = 12, and tiles of 32 x 16 make 2 x 3 = 6.
  const std::uint32_t width = 61, height = 40;
  const std::filesystem::path in = dir / "in.tif";
  testsupport::writeFile(in, testsupport::uncompressedCmykTiff(
                                 width, height, testsupport::scanLikeCmyk(width, height)));
  const std::vector<testsupport::Production> productions = {
      {"tiffcp", {"-8", "-r", "3", "IN", "OUT"}},
      {"tiffcp", {"-8", "-B", "-c", "lzw", "-t", "-w", "16", "-l", "16", "IN", "OUT"}},
      {"vips", {"tiffsave", "IN", "OUT", "--bigtiff"}},
      {"vips",
       {"tiffsave", "IN", "OUT", "--bigtiff", "--tile", "--tile-width", "32", "--tile-height",
        "16"}},
  };
  const std::vector<std::uint16_t> consulted = {kImageWidth,   kImageLength,     kStripOffsets,
                                                kRowsPerStrip, kStripByteCounts, kTileWidth,
                                                kTileLength,   kTileOffsets,     kTileByteCounts};
  const std::filesystem::path out = dir / "out.tif";
  testsupport::forEachProduction(productions, in, out, [&](const testsupport::Production& p) {
    const Bytes file = testsupport::readFile(out);
    const testsupport::TiffBlocks theirs = testsupport::readTiffBlocks(file);
    ASSERT_TRUE(theirs.bigTiff) << p.label();
    const Read r = readBytes(file, consulted, nullptr, true);
    ASSERT_EQ("", r.err.message()) << p.label();
    EXPECT_TRUE(r.directory.bigTiff) << p.label();
    EXPECT_EQ(width, r.directory.field(kImageWidth).first()) << p.label();
    EXPECT_EQ(height, r.directory.field(kImageLength).first()) << p.label();
    // The grid holds pointers to fields of r.directory, so `r` must live as long as the grid is
    // used.
    BlockGrid grid;
    ASSERT_TRUE(blockGridOf(r.directory, width, height, &grid).ok()) << p.label();
    const bool tiled = theirs.values.count(kTileWidth) != 0;
    EXPECT_EQ(tiled, grid.tiled) << p.label();
    EXPECT_EQ(theirs.values.at(tiled ? kTileOffsets : kStripOffsets), values64(*grid.offsets))
        << p.label();
    EXPECT_EQ(theirs.values.at(tiled ? kTileByteCounts : kStripByteCounts),
              values64(*grid.byteCounts))
        << p.label();
    // Holds because the samples are interleaved in one plane. With a plane for each of the four
    // inks there would be four times as many offsets as perPlane.
    EXPECT_EQ(grid.perPlane, grid.offsets->size()) << p.label();
  });
  // The files stay on disk after a failure, so that they can be looked at.
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// Blocks at the right and bottom edges reach past the image; only their
// inner part is used. Strips span the width.
TEST(DirectoryTest, BlockGridPlacesEveryBlock) {
  // A 0 for a tile side or for rowsPerStrip means that the tag is left out of the file. The areas
  // run left to right, then down.
  struct Case {
    const char* name;
    std::uint32_t tileWidth, tileLength, rowsPerStrip;
    std::uint64_t width, height;
    std::uint64_t across, perPlane;
    std::vector<BlockArea> areas;  // of the blocks in order
  };
  // In the first case 20 / 16 rounds up to 2 blocks each way, 4 in all, and the last starts at 16,
  // 16 with 20 - 16 = 4 columns and rows inside the image. The 8 x 8 tiles have the smallest side
  // that blockGridOf accepts. Of 7 rows in strips of 3, the third strip keeps 7 - 6 = 1.
  const Case cases[] = {
      {"20x20 in 16x16 tiles",
       16,
       16,
       0,
       20,
       20,
       2,
       4,
       {{0, 0, 16, 16}, {16, 0, 4, 16}, {0, 16, 16, 4}, {16, 16, 4, 4}}},
      {"tiles that fit exactly", 8, 8, 0, 16, 8, 2, 2, {{0, 0, 8, 8}, {8, 0, 8, 8}}},
      {"7 rows in strips of 3", 0, 0, 3, 5, 7, 1, 3, {{0, 0, 5, 3}, {0, 3, 5, 3}, {0, 6, 5, 1}}},
      {"no RowsPerStrip: one strip", 0, 0, 0, 5, 7, 1, 1, {{0, 0, 5, 7}}},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    b.tag(kImageWidth, static_cast<std::uint32_t>(c.width))
        .tag(kImageLength, static_cast<std::uint32_t>(c.height));
    if (c.rowsPerStrip != 0) b.tag(kRowsPerStrip, c.rowsPerStrip);
    if (c.tileWidth != 0) b.tag(kTileWidth, c.tileWidth).tag(kTileLength, c.tileLength);
    // No offsets or byte counts are written or consulted: the geometry follows from the sizes
    // alone.
    const Read r =
        readBytes(b.build(), {kImageWidth, kImageLength, kRowsPerStrip, kTileWidth, kTileLength});
    ASSERT_TRUE(r.err.ok()) << c.name << ": " << r.err.message();
    BlockGrid grid;
    ASSERT_TRUE(blockGridOf(r.directory, c.width, c.height, &grid).ok()) << c.name;
    EXPECT_EQ(c.across, grid.across) << c.name;
    // Must stop the test on a mismatch, since the loop below uses perPlane to index `areas`, which
    // has one element for each expected block.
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
