// The gray reader: sample values, the acceptance of files and its messages,
// the order of the checks, memory, the hook before pixels, rasters read
// whole, and files that libtiff's own tools write.
#include "tiffin/tiff_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/directory.h"

namespace tiffin {
namespace {

using namespace tiff::tag;
using namespace tiff::type;
using testsupport::Bytes;
using testsupport::encodeDeflate;
using testsupport::encodeLzw;
using testsupport::encodePackBits;
using testsupport::MemorySource;
using testsupport::readFile;
using testsupport::TiffBuilder;

// The result of one decode, copied into plain values that the gtest macros can compare and print.
// On failure only `error` is filled in and the other members keep their defaults, so a test has to
// look at `error` before the rest means anything.
struct Decoded {
  std::string error;  // "" on success
  RasterKind kind = RasterKind::kGray8;
  std::int64_t width = 0, height = 0;
  Bytes pixels;
};

// Runs the reader without a hook and flattens the result. The early return matters because a
// failed decode may already have set kind and size in `image`, and those must not look like a
// result.
Decoded decodeSource(ByteSource& source) {
  Image image;
  Error err = decode(source, &image);
  Decoded d;
  if (!err.ok()) {
    d.error = err.message();
    return d;
  }
  d.kind = image.kind;
  d.width = image.width;
  d.height = image.height;
  // The pixels are copied because `image` dies with this function. For kinds other than kGray8 the
  // buffer is empty, so both pointers are equal and `pixels` stays empty too.
  d.pixels.assign(image.pixels.data(), image.pixels.data() + image.pixels.size());
  return d;
}

// Decodes a file held in memory.
Decoded decodeBytes(const Bytes& file) {
  MemorySource source(file);
  return decodeSource(source);
}

// A file described by its tags (written in ascending order) and its strips
// or tiles. The offset and byte-count tags are filled in from `blocks`
// unless the tags already name them.
struct File {
  // One directory entry to be written: the TIFF field type and its values. An empty `values` gives
  // an entry that is present with a count of 0, which the reader treats differently from an absent
  // tag.
  struct Value {
    std::uint16_t type;
    std::vector<std::uint32_t> values;
  };
  // The map keeps the tags unique and ascending, as the reader demands of a directory. A test that
  // needs swapped or repeated tags can't use this type and has to call TiffBuilder itself.
  std::map<std::uint16_t, Value> tags;
  std::vector<Bytes> blocks;
  bool bigEndian = false;

  // Assigns rather than inserts, so a test case can replace what gray8 set before. The default
  // type is SHORT, which holds values up to 65535: larger ones, such as an offset of 99999, need
  // kLong passed explicitly.
  File& set(std::uint16_t tag, std::vector<std::uint32_t> values, std::uint16_t type = kShort) {
    tags[tag] = Value{type, std::move(values)};
    return *this;
  }
  // Makes the tag absent, which isn't the same as setting it to no values. Without BitsPerSample
  // the reader assumes 1 bit, while a BitsPerSample entry with a count of 0 fails with
  // "BitsPerSample must not be 0".
  File& drop(std::uint16_t tag) {
    tags.erase(tag);
    return *this;
  }
  // TileWidth alone decides, as the tests expect of the reader: a file with only TileLength is
  // still a stripped one. The answer picks which offset and byte-count tags build fills in.
  bool tiled() const { return tags.count(kTileWidth) != 0; }

  // Writes the blocks first, since their offsets are needed for the entries. It works on a copy of
  // the tags, so the filled-in offsets don't stay behind in the File and the same object can be
  // built again after `blocks` or `bigEndian` has changed.
  Bytes build() const {
    TiffBuilder b(bigEndian);
    std::map<std::uint16_t, Value> all = tags;
    std::vector<std::uint32_t> offsets, counts;
    for (const Bytes& blk : blocks) {
      offsets.push_back(b.block(blk));
      counts.push_back(static_cast<std::uint32_t>(blk.size()));
    }
    const std::uint16_t offTag = tiled() ? kTileOffsets : kStripOffsets;
    const std::uint16_t cntTag = tiled() ? kTileByteCounts : kStripByteCounts;
    // A tag the test has set is left alone even if it is empty or disagrees with `blocks`. That is
    // how a case points a strip past the end of the file or gives fewer offsets than strips while
    // the real data is still written.
    if (!all.count(offTag)) all[offTag] = Value{kLong, offsets};
    if (!all.count(cntTag)) all[cntTag] = Value{kLong, counts};
    for (const auto& [tag, v] : all) b.tag(tag, v.type, v.values);
    return b.build();
  }
};

// The 3 x 2 image 0, 10, 20 / 30, 40, 255 as one uncompressed BlackIsZero
// strip.
const Bytes kSixPixels = {0, 10, 20, 30, 40, 255};

// One uncompressed strip that holds the whole image. The length of `pixels` isn't compared with
// width * height, so a caller can claim 60000 x 60000 pixels and supply 300 bytes.
File gray8(std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
  File f;
  f.set(kImageWidth, {width})
      .set(kImageLength, {height})
      .set(kBitsPerSample, {8})
      .set(kCompression, {1});
  f.set(kPhotometricInterpretation, {1}).set(kRowsPerStrip, {height});
  f.blocks = {pixels};
  return f;
}

// Returns a new File each time, so the change one case makes can't leak into the next.
File sixPixels() { return gray8(3, 2, kSixPixels); }

// Turns a kind into the word that the outcome tables use for success. The final return is reached
// just for a value outside the enumeration, so a newly added kind shows up as "?" until it gets
// its own case.
std::string kindName(RasterKind k) {
  switch (k) {
    case RasterKind::kGray8:
      return "gray8";
    case RasterKind::kGray16:
      return "gray16";
    case RasterKind::kPaletted:
      return "paletted";
    case RasterKind::kRgb8:
      return "rgb8";
    case RasterKind::kRgb16:
      return "rgb16";
  }
  return "?";
}

// The outcome of decoding as one string: the error, or the raster kind.
std::string outcome(const File& f) {
  const Decoded d = decodeBytes(f.build());
  return d.error.empty() ? kindName(d.kind) : d.error;
}

// The prefixes of the reader's own refusals. Messages that start in a codec or in a read, such as
// "lzw: invalid code" or "EOF", carry neither, so the tables spell those out in full.
const std::string kInvalid = "tiff: invalid format: ";
const std::string kUnsupported = "tiff: unsupported feature: ";

// ---- Sample values --------------------------------------------------------

// Each case in both byte orders; the parameter is true for big-endian files.
class ByteOrderTest : public ::testing::TestWithParam<bool> {
 protected:
  // Takes the File by value: setting the byte order must not touch the caller's object, which the
  // 1-bit test goes on to modify and run again.
  Decoded run(File f) {
    f.bigEndian = GetParam();
    return decodeBytes(f.build());
  }
};

// All cases describe the same 3 x 2 image or its inverse, stored in different ways. Plain
// BlackIsZero strips that lie back to back come in through the reader's single whole-raster read,
// while WhiteIsZero, predictor and compressed ones go through the strip loop, so both routes are
// held to the same bytes.
TEST_P(ByteOrderTest, EightBitSamplesKeepOrInvertTheStoredBytes) {
  struct Case {
    const char* name;
    std::function<void(File&)> change;
    Bytes want;
  };
  const Case cases[] = {
      {"BlackIsZero", [](File&) {}, kSixPixels},
      {"WhiteIsZero",
       [](File& f) { f.set(kPhotometricInterpretation, {0}); },
       {255, 245, 235, 225, 215, 0}},
      {"no PhotometricInterpretation",
       [](File& f) { f.drop(kPhotometricInterpretation); },
       {255, 245, 235, 225, 215, 0}},
      {"BYTE and LONG fields",
       [](File& f) {
         // The same numbers as before in other field types. A BYTE value sits in the first byte of
         // the entry's 4-byte value slot in either byte order, so the reader has to take each
         // value by its own type rather than read the slot as one number.
         f.set(kImageWidth, {3}, kLong)
             .set(kImageLength, {2}, kByte)
             .set(kBitsPerSample, {8}, kByte);
       },
       kSixPixels},
      {"Compression 0", [](File& f) { f.set(kCompression, {0}); }, kSixPixels},
      {"Compression absent", [](File& f) { f.drop(kCompression); }, kSixPixels},
      {"RowsPerStrip absent", [](File& f) { f.drop(kRowsPerStrip); }, kSixPixels},
      {"RowsPerStrip beyond the height", [](File& f) { f.set(kRowsPerStrip, {1000}); }, kSixPixels},
      {"one strip per row",
       [](File& f) {
         // Height 2 with one row per strip gives two strips of 3 bytes. The builder puts them one
         // behind the other, so the reader can still fetch the raster in one request.
         f.set(kRowsPerStrip, {1});
         f.blocks = {{0, 10, 20}, {30, 40, 255}};
       },
       kSixPixels},
      {"strip longer than needed", [](File& f) { f.blocks[0].push_back(99); }, kSixPixels},
      {"predictor 2",
       [](File& f) {
         // Each stored byte is the difference from its left neighbour, modulo 256, and the sum
         // starts anew on each row: 0, 0+10, 10+10 gives 0, 10, 20, and 30, 30+10, 40+215 gives
         // 30, 40, 255.
         f.set(kPredictor, {2});
         f.blocks = {{0, 10, 10, 30, 10, 215}};
       },
       kSixPixels},
      {"predictor 2, WhiteIsZero",
       [](File& f) {
         // The sums have to be finished before the inversion. Inverting the differences first
         // would turn the first row into 255, 244, 233 instead of 255, 245, 235.
         f.set(kPredictor, {2}).set(kPhotometricInterpretation, {0});
         f.blocks = {{0, 10, 10, 30, 10, 215}};
       },
       {255, 245, 235, 225, 215, 0}},
      {"other predictor values ignored", [](File& f) { f.set(kPredictor, {3}); }, kSixPixels},
      {"FillOrder 2 ignored outside CCITT", [](File& f) { f.set(kFillOrder, {2}); }, kSixPixels},
      {"unconsulted tags of any type",
       [](File& f) {
         // These values contradict the image, so the case would fail if the reader acted on them.
         // It takes the number of samples from the count of BitsPerSample values, not from
         // SamplesPerPixel.
         f.set(kOrientation, {3}).set(kSamplesPerPixel, {7}).set(kPlanarConfiguration, {2});
         f.set(kXResolution, {72}, kRational).set(kSoftware, {'x', 0}, kAscii);
         f.set(700, {1, 2, 3}, 11);  // FLOAT
       },
       kSixPixels},
      {"SampleFormat 1", [](File& f) { f.set(kSampleFormat, {1}); }, kSixPixels},
      {"LZW",
       [](File& f) {
         f.set(kCompression, {5});
         f.blocks = {encodeLzw(kSixPixels)};
       },
       kSixPixels},
      {"LZW with predictor, two strips",
       [](File& f) {
         // Differences are taken before compression, and each strip is an LZW stream of its own.
         // The reader therefore has to restart both the codec and the row sums at the second
         // strip.
         f.set(kCompression, {5}).set(kPredictor, {2}).set(kRowsPerStrip, {1});
         f.blocks = {encodeLzw(Bytes{0, 10, 10}), encodeLzw(Bytes{30, 10, 215})};
       },
       kSixPixels},
      {"Deflate",
       [](File& f) {
         f.set(kCompression, {8});
         f.blocks = {encodeDeflate(kSixPixels)};
       },
       kSixPixels},
      {"old Deflate code",
       [](File& f) {
         f.set(kCompression, {32946});
         f.blocks = {encodeDeflate(kSixPixels)};
       },
       kSixPixels},
      {"PackBits",
       [](File& f) {
         f.set(kCompression, {32773});
         f.blocks = {encodePackBits(kSixPixels)};
       },
       kSixPixels},
  };
  for (const Case& c : cases) {
    File f = sixPixels();
    c.change(f);
    const Decoded d = run(f);
    // Stops at the first case that fails to decode, because the kind, size and pixels compared
    // below would then be mere defaults.
    ASSERT_EQ("", d.error) << c.name;
    EXPECT_EQ(RasterKind::kGray8, d.kind) << c.name;
    EXPECT_EQ(3, d.width) << c.name;
    EXPECT_EQ(2, d.height) << c.name;
    EXPECT_EQ(c.want, d.pixels) << c.name;
  }
}

// Rows are padded to whole bytes, highest bit first. With 3 pixels a row, 0xA0 is 101 and five
// padding bits, giving 255, 0, 255, while 0x5F is 010 followed by set padding bits that must not
// show. With 11 pixels a row takes 2 bytes, and 0x80 0x20 sets columns 0 and 10.
TEST_P(ByteOrderTest, OneBitRowsStartOnAByte) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t photometric;  // 2 = tag absent
    Bytes data;
    Bytes want;
  };
  const Case cases[] = {
      {"3 wide BlackIsZero", 3, 1, {0xA0, 0x5F}, {255, 0, 255, 0, 255, 0}},
      {"3 wide WhiteIsZero", 3, 0, {0xA0, 0x5F}, {0, 255, 0, 255, 0, 255}},
      {"3 wide, no PhotometricInterpretation", 3, 2, {0xA0, 0x5F}, {0, 255, 0, 255, 0, 255}},
      {"11 wide", 11, 1, {0x80, 0x20, 0x01, 0xFF}, {255, 0, 0, 0, 0, 0, 0, 0,   0,   0,   255,  //
                                                    0,   0, 0, 0, 0, 0, 0, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    File f;
    // RowsPerStrip is left out, so both rows belong to one strip. The second row still begins at
    // byte ceil(width / 8) of it: byte 1 for 3 pixels, byte 2 for 11.
    f.set(kImageWidth, {c.width})
        .set(kImageLength, {2})
        .set(kBitsPerSample, {1})
        .set(kCompression, {1});
    // The value 2 is a marker for this table and never gets into the file. Without the tag the
    // expected pixels are those of WhiteIsZero.
    if (c.photometric != 2) f.set(kPhotometricInterpretation, {c.photometric});
    f.blocks = {c.data};
    Decoded d = run(f);
    ASSERT_EQ("", d.error) << c.name;
    EXPECT_EQ(c.want, d.pixels) << c.name;
    // An absent BitsPerSample means 1 bit.
    f.drop(kBitsPerSample);
    d = run(f);
    ASSERT_EQ("", d.error) << c.name;
    EXPECT_EQ(c.want, d.pixels) << c.name << " without BitsPerSample";
  }
}

// 20 x 20 pixels in 16 x 16 tiles: the surplus columns and rows of the edge
// tiles, filled with junk here, are dropped.
TEST_P(ByteOrderTest, TilesGiveTheSameRasterAsStrips) {
  Bytes image(400);
  // 37 is odd, so any 256 consecutive bytes of this pattern are all different. A tile copied to
  // the wrong column or row therefore changes the raster.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 5);
  for (int bits : {8, 1}) {
    for (std::uint32_t compression : {1u, 5u, 8u}) {
      // A tile row of 16 pixels takes 16 bytes at 8 bits and 2 bytes at 1 bit, while an image row
      // of 20 pixels takes 20 bytes, or 3 with four padding bits. The copying below works in
      // bytes, so it serves both depths.
      const std::size_t rowBytes = bits == 8 ? 16 : 2;
      const std::size_t imageRowBytes = bits == 8 ? 20 : 3;
      Bytes stored(imageRowBytes * 20);
      for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = image[i];
      std::vector<Bytes> tiles;
      // 20 pixels need two tiles of 16 in each direction. The tiles are collected row by row from
      // the top left, the order in which TIFF numbers them.
      for (int ty = 0; ty < 2; ++ty) {
        for (int tx = 0; tx < 2; ++tx) {
          // Starts as a full tile of junk, and the loops then overwrite the part inside the image.
          // In the lower tiles that is 4 rows of 16; in the right-hand ones it is 4 bytes of 16 at
          // 8 bits and 1 byte of 2 at 1 bit.
          Bytes tile(rowBytes * 16, 0xA5);
          for (int r = 0; r < 16 && ty * 16 + r < 20; ++r) {
            for (std::size_t c = 0; c < rowBytes; ++c) {
              const std::size_t col = tx * rowBytes + c;
              if (col < imageRowBytes)
                tile[r * rowBytes + c] = stored[(ty * 16 + r) * imageRowBytes + col];
            }
          }
          // Compresses the whole tile with its junk, since a stored tile has full size even at the
          // edge of the image.
          if (compression == 5) tile = encodeLzw(tile);
          if (compression == 8) tile = encodeDeflate(tile);
          tiles.push_back(tile);
        }
      }
      // The reference: the same pixels as one uncompressed strip, with Compression and
      // RowsPerStrip left to their defaults.
      File strip;
      strip.set(kImageWidth, {20})
          .set(kImageLength, {20})
          .set(kBitsPerSample, {static_cast<std::uint32_t>(bits)});
      strip.set(kPhotometricInterpretation, {1});
      strip.blocks = {stored};
      File tiled;
      tiled.set(kImageWidth, {20})
          .set(kImageLength, {20})
          .set(kBitsPerSample, {static_cast<std::uint32_t>(bits)});
      tiled.set(kCompression, {compression}).set(kPhotometricInterpretation, {1});
      tiled.set(kTileWidth, {16}).set(kTileLength, {16});
      tiled.blocks = tiles;
      // The expected raster comes from the reader too, so this compares two of its paths with each
      // other. What strips decode to is pinned down by the tests with literal pixels above.
      const Decoded want = run(strip);
      const Decoded got = run(tiled);
      ASSERT_EQ("", want.error);
      ASSERT_EQ("", got.error) << bits << " bits, compression " << compression;
      EXPECT_EQ(want.pixels, got.pixels) << bits << " bits, compression " << compression;
    }
  }
}

// Runs each TEST_P twice, and the lambda names the runs, so a failure shows the byte order without
// anyone having to look up a parameter index.
INSTANTIATE_TEST_SUITE_P(BothOrders, ByteOrderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "BigEndian" : "LittleEndian");
                         });

// The reader returns success for a zero width or height after the header checks and before it
// touches a strip. The side that isn't zero is still reported as the file states it, so an image
// of 0 x 2 isn't flattened to 0 x 0.
TEST(TiffReaderTest, EmptyImagesReadNoStrip) {
  struct Case {
    const char* name;
    std::function<void(File&)> change;
    std::int64_t width, height;
  };
  const Case cases[] = {
      {"width 0", [](File& f) { f.set(kImageWidth, {0}); }, 0, 2},
      {"height 0", [](File& f) { f.set(kImageLength, {0}); }, 3, 0},
      {"no ImageWidth", [](File& f) { f.drop(kImageWidth); }, 0, 2},
      {"no ImageLength", [](File& f) { f.drop(kImageLength); }, 3, 0},
      // The strip is never read, so neither its place nor its compression
      // matters.
      {"width 0, strip past the end",
       [](File& f) { f.set(kImageWidth, {0}).set(kStripOffsets, {99999}, kLong); }, 0, 2},
      {"height 0, JPEG", [](File& f) { f.set(kImageLength, {0}).set(kCompression, {7}); }, 3, 0},
  };
  for (const Case& c : cases) {
    File f = sixPixels();
    c.change(f);
    const Decoded d = decodeBytes(f.build());
    ASSERT_EQ("", d.error) << c.name;
    EXPECT_EQ(RasterKind::kGray8, d.kind) << c.name;
    EXPECT_EQ(c.width, d.width) << c.name;
    EXPECT_EQ(c.height, d.height) << c.name;
    EXPECT_TRUE(d.pixels.empty()) << c.name;
  }
}

// Appends a second directory by hand and links it from the first, since nothing in File can
// describe two.
TEST(TiffReaderTest, ReadsTheFirstPageOnly) {
  // A second IFD that would fail every check if it were read.
  TiffBuilder b;
  b.tag(kImageWidth, 3)
      .tag(kImageLength, 2)
      .tag(kBitsPerSample, 8)
      .tag(kPhotometricInterpretation, 1);
  b.strips({kSixPixels});
  Bytes file = b.build();
  // The second directory will be appended at the present end of the file, so the size before the
  // insertion is its offset.
  const std::uint32_t second = static_cast<std::uint32_t>(file.size());
  // Patch the next-IFD offset, the 4 bytes after the last entry.
  const std::uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
  // A directory is a 2-byte entry count, 12 bytes per entry and then the 4-byte offset of the next
  // one. With the directory at 14 and 6 entries, the offset to patch would be at 14 + 2 + 72 = 88.
  const std::size_t nextAt = ifd + 2 + 12 * (file[ifd] | file[ifd + 1] << 8);
  for (int i = 0; i < 4; ++i) file[nextAt + i] = static_cast<std::uint8_t>(second >> (8 * i));
  file.insert(file.end(), {2,    0,    0x03, 0x01, 2, 0, 1, 0, 0, 0, 7, 0, 0, 0,
                           0x02, 0x01, 9,    9,    9, 9, 9, 9, 9, 9, 0, 0, 0, 0});
  const Decoded d = decodeBytes(file);
  ASSERT_EQ("", d.error);
  EXPECT_EQ(kSixPixels, d.pixels);
}

// ---- The acceptance table -------------------------------------------------

struct OutcomeCase {
  const char* name;
  // Applied to a fresh copy of the 3 x 2 gray file, so a case states just what differs from a file
  // that decodes.
  std::function<void(File&)> change;
  std::string want;  // an error message, or the raster kind
};

// Runs each case in both byte orders. Only the header and the entries change with the order,
// because `blocks` are written as they stand: 16-bit samples used in these tables need two equal
// bytes, or the two runs would decode different values.
void expectOutcomes(const std::vector<OutcomeCase>& cases) {
  for (const OutcomeCase& c : cases) {
    File f = sixPixels();
    c.change(f);
    EXPECT_EQ(c.want, outcome(f)) << c.name;
    f.bigEndian = true;
    EXPECT_EQ(c.want, outcome(f)) << c.name << " (big-endian)";
  }
}

// Two refusals are told apart here: "data type" for ASCII and RATIONAL, and "IFD entry datatype"
// for types such as SBYTE, DOUBLE and 0. Both apply just to the tags the reader consults, and they
// apply even where the value itself would go unused.
TEST(TiffReaderTest, FieldTypesAndSizes) {
  expectOutcomes({
      {"ASCII",
       [](File& f) {
         f.set(kImageWidth, {'3', 0}, kAscii);
       },
       kUnsupported + "data type"},
      {"RATIONAL", [](File& f) { f.set(kBitsPerSample, {8}, kRational); },
       kUnsupported + "data type"},
      {"SBYTE", [](File& f) { f.set(kPhotometricInterpretation, {1}, 6); },
       kUnsupported + "IFD entry datatype"},
      {"DOUBLE", [](File& f) { f.set(kPredictor, {1}, 12); }, kUnsupported + "IFD entry datatype"},
      {"type 0", [](File& f) { f.set(kT4Options, {0}, 0); }, kUnsupported + "IFD entry datatype"},
      {"T6Options type checked", [](File& f) { f.set(293, {0}, kAscii); },
       kUnsupported + "data type"},
      {"T4Options value unused", [](File& f) { f.set(kT4Options, {0xFFFF}, kLong); }, "gray8"},
      {"unconsulted ASCII",
       [](File& f) {
         // Five bytes don't fit in the entry's 4-byte slot, so the entry holds an offset instead.
         // The tag is skipped without following it.
         f.set(kSoftware, {'a', 'b', 'c', 'd', 'e'}, kAscii);
       },
       "gray8"},
      // Tags that only other readers consult are skipped here whatever
      // their type.
      {"ASCII SamplesPerPixel",
       [](File& f) {
         f.set(kSamplesPerPixel, {'1', 0}, kAscii);
       },
       "gray8"},
      {"RATIONAL PlanarConfiguration", [](File& f) { f.set(kPlanarConfiguration, {1}, kRational); },
       "gray8"},
      {"FLOAT InkSet", [](File& f) { f.set(kInkSet, {1}, kFloat); }, "gray8"},
      {"ASCII ExtraSamples",
       [](File& f) {
         // ExtraSamples matters to the reader for RGB only, yet its type is checked while the
         // directory is read, before the colour model is known. A gray file is therefore refused
         // for it as well.
         f.set(kExtraSamples, {'2', 0}, kAscii);
       },
       kUnsupported + "data type"},
  });
}

// The reader counts samples by the number of BitsPerSample values, so a list such as {8, 8} is
// what makes a file two-sample here. Cases that are meant to succeed also replace the strip,
// because the larger pixels need more than the original 6 bytes.
TEST(TiffReaderTest, BitsPhotometricAndSamples) {
  expectOutcomes({
      {"0 bits", [](File& f) { f.set(kBitsPerSample, {0}); },
       kInvalid + "BitsPerSample must not be 0"},
      {"no bits values", [](File& f) { f.set(kBitsPerSample, {}); },
       kInvalid + "BitsPerSample must not be 0"},
      {"4 bits", [](File& f) { f.set(kBitsPerSample, {4}); }, kUnsupported + "BitsPerSample of 4"},
      {"32 bits", [](File& f) { f.set(kBitsPerSample, {32}); },
       kUnsupported + "BitsPerSample of 32"},
      {"16-bit gray",
       [](File& f) {
         f.set(kBitsPerSample, {16});
         // 3 x 2 pixels of 2 bytes each. The samples of a 16-bit gray file are decoded and counted
         // but not kept, so their values don't matter.
         f.blocks = {Bytes(12, 1)};
       },
       "gray16"},
      {"16-bit WhiteIsZero",
       [](File& f) {
         f.set(kBitsPerSample, {16}).set(kPhotometricInterpretation, {0});
         f.blocks = {Bytes(12, 1)};
       },
       "gray16"},
      {"Transparency mask", [](File& f) { f.set(kPhotometricInterpretation, {4}); },
       kUnsupported + "color model"},
      {"Separated", [](File& f) { f.set(kPhotometricInterpretation, {5}); },
       kUnsupported + "color model"},
      {"YCbCr", [](File& f) { f.set(kPhotometricInterpretation, {6}); },
       kUnsupported + "color model"},
      {"CIELab", [](File& f) { f.set(kPhotometricInterpretation, {8}); },
       kUnsupported + "color model"},
      {"gray with alpha",
       [](File& f) {
         f.set(kBitsPerSample, {8, 8}).set(kExtraSamples, {2});
       },
       kUnsupported + "extra samples"},
      {"RGB",
       [](File& f) {
         f.set(kBitsPerSample, {8, 8, 8}).set(kPhotometricInterpretation, {2});
         f.blocks = {Bytes(18, 1)};
       },
       "rgb8"},
      {"RGB with associated alpha",
       [](File& f) {
         f.set(kBitsPerSample, {8, 8, 8, 8})
             .set(kPhotometricInterpretation, {2})
             .set(kExtraSamples, {1});
         f.blocks = {Bytes(24, 1)};
       },
       "rgb8"},
      {"RGB with unassociated alpha",
       [](File& f) {
         f.set(kBitsPerSample, {16, 16, 16, 16})
             .set(kPhotometricInterpretation, {2})
             .set(kExtraSamples, {2});
         // 6 pixels of 4 samples of 2 bytes make 48 bytes; one byte fewer would end in "not enough
         // pixel data".
         f.blocks = {Bytes(48, 1)};
       },
       "rgb16"},
      {"RGB 16",
       [](File& f) {
         f.set(kBitsPerSample, {16, 16, 16}).set(kPhotometricInterpretation, {2});
         f.blocks = {Bytes(36, 1)};
       },
       "rgb16"},
      {"RGB with 4 samples, no ExtraSamples",
       [](File& f) {
         // Four samples are accepted just when ExtraSamples says that the fourth is alpha, with
         // value 1 or 2. An absent tag and a value of 0 both fail that test.
         f.set(kBitsPerSample, {8, 8, 8, 8}).set(kPhotometricInterpretation, {2});
       },
       kInvalid + "wrong number of samples for RGB"},
      {"RGB with 4 samples, ExtraSamples 0",
       [](File& f) {
         f.set(kBitsPerSample, {8, 8, 8, 8})
             .set(kPhotometricInterpretation, {2})
             .set(kExtraSamples, {0});
       },
       kInvalid + "wrong number of samples for RGB"},
      {"RGB with 2 samples",
       [](File& f) {
         f.set(kBitsPerSample, {8, 8}).set(kPhotometricInterpretation, {2});
       },
       kInvalid + "wrong number of samples for RGB"},
      {"RGB with 5 samples",
       [](File& f) {
         // An alpha value in ExtraSamples doesn't excuse a fifth sample: the count has to be 3, or
         // 4 with alpha.
         f.set(kBitsPerSample, {8, 8, 8, 8, 8})
             .set(kPhotometricInterpretation, {2})
             .set(kExtraSamples, {2});
       },
       kInvalid + "wrong number of samples for RGB"},
      {"RGB 16 with an 8",
       [](File& f) {
         // The first value picks the depth that the others must match: 16 here, so the 8 is the
         // odd one out. In the next case the first value is 8 and the 16 is blamed, hence the
         // different message.
         f.set(kBitsPerSample, {16, 8, 16}).set(kPhotometricInterpretation, {2});
       },
       kInvalid + "wrong number of samples for 16bit RGB"},
      {"RGB 8 with a 16",
       [](File& f) {
         f.set(kBitsPerSample, {8, 8, 16}).set(kPhotometricInterpretation, {2});
       },
       kInvalid + "wrong number of samples for 8bit RGB"},
      {"RGB 1 bit",
       [](File& f) {
         // Anything but 16 in the first place is measured against 8, so RGB of 1 bit is reported
         // as a fault of 8-bit RGB.
         f.set(kBitsPerSample, {1, 1, 1}).set(kPhotometricInterpretation, {2});
       },
       kInvalid + "wrong number of samples for 8bit RGB"},
      {"Palette",
       [](File& f) {
         // 768 values are 256 colours, three values each. The strip is filled with 255, the
         // highest index such a map allows.
         f.set(kPhotometricInterpretation, {3}).set(kColorMap, std::vector<std::uint32_t>(768, 0));
         f.blocks = {Bytes(6, 255)};
       },
       "paletted"},
      {"Palette 1 bit",
       [](File& f) {
         // Six values make two colours, so the indices 0 and 1 are both valid. 0xE0 holds 1, 1, 1
         // in its first three bits and 0xA0 holds 1, 0, 1.
         f.set(kPhotometricInterpretation, {3})
             .set(kBitsPerSample, {1})
             .set(kColorMap, {0, 0, 0, 0, 0, 0});
         f.blocks = {Bytes{0xE0, 0xA0}};
       },
       "paletted"},
      {"Palette 16 bits",
       [](File& f) {
         f.set(kPhotometricInterpretation, {3})
             .set(kBitsPerSample, {16})
             .set(kColorMap, std::vector<std::uint32_t>(768, 0));
         f.blocks = {Bytes(12, 0)};
       },
       "paletted"},
      {"Palette with 2 samples",
       [](File& f) {
         f.set(kPhotometricInterpretation, {3})
             .set(kBitsPerSample, {8, 8})
             .set(kColorMap, {0, 0, 0});
       },
       kUnsupported + "extra samples"},
  });
}

// Both tags are checked as their entries are read, before anything is known of the colour model. A
// ColorMap length has to be a multiple of 3 from 3 to 768: 4 isn't a multiple, 0 is empty, and 771
// would be 257 colours.
TEST(TiffReaderTest, SampleFormatAndColorMap) {
  expectOutcomes({
      {"float samples", [](File& f) { f.set(kSampleFormat, {3}); }, kUnsupported + "sample format"},
      {"signed samples", [](File& f) { f.set(kSampleFormat, {2}); },
       kUnsupported + "sample format"},
      {"one value not 1",
       [](File& f) {
         // The number of values isn't compared with the number of samples, but each one is looked
         // at, so the third value spoils a file whose first two are fine.
         f.set(kSampleFormat, {1, 1, 2});
       },
       kUnsupported + "sample format"},
      {"ColorMap of 4 values",
       [](File& f) {
         f.set(kColorMap, {0, 0, 0, 0});
       },
       kInvalid + "bad ColorMap length"},
      {"ColorMap of 0 values", [](File& f) { f.set(kColorMap, {}); },
       kInvalid + "bad ColorMap length"},
      {"ColorMap of 257 colours",
       [](File& f) { f.set(kColorMap, std::vector<std::uint32_t>(771, 0)); },
       kInvalid + "bad ColorMap length"},
      // A ColorMap is checked whatever the colour model.
      {"ColorMap of 1 colour on gray",
       [](File& f) {
         f.set(kColorMap, {0, 0, 0});
       },
       "gray8"},
  });
}

// The reader asks for at least as many offsets and byte counts as the image has blocks, and
// ignores a surplus. Where a case sets the offsets itself, 8 is the place of the first block,
// right behind the header.
TEST(TiffReaderTest, StripsAndTiles) {
  expectOutcomes({
      {"fewer offsets than strips",
       [](File& f) {
         // Two rows at one row per strip need two strips, so a single offset is one too few
         // although both byte counts are there. The next case turns this round.
         f.set(kRowsPerStrip, {1})
             .set(kStripOffsets, {8}, kLong)
             .set(kStripByteCounts, {3, 3}, kLong);
       },
       kInvalid + "inconsistent header"},
      {"fewer byte counts than strips",
       [](File& f) {
         f.set(kRowsPerStrip, {1})
             .set(kStripOffsets, {8, 11}, kLong)
             .set(kStripByteCounts, {3}, kLong);
       },
       kInvalid + "inconsistent header"},
      {"no offsets", [](File& f) { f.set(kStripOffsets, {}, kLong); },
       kInvalid + "inconsistent header"},
      {"more offsets than strips",
       [](File& f) {
         f.set(kStripOffsets, {8, 0, 0}, kLong).set(kStripByteCounts, {6, 0, 0}, kLong);
       },
       "gray8"},
      {"tile width 4", [](File& f) { f.set(kTileWidth, {4}).set(kTileLength, {16}); },
       kInvalid + "tile size is too small"},
      {"tile length 7", [](File& f) { f.set(kTileWidth, {16}).set(kTileLength, {7}); },
       kInvalid + "tile size is too small"},
      {"no tile length", [](File& f) { f.set(kTileWidth, {16}); },
       kInvalid + "tile size is too small"},
      {"tiles without tile offsets",
       [](File& f) { f.set(kTileWidth, {16}).set(kTileLength, {16}).set(kTileOffsets, {}, kLong); },
       kInvalid + "inconsistent header"},
      {"TileLength without TileWidth is stripped", [](File& f) { f.set(kTileLength, {4}); },
       "gray8"},
  });
}

// A compression is refused when the first block is decoded, not during the header checks, so these
// files are sound in everything else.
TEST(TiffReaderTest, CompressionAndPredictor) {
  expectOutcomes({
      {"CCITT RLE", [](File& f) { f.set(kCompression, {2}); },
       kUnsupported + "compression value 2"},
      {"old JPEG", [](File& f) { f.set(kCompression, {6}); }, kUnsupported + "compression value 6"},
      {"JPEG", [](File& f) { f.set(kCompression, {7}); }, kUnsupported + "compression value 7"},
      {"LZMA", [](File& f) { f.set(kCompression, {34925}); },
       kUnsupported + "compression value 34925"},
      {"predictor on 1-bit data",
       [](File& f) {
         // One byte per row is all that 3 pixels of 1 bit need. The strip is complete, which
         // leaves the predictor as the sole reason for the refusal.
         f.set(kBitsPerSample, {1}).set(kPredictor, {2});
         f.blocks = {Bytes{0, 0}};
       },
       kUnsupported + "horizontal predictor with 1 BitsPerSample"},
      {"predictor on 16-bit gray",
       [](File& f) {
         // 16-bit gray pixels are counted and then dropped, so the reader has no sums to undo and
         // accepts the predictor without applying it.
         f.set(kBitsPerSample, {16}).set(kPredictor, {2});
         f.blocks = {Bytes(12, 3)};
       },
       "gray16"},
  });
}

// Separates data that ends early but cleanly ("not enough pixel data") from a damaged or
// unfinished stream (the codec's own message) and from a strip that isn't inside the file ("EOF"
// for uncompressed data).
TEST(TiffReaderTest, PixelData) {
  expectOutcomes({
      {"one byte short", [](File& f) { f.blocks[0].pop_back(); },
       kInvalid + "not enough pixel data"},
      {"empty strip", [](File& f) { f.blocks[0].clear(); }, kInvalid + "not enough pixel data"},
      {"LZW one byte short",
       [](File& f) {
         f.set(kCompression, {5});
         f.blocks = {encodeLzw(Bytes(5, 1))};
       },
       kInvalid + "not enough pixel data"},
      {"PackBits short",
       [](File& f) {
         f.set(kCompression, {32773});
         // In PackBits a control byte of 1 means that the next 2 bytes are literals. The stream is
         // well formed but gives 2 of the 6 pixels.
         f.blocks = {Bytes{1, 2, 3}};
       },
       kInvalid + "not enough pixel data"},
      {"damaged LZW",
       [](File& f) {
         f.set(kCompression, {5});
         f.blocks = {Bytes{0x80, 0x7F, 0xFF, 0xFF}};
       },
       "lzw: invalid code"},
      {"LZW without its end code",
       [](File& f) {
         f.set(kCompression, {5});
         // Leaves out the end code that closes an LZW stream. All six pixels were encoded, and the
         // file is still expected to fail.
         f.blocks = {encodeLzw(kSixPixels, false)};
       },
       "unexpected EOF"},
      {"damaged Deflate",
       [](File& f) {
         f.set(kCompression, {8});
         f.blocks = {Bytes{0x12, 0x34, 0x56}};
       },
       "zlib: invalid header"},
      {"strip past the end of the file", [](File& f) { f.set(kStripOffsets, {1000}, kLong); },
       "EOF"},
      {"strip runs past the end of the file",
       [](File& f) { f.set(kStripByteCounts, {5000}, kLong); }, "EOF"},
      {"Deflate strip runs past the end",
       [](File& f) {
         // The byte count is far too large, but the Deflate stream itself says where it ends, so
         // the file is accepted. The uncompressed case above, with the same count, is refused.
         f.set(kCompression, {8}).set(kStripByteCounts, {5000}, kLong);
         f.blocks = {encodeDeflate(kSixPixels)};
       },
       "gray8"},
      {"LZW strip wholly past the end",
       [](File& f) {
         // With no compressed data to be had at all, the codec sees a stream that stops before it
         // begins, hence "unexpected EOF" rather than the "EOF" of an uncompressed strip.
         f.set(kCompression, {5}).set(kStripOffsets, {100000}, kLong);
         f.blocks = {encodeLzw(kSixPixels)};
       },
       "unexpected EOF"},
      {"palette index beyond the ColorMap",
       [](File& f) {
         // A map of 40 colours allows the indices 0 to 39. The strip holds 39 and then 40, so the
         // limit is tested on both sides.
         f.set(kPhotometricInterpretation, {3})
             .set(kColorMap, std::vector<std::uint32_t>(3 * 40, 0));
         f.blocks = {Bytes{0, 1, 39, 40, 0, 0}};
       },
       kInvalid + "invalid color index"},
      {"palette without ColorMap", [](File& f) { f.set(kPhotometricInterpretation, {3}); },
       kInvalid + "invalid color index"},
      {"1-bit palette of one colour",
       [](File& f) {
         // One colour allows index 0 alone. In 0x20 the third bit is set, which makes the last
         // pixel of the second row index 1.
         f.set(kPhotometricInterpretation, {3}).set(kBitsPerSample, {1}).set(kColorMap, {0, 0, 0});
         f.blocks = {Bytes{0x00, 0x20}};
       },
       kInvalid + "invalid color index"},
      {"1-bit palette, index only in the padding",
       [](File& f) {
         f.set(kPhotometricInterpretation, {3}).set(kBitsPerSample, {1}).set(kColorMap, {0, 0, 0});
         // 0x1F has its first three bits clear and the other five set. Those five lie beyond the 3
         // columns of the image, so the index check has to stop at the image's width, not at the
         // end of the byte.
         f.blocks = {Bytes{0x1F, 0x1F}};
       },
       "paletted"},
      {"palette index after the predictor",
       [](File& f) {
         f.set(kPhotometricInterpretation, {3})
             .set(kColorMap, std::vector<std::uint32_t>(3 * 16, 0));
         f.set(kPredictor, {2});
         // Every stored byte is below 16, the size of the map. Only after the sums are taken does
         // the third pixel become 16, so the check must follow the predictor.
         f.blocks = {Bytes{5, 5, 6, 0, 0, 0}};  // 5, 10, 16
       },
       kInvalid + "invalid color index"},
      {"RGB with damaged data",
       [](File& f) {
         // RGB pixels aren't kept, but the strip still goes through the codec, so damage in it is
         // found all the same.
         f.set(kBitsPerSample, {8, 8, 8})
             .set(kPhotometricInterpretation, {2})
             .set(kCompression, {5});
         f.blocks = {Bytes{0x80, 0x7F, 0xFF, 0xFF}};
       },
       "lzw: invalid code"},
      {"RGB 16 short",
       [](File& f) {
         f.set(kBitsPerSample, {16, 16, 16}).set(kPhotometricInterpretation, {2});
         f.blocks = {Bytes(35, 1)};
       },
       kInvalid + "not enough pixel data"},
  });
}

TEST(TiffReaderTest, SixteenBitPaletteIndexUsesTheFileByteOrder) {
  for (bool big : {false, true}) {
    File f = sixPixels();
    f.bigEndian = big;
    f.set(kPhotometricInterpretation, {3})
        .set(kBitsPerSample, {16})
        .set(kColorMap, std::vector<std::uint32_t>(768, 0));
    f.blocks = {Bytes(12, 0)};
    // Index 256: 00 01 little-endian, 01 00 big-endian.
    f.blocks[0][4] = big ? 1 : 0;
    f.blocks[0][5] = big ? 0 : 1;
    EXPECT_EQ(kInvalid + "invalid color index", outcome(f)) << big;
    // Swapping the two bytes turns index 256, one past the map, into index 1. A reader that
    // assumed one fixed byte order would get both answers wrong for files of the other.
    std::swap(f.blocks[0][4], f.blocks[0][5]);  // index 1
    EXPECT_EQ("paletted", outcome(f)) << big;
  }
}

// A 256-colour palette of 16-bit indices: only the sums of the predictor's
// differences, carried across the bytes of each sample in the file's byte
// order, tell valid indices from invalid ones.
TEST(TiffReaderTest, SixteenBitPredictorCarriesAcrossTheBytesOfASample) {
  struct Case {
    const char* name;
    // As 16-bit numbers in row order, three to a row; the sums begin again with the fourth value.
    std::vector<std::uint16_t> differences;  // 3 x 2 samples
    std::string want;
  };
  // Without a carry between the bytes, both answers would flip. 0x00FF + 0xFF01 would give 0xFF00
  // instead of 0, refusing a good file, and 0x0080 + 0x0080 would give 0 instead of 0x0100,
  // accepting a bad one.
  const Case cases[] = {
      // 0x00FF, 0x0000, 0x0001 / 0x0010, 0x0020, 0x00FF
      {"sums below 256", {0x00FF, 0xFF01, 0x0001, 0x0010, 0x0010, 0x00DF}, "paletted"},
      // 0x0080, 0x0100: the carry makes index 256
      {"a carry past 255",
       {0x0001, 0x0002, 0x0003, 0x0080, 0x0080, 0x0000},
       kInvalid + "invalid color index"},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      File f = sixPixels();
      f.bigEndian = big;
      f.set(kPhotometricInterpretation, {3}).set(kBitsPerSample, {16}).set(kPredictor, {2});
      f.set(kColorMap, std::vector<std::uint32_t>(768, 0));
      Bytes strip;
      for (std::uint16_t d : c.differences) {
        // The bytes are put in order by hand, because the builder copies a strip as it is and
        // swaps nothing inside it.
        const auto hi = static_cast<std::uint8_t>(d >> 8);
        const auto lo = static_cast<std::uint8_t>(d);
        strip.push_back(big ? hi : lo);
        strip.push_back(big ? lo : hi);
      }
      f.blocks = {strip};
      EXPECT_EQ(c.want, outcome(f)) << c.name << " " << big;
    }
  }
}

// ---- Header, IFD and the order of the checks ------------------------------

TEST(TiffReaderTest, HeaderAndIfd) {
  // The cases that damage a real file start from this one, which is little-endian. The short
  // literal files show that a source of fewer than 8 bytes ends in "unexpected EOF" whatever its
  // first bytes are; the signature is judged only when the whole header is there.
  const Bytes good = sixPixels().build();
  struct Case {
    const char* name;
    Bytes file;
    std::string want;
  };
  Bytes cutIfd = good;
  // The directory closes the file, so losing ten bytes costs it the 4-byte link to the next
  // directory and the second half of its last entry.
  cutIfd.erase(cutIfd.end() - 10, cutIfd.end());
  Bytes ifdPast = good;
  // Bytes 4 to 7 of the header hold the directory's offset, low byte first. Setting the lower two
  // to 0xFF gives at least 65535, far beyond this small file.
  ifdPast[4] = 0xFF;
  ifdPast[5] = 0xFF;
  Bytes ifdAtEnd = good;
  const auto end = static_cast<std::uint32_t>(good.size());
  // Points the directory at the exact end of the file, where not even its 2-byte entry count can
  // be read.
  for (int i = 0; i < 4; ++i) ifdAtEnd[4 + i] = static_cast<std::uint8_t>(end >> (8 * i));
  const Case cases[] = {
      {"empty file", {}, "unexpected EOF"},
      {"7 bytes", {'I', 'I', 42, 0, 8, 0, 0}, "unexpected EOF"},
      {"7 bytes of PNG", {0x89, 'P', 'N', 'G', 13, 10, 26}, "unexpected EOF"},
      {"PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}, kInvalid + "malformed header"},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, kInvalid + "malformed header"},
      {"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0}, kInvalid + "malformed header"},
      {"mixed byte order", {'I', 'I', 0, 42, 8, 0, 0, 0}, kInvalid + "malformed header"},
      {"IFD past the end", ifdPast, "EOF"},
      // Found by the fuzzer: an empty entry list is read as zero bytes.
      {"IFD with no entries",
       {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0},
       kInvalid + "inconsistent header"},
      {"IFD count at the very end", ifdAtEnd, "EOF"},
      {"IFD cut short", cutIfd, "EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, decodeBytes(c.file).error) << c.name;
}

// Entries are written here in the order of the calls, which File can't do. As the reader judges
// entries one after another, each case that fails shows the first fault met in file order, not the
// gravest.
TEST(TiffReaderTest, TagOrderAndValuePlacement) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> build;
    std::string want;
  };
  // Four valid entries in ascending order and no strips. A case built on this alone would end in
  // "inconsistent header", so the other messages expected below show that their fault was found
  // earlier, while the directory was read.
  const auto base = [](TiffBuilder& b) {
    b.tag(kImageWidth, 3)
        .tag(kImageLength, 2)
        .tag(kBitsPerSample, 8)
        .tag(kPhotometricInterpretation, 1);
  };
  const Case cases[] = {
      {"two entries swapped",
       [](TiffBuilder& b) { b.tag(kImageLength, 2).tag(kImageWidth, 3).tag(kBitsPerSample, 8); },
       kInvalid + "tags are not sorted in ascending order"},
      {"the same tag twice",
       [&](TiffBuilder& b) {
         // A tag has to be greater than the one before it, so an equal one breaks the order too.
         base(b);
         b.tag(kPhotometricInterpretation, 1);
       },
       kInvalid + "tags are not sorted in ascending order"},
      {"unconsulted tags out of order",
       [&](TiffBuilder& b) {
         base(b);
         b.tag(kSoftware, kAscii, {'a', 0}).tag(kOrientation, 1);
       },
       kInvalid + "tags are not sorted in ascending order"},
      // The entry's own checks come before its place in the order.
      {"out of order and ASCII",
       [](TiffBuilder& b) {
         b.tag(kImageLength, 2).tag(kImageWidth, kAscii, {'3', 0});
       },
       kUnsupported + "data type"},
      {"out of order, then a bad type later",
       [](TiffBuilder& b) {
         // The second entry is out of order and the third has a bad type. The order is reported
         // because the second entry is finished before the third is looked at.
         b.tag(kImageLength, 2).tag(kImageWidth, 3).tag(kBitsPerSample, kAscii, {'8'});
       },
       kInvalid + "tags are not sorted in ascending order"},
      {"out of order and a bad ColorMap",
       [&](TiffBuilder& b) {
         // Predictor has a lower tag number than ColorMap and so is misplaced behind it, but the
         // ColorMap entry comes first in the file and its length is refused first.
         base(b);
         b.tag(kColorMap, kShort, {1, 2});
         b.tag(kPredictor, 1);
       },
       kInvalid + "bad ColorMap length"},
      {"value 2^31 bytes",
       [&](TiffBuilder& b) {
         base(b);
         // rawTag states a count and an offset without supplying any values. 0x20000000 LONGs of 4
         // bytes are exactly 2^31 bytes, the smallest size refused as too large here.
         b.rawTag(kStripOffsets, kLong, 0x20000000, 8);
       },
       kInvalid + "IFD data too large"},
      {"value just under 2^31 bytes, past the end",
       [&](TiffBuilder& b) {
         base(b);
         // 0x3FFFFFFF SHORTs are 2^31 - 2 bytes, which passes the size limit. The file doesn't
         // contain them, so the answer becomes "EOF".
         b.rawTag(kStripOffsets, kShort, 0x3FFFFFFF, 8);
       },
       "EOF"},
      {"huge count with an unsupported type",
       [&](TiffBuilder& b) {
         base(b);
         b.rawTag(kStripOffsets, kRational, 0x40000000, 8);
       },
       kUnsupported + "data type"},
      {"value offset past the end",
       [&](TiffBuilder& b) {
         base(b);
         // Two LONGs take 8 bytes and can't sit in the entry's own 4-byte slot, so the last
         // argument is used as an offset.
         b.rawTag(kStripOffsets, kLong, 2, 0x7FFFFFF0);
       },
       "EOF"},
      {"unconsulted value past the end",
       [&](TiffBuilder& b) {
         base(b);
         // Real strips are added because these files are meant to decode: neither the far offset
         // nor the size of a skipped tag may matter.
         b.strips({kSixPixels});
         b.rawTag(kSoftware, kAscii, 1000000, 0x7FFFFFF0);
       },
       "gray8"},
      {"unconsulted tag of unknown type",
       [&](TiffBuilder& b) {
         base(b);
         b.strips({kSixPixels});
         b.rawTag(kSoftware, 99, 0xFFFFFFFF, 0);
       },
       "gray8"},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      TiffBuilder b(big);
      c.build(b);
      const Decoded d = decodeBytes(b.build());
      EXPECT_EQ(c.want, d.error.empty() ? kindName(d.kind) : d.error) << c.name << " " << big;
    }
  }
}

// Each pair of faults shows which check comes first.
TEST(TiffReaderTest, OrderOfChecks) {
  expectOutcomes({
      {"bits 4 and Separated",
       [](File& f) { f.set(kBitsPerSample, {4}).set(kPhotometricInterpretation, {5}); },
       kUnsupported + "BitsPerSample of 4"},
      {"bits 0 and a short tile", [](File& f) { f.set(kBitsPerSample, {0}).set(kTileWidth, {2}); },
       kInvalid + "BitsPerSample must not be 0"},
      {"Separated with 2 samples",
       [](File& f) {
         // The colour model is judged before the number of samples, otherwise this would read
         // "extra samples".
         f.set(kBitsPerSample, {8, 8}).set(kPhotometricInterpretation, {5});
       },
       kUnsupported + "color model"},
      {"RGB: depths before the count",
       [](File& f) {
         // The depths are compared before the samples are counted. This file has both a 16 among
         // 8s and two samples instead of three, and the depth is what gets reported.
         f.set(kBitsPerSample, {8, 16}).set(kPhotometricInterpretation, {2});
       },
       kInvalid + "wrong number of samples for 8bit RGB"},
      {"extra samples and a short tile",
       [](File& f) {
         f.set(kBitsPerSample, {8, 8}).set(kTileWidth, {4}).set(kTileLength, {4});
       },
       kUnsupported + "extra samples"},
      {"short tile and no offsets", [](File& f) { f.set(kTileWidth, {4}).set(kTileLength, {16}); },
       kInvalid + "tile size is too small"},
      {"no offsets and JPEG",
       [](File& f) { f.set(kCompression, {7}).set(kStripOffsets, {}, kLong); },
       kInvalid + "inconsistent header"},
      {"JPEG and strip past the end",
       [](File& f) { f.set(kCompression, {7}).set(kStripOffsets, {99999}, kLong); },
       kUnsupported + "compression value 7"},
      {"1-bit predictor after damaged data",
       [](File& f) {
         // The refusal of a predictor on 1-bit data comes after the strip has been decoded, so the
         // codec's error wins. The next case shows that it still comes ahead of the length check.
         f.set(kBitsPerSample, {1}).set(kPredictor, {2}).set(kCompression, {5});
         f.blocks = {Bytes{0x80, 0x7F, 0xFF, 0xFF}};
       },
       "lzw: invalid code"},
      {"1-bit predictor before a short strip",
       [](File& f) {
         f.set(kBitsPerSample, {1}).set(kPredictor, {2});
         f.blocks = {Bytes{}};
       },
       kUnsupported + "horizontal predictor with 1 BitsPerSample"},
      {"bad index in strip 1, damage in strip 2",
       [](File& f) {
         // Strips are decoded and checked one at a time. Index 1 in the first strip, with a map of
         // one colour, ends the work before the damaged second strip is read.
         f.set(kPhotometricInterpretation, {3}).set(kColorMap, {0, 0, 0}).set(kRowsPerStrip, {1});
         f.set(kCompression, {5});
         f.blocks = {encodeLzw(Bytes{0, 0, 1}), Bytes{0x80, 0x7F, 0xFF, 0xFF}};
       },
       kInvalid + "invalid color index"},
      {"short strip 1, damage in strip 2",
       [](File& f) {
         f.set(kRowsPerStrip, {1}).set(kCompression, {5});
         f.blocks = {encodeLzw(Bytes{0, 0}), Bytes{0x80, 0x7F, 0xFF, 0xFF}};
       },
       kInvalid + "not enough pixel data"},
      {"damaged data after enough pixels",
       [](File& f) {
         f.set(kCompression, {32773});
         // The control byte 5 is followed by 6 literals, which is the whole image. The 9 after
         // them announces 10 more bytes that aren't there, and the file is expected to fail
         // despite its complete pixels.
         f.blocks = {Bytes{5, 1, 2, 3, 4, 5, 6, 9}};
       },
       "unexpected EOF"},
  });
}

// ---- Rasters read whole ----------------------------------------------------

// 5 x 7 pixels, strips of `rowsPerStrip` rows placed by `place`, which
// adds their blocks to the builder and returns their offsets in strip order.
Bytes placeStrips(
    const Bytes& stored, std::uint32_t rowsPerStrip, std::uint32_t photometric,
    std::uint32_t predictor,
    const std::function<std::vector<std::uint32_t>(TiffBuilder&, const std::vector<Bytes>&)>&
        place) {
  std::vector<Bytes> strips;
  // A row is 5 bytes. With 3 rows a strip, the 35 bytes split into 15, 15 and 5; the minimum keeps
  // the last strip inside the data.
  for (std::size_t at = 0; at < stored.size(); at += 5 * rowsPerStrip) {
    const std::size_t end = std::min(stored.size(), at + 5 * rowsPerStrip);
    strips.emplace_back(stored.begin() + static_cast<std::ptrdiff_t>(at),
                        stored.begin() + static_cast<std::ptrdiff_t>(end));
  }
  TiffBuilder b;
  const std::vector<std::uint32_t> offsets = place(b, strips);
  std::vector<std::uint32_t> counts;
  // The counts are those of the strips themselves. A byte that `place` adds behind a strip is
  // therefore not in its byte count and shows only in the offsets.
  for (const Bytes& strip : strips) counts.push_back(static_cast<std::uint32_t>(strip.size()));
  b.tag(kImageWidth, 5).tag(kImageLength, 7).tag(kBitsPerSample, 8).tag(kCompression, 1);
  b.tag(kPhotometricInterpretation, photometric).tag(kStripOffsets, kLong, offsets);
  b.tag(kRowsPerStrip, rowsPerStrip).tag(kStripByteCounts, kLong, counts);
  b.tag(kPredictor, predictor);
  return b.build();
}

// Checks the number of reads as well as the pixels, because both routes through the reader give
// the same raster and the count is what tells them apart.
TEST(TiffReaderTest, StripsBackToBackAreReadInOneRequest) {
  Bytes image(35);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 29 + 3);
  Bytes inverted = image;
  for (std::uint8_t& v : inverted) v = static_cast<std::uint8_t>(255 - v);
  Bytes differences = image;
  // Builds what a predictor-2 file stores: the first pixel of each row as it is, the others as the
  // difference from their left neighbour modulo 256. The right-hand side reads from `image`, so
  // values already replaced don't enter into it.
  for (std::size_t i = differences.size(); i-- > 0;) {
    if (i % 5 != 0) differences[i] = static_cast<std::uint8_t>(image[i] - image[i - 1]);
  }
  using Strips = std::vector<Bytes>;
  const auto inOrder = [](TiffBuilder& b, const Strips& strips) {
    std::vector<std::uint32_t> offsets;
    for (const Bytes& s : strips) offsets.push_back(b.block(s));
    return offsets;
  };
  // One stray byte behind each strip. The offsets stay correct, so the strips decode, but reading
  // the span in one go would mix the stray bytes into the raster.
  const auto withGaps = [](TiffBuilder& b, const Strips& strips) {
    std::vector<std::uint32_t> offsets;
    for (const Bytes& s : strips) {
      offsets.push_back(b.block(s));
      b.block({0xEE});
    }
    return offsets;
  };
  // Writes the last strip first while keeping the offsets in strip order, so each strip starts
  // before its predecessor in the file.
  const auto reversed = [](TiffBuilder& b, const Strips& strips) {
    std::vector<std::uint32_t> offsets(strips.size());
    for (std::size_t i = strips.size(); i-- > 0;) offsets[i] = b.block(strips[i]);
    return offsets;
  };
  // With 3 rows a strip, the second strip starts 16 bytes after the first instead of 15. A single
  // gap of one byte has to be enough to rule out the single read.
  const auto longFirst = [](TiffBuilder& b, const Strips& strips) {
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < strips.size(); ++i) {
      Bytes s = strips[i];
      if (i == 0) s.push_back(0xEE);
      offsets.push_back(b.block(s));
    }
    return offsets;
  };
  struct Case {
    const char* name;
    std::uint32_t rowsPerStrip, photometric, predictor;
    std::function<std::vector<std::uint32_t>(TiffBuilder&, const Strips&)> place;
    // What the file holds. It differs for WhiteIsZero and the predictor, so that all the cases
    // decode to the same `image`.
    Bytes stored;
    // Whether the raster is to arrive in one read. The last two cases have strips back to back but
    // false here, because their bytes need work before they are pixels.
    bool whole;
  };
  const Case cases[] = {
      {"one strip", 7, 1, 1, inOrder, image, true},
      {"a row a strip", 1, 1, 1, inOrder, image, true},
      {"three rows a strip, the last one short", 3, 1, 1, inOrder, image, true},
      {"gaps between strips", 3, 1, 1, withGaps, image, false},
      {"strips in reverse order", 2, 1, 1, reversed, image, false},
      {"a byte between the first strip's rows and the second", 3, 1, 1, longFirst, image, false},
      {"WhiteIsZero", 3, 0, 1, inOrder, inverted, false},
      {"predictor", 3, 1, 2, inOrder, differences, false},
  };
  for (const Case& c : cases) {
    const Bytes file = placeStrips(c.stored, c.rowsPerStrip, c.photometric, c.predictor, c.place);
    // The reads of the header and the directory, counted by stopping there.
    MemorySource headerOnly(file);
    Image stopped;
    // The hook's error ends decoding before any strip is read, so this source has counted the
    // header and directory reads alone. Subtracting them below makes the expected number
    // independent of how the directory is read.
    ASSERT_EQ("stop", decode(headerOnly, &stopped, [](const ImageInfo&) {
                        return Error::failure("stop");
                      }).message());
    // Rounds 7 rows up to whole strips: 3 rows a strip give 3 strips, 2 rows give 4.
    const int strips =
        (7 + static_cast<int>(c.rowsPerStrip) - 1) / static_cast<int>(c.rowsPerStrip);

    // Held by pointer so that it can be destroyed while `raster` is still in use.
    auto source = std::make_unique<MemorySource>(file);
    Image raster;
    const Error err = decode(*source, &raster);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    EXPECT_EQ(c.whole ? 1 : strips, source->reads() - headerOnly.reads()) << c.name;
    // The raster is the image's own.
    source.reset();
    EXPECT_EQ(image, Bytes(raster.pixels.data(), raster.pixels.data() + raster.pixels.size()))
        << c.name;
  }
}

// ---- The hook before pixels ----------------------------------------------

TEST(TiffReaderTest, BeforePixelsSeesTheCheckedImage) {
  struct Case {
    const char* name;
    std::function<void(File&)> change;
    RasterKind kind;
    std::uint64_t width, height;
  };
  const Case cases[] = {
      {"gray", [](File&) {}, RasterKind::kGray8, 3, 2},
      {"16-bit gray",
       [](File& f) {
         f.set(kBitsPerSample, {16});
         f.blocks = {Bytes(12, 1)};
       },
       RasterKind::kGray16, 3, 2},
      {"RGB",
       [](File& f) {
         f.set(kBitsPerSample, {8, 8, 8}).set(kPhotometricInterpretation, {2});
         f.blocks = {Bytes(18, 1)};
       },
       RasterKind::kRgb8, 3, 2},
      {"empty", [](File& f) { f.set(kImageLength, {0}); }, RasterKind::kGray8, 3, 0},
  };
  for (const Case& c : cases) {
    File f = sixPixels();
    c.change(f);
    MemorySource source(f.build());
    // Collects the calls instead of remembering the last one, so a hook called twice would be
    // noticed. The empty image is included because the hook runs before the early return for a
    // zero width or height.
    std::vector<ImageInfo> seen;
    Image image;
    const Error err = decode(source, &image, [&](const ImageInfo& info) {
      seen.push_back(info);
      return Error();
    });
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    ASSERT_EQ(1u, seen.size()) << c.name;
    EXPECT_EQ(c.kind, seen[0].kind) << c.name;
    EXPECT_EQ(c.width, seen[0].width) << c.name;
    EXPECT_EQ(c.height, seen[0].height) << c.name;
  }
}

// Counts the reads that touch the pixel block, which the builder puts right
// after the 8-byte header.
class PixelWatch : public ByteSource {
 public:
  explicit PixelWatch(Bytes file) : source_(std::move(file)) {}
  std::uint64_t size() const override { return source_.size(); }
  Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
    // Tests whether the read [offset, offset + size) overlaps the pixels at [8, 14). Reading the
    // 8-byte header ends at 8 and isn't counted; a read from 0 that is one byte longer would be.
    if (offset < 8 + kSixPixels.size() && offset + dst.size() > 8) ++pixelReads;
    return source_.readAt(offset, dst, got);
  }
  int pixelReads = 0;

 private:
  MemorySource source_;
};

TEST(TiffReaderTest, BeforePixelsErrorEndsDecodingUnchanged) {
  struct Case {
    const char* name;
    std::function<void(File&)> change;
  };
  // Each file would fail later, after the hook: on its pixel data, or on
  // the memory that its raster needs.
  const Case cases[] = {
      {"valid", [](File&) {}},
      {"strip past the end", [](File& f) { f.set(kStripOffsets, {1000}, kLong); }},
      {"JPEG", [](File& f) { f.set(kCompression, {7}); }},
      {"raster beyond any memory",
       [](File& f) {
         // Offsets and counts are in order, so the header checks pass. The raster would need about
         // 2^64 bytes, which the reader refuses only after the hook; seeing the hook's message
         // instead shows that it came first.
         f.set(kImageWidth, {0xFFFFFFFFu}, kLong)
             .set(kImageLength, {0xFFFFFFFFu}, kLong)
             .drop(kRowsPerStrip);
       }},
  };
  for (const Case& c : cases) {
    File f = sixPixels();
    c.change(f);
    PixelWatch source(f.build());
    Image image;
    int calls = 0;
    Error err = decode(source, &image, [&](const ImageInfo&) {
      ++calls;
      // A wrapped error, so the comparison below would show whether the reader adds to the message
      // or loses the inner part.
      return Error::wrap("too big", Error::failure("inner"));
    });
    EXPECT_EQ(1, calls) << c.name;
    EXPECT_EQ("too big: inner", err.message()) << c.name;
    EXPECT_EQ(0u, image.pixels.size()) << c.name;
    EXPECT_EQ(0, source.pixelReads) << c.name;
  }
}

// The counterpart of the test above: a fault found in the header has to keep the hook from running
// at all, so a hook may rely on the image it is shown having passed the checks.
TEST(TiffReaderTest, BeforePixelsIsNotCalledForAFileThatFailsItsChecks) {
  File f = sixPixels();
  f.set(kStripOffsets, {}, kLong);
  MemorySource source(f.build());
  Image image;
  int calls = 0;
  const Error err = decode(source, &image, [&](const ImageInfo&) {
    ++calls;
    return Error();
  });
  EXPECT_EQ(kInvalid + "inconsistent header", err.message());
  EXPECT_EQ(0, calls);
}

// ---- Memory and sizes -----------------------------------------------------

TEST(TiffReaderTest, HugeClaimsInTinyFilesFailWithoutTakingMemory) {
  struct Case {
    const char* name;
    std::function<void(File&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"60000 x 60000 uncompressed", [](File&) {}, kInvalid + "not enough pixel data"},
      {"60000 x 60000 strip byte count past the end",
       [](File& f) { f.set(kStripByteCounts, {60000u * 60000u}, kLong); }, "EOF"},
      {"60000 x 60000 LZW",
       [](File& f) {
         f.set(kCompression, {5});
         f.blocks = {encodeLzw(Bytes(1000, 7))};
       },
       kInvalid + "not enough pixel data"},
      {"60000 x 60000 Deflate, 1 bit",
       [](File& f) {
         f.set(kCompression, {8}).set(kBitsPerSample, {1});
         f.blocks = {encodeDeflate(Bytes(1000, 7))};
       },
       kInvalid + "not enough pixel data"},
      {"60000 x 60000 RGB 16 LZW",
       [](File& f) {
         f.set(kCompression, {5})
             .set(kBitsPerSample, {16, 16, 16})
             .set(kPhotometricInterpretation, {2});
         // placeholder
         f.blocks = {encodeLzw(Bytes(1000, 7))};
       },
       kInvalid + "not enough pixel data"},
      {"60000 x 60000 palette PackBits",
       [](File& f) {
         f.set(kCompression, {32773})
             .set(kPhotometricInterpretation, {3})
             .set(kColorMap, {0, 0, 0});
         f.blocks = {Bytes{0x81, 0}};
       },
       kInvalid + "not enough pixel data"},
      {"tiles of 2^31 x 2^31",
       [](File& f) {
         f.set(kTileWidth, {0x80000000u}, kLong).set(kTileLength, {0x80000000u}, kLong);
         f.set(kCompression, {5});
         f.blocks = {encodeLzw(Bytes(10, 0))};
       },
       kInvalid + "image too large"},
      {"CCITT rows of 2^32 - 1 pixels",
       [](File& f) {
         f.set(kImageWidth, {0xFFFFFFFFu}, kLong).set(kImageLength, {1}).set(kBitsPerSample, {1});
         f.set(kCompression, {4}).set(kRowsPerStrip, {1});
       },
       "ccitt: unsupported width"},
      {"width x height past 2^63",
       [](File& f) {
         f.set(kImageWidth, {0xFFFFFFFFu}, kLong).set(kImageLength, {0xFFFFFFFFu}, kLong);
         f.drop(kRowsPerStrip);
       },
       kInvalid + "image too large"},
  };
  for (const Case& c : cases) {
    File f = gray8(60000, 60000, Bytes(300, 1));
    c.change(f);
    MemorySource source(f.build());
    const Decoded d = decodeSource(source);
    EXPECT_EQ(c.want, d.error) << c.name;
    EXPECT_LT(source.largestRead(), 4096u) << c.name;
  }
}

TEST(TiffReaderTest, ReadsOnlyWhatItNeeds) {
  // A strip 1 MiB longer than its pixels: the surplus is never read.
  File f = sixPixels();
  f.blocks[0].resize(1 << 20, 0);
  MemorySource source(f.build());
  const Decoded d = decodeSource(source);
  ASSERT_EQ("", d.error);
  EXPECT_EQ(kSixPixels, d.pixels);
  EXPECT_LT(source.largestRead(), 1000u);
}

TEST(TiffReaderTest, FileCutShortInsideThePixels) {
  struct Case {
    std::uint32_t compression;
    std::string want;
  };
  Bytes pixels(20000);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * i);
  const Case cases[] = {{1, "EOF"}, {5, "unexpected EOF"}, {8, "unexpected EOF"}};
  for (const Case& c : cases) {
    File f = gray8(200, 100, pixels);
    f.set(kCompression, {c.compression});
    if (c.compression == 5) f.blocks = {encodeLzw(pixels)};
    if (c.compression == 8) f.blocks = {encodeDeflate(pixels)};
    // The strip goes last, after the IFD and its values, so that cutting the
    // file cuts only the strip. Its offset is where a builder with the same
    // entries puts trailing bytes.
    const Bytes& strip = f.blocks[0];
    TiffBuilder b2;
    b2.tag(kImageWidth, 200)
        .tag(kImageLength, 100)
        .tag(kBitsPerSample, 8)
        .tag(kCompression, c.compression);
    b2.tag(kPhotometricInterpretation, 1);
    b2.tag(kStripOffsets, kLong, {0})
        .tag(kStripByteCounts, kLong, {static_cast<std::uint32_t>(strip.size())});
    const std::uint32_t at = b2.trailerOffset();
    TiffBuilder b3;
    b3.tag(kImageWidth, 200)
        .tag(kImageLength, 100)
        .tag(kBitsPerSample, 8)
        .tag(kCompression, c.compression);
    b3.tag(kPhotometricInterpretation, 1);
    b3.tag(kStripOffsets, kLong, {at})
        .tag(kStripByteCounts, kLong, {static_cast<std::uint32_t>(strip.size())});
    b3.trailer(strip);
    Bytes file = b3.build();
    ASSERT_EQ("", decodeBytes(file).error) << c.compression;
    Bytes cut = file;
    cut.resize(cut.size() - strip.size() / 2);
    EXPECT_EQ(c.want, decodeBytes(cut).error) << c.compression;
  }
}

// ---- Files written by libtiff -----------------------------------------------
//
// Every layout that libtiff's tiffcp writes of one image must decode to the
// same raster, and to what libtiff itself decodes (through ImageMagick's
// "gray:" output). Needs tiffcp and /usr/bin/convert; skipped without them
// (as on Windows builds).

bool runQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class TiffFixturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "fixtures need libtiff's tools";
#else
    if (!runQuietly("command -v tiffcp") || !std::filesystem::exists("/usr/bin/convert")) {
      GTEST_SKIP() << "tiffcp or /usr/bin/convert missing";
    }
    dir_ = testsupport::scratchDirForTest();
#endif
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // What libtiff decodes `file` to, as 8-bit gray bytes.
  Bytes oracle(const std::string& file) {
    const std::string raw = file + ".gray";
    EXPECT_TRUE(runQuietly("/usr/bin/convert '" + file + "' -depth 8 'gray:" + raw + "'")) << file;
    return readFile(raw);
  }

  // The PhotometricInterpretation that `file` states, as the file has it.
  static std::uint32_t photometricOf(const std::string& file) {
    MemorySource source(readFile(file));
    Directory d;
    const std::uint16_t tags[] = {tiff::tag::kPhotometricInterpretation};
    EXPECT_TRUE(readDirectory(source, tags, nullptr, &d).ok()) << file;
    return d.field(tiff::tag::kPhotometricInterpretation).first(99);
  }

  // A WhiteIsZero twin of gray pixels: 8-bit values stored as 255 - v, or
  // 1-bit rows with a 1 bit for each black (0) pixel. ImageMagick cannot be
  // made to write min-is-white itself.
  std::string whiteIsZeroTwin(const std::string& name, int width, int height, int bits,
                              const Bytes& gray) {
    Bytes stored;
    if (bits == 8) {
      for (std::uint8_t v : gray) stored.push_back(static_cast<std::uint8_t>(255 - v));
    } else {
      const std::size_t stride = static_cast<std::size_t>((width + 7) / 8);
      stored.assign(stride * static_cast<std::size_t>(height), 0);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          if (gray[static_cast<std::size_t>(y * width + x)] == 0) {
            stored[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] |=
                static_cast<std::uint8_t>(0x80 >> (x % 8));
          }
        }
      }
    }
    namespace tag = tiff::tag;
    testsupport::TiffBuilder b;
    const std::uint32_t strip = b.block(stored);
    b.tag(tag::kImageWidth, static_cast<std::uint32_t>(width));
    b.tag(tag::kImageLength, static_cast<std::uint32_t>(height));
    b.tag(tag::kBitsPerSample, static_cast<std::uint32_t>(bits));
    b.tag(tag::kCompression, tiff::compression::kNone);
    b.tag(tag::kPhotometricInterpretation, tiff::photometric::kWhiteIsZero);
    b.tag(tag::kStripOffsets, tiff::type::kLong, {strip});
    b.tag(tag::kSamplesPerPixel, 1);
    b.tag(tag::kRowsPerStrip, static_cast<std::uint32_t>(height));
    b.tag(tag::kStripByteCounts, tiff::type::kLong, {static_cast<std::uint32_t>(stored.size())});
    const std::string file = path(name);
    testsupport::writeFile(file, b.build());
    return file;
  }

  static Decoded decodeFile(const std::string& file) {
    MemorySource source(readFile(file));
    return decodeSource(source);
  }

  // Copies `base` with each set of tiffcp options and checks every copy,
  // which must state `wantPhotometric` as the base does.
  void checkLayouts(const std::string& base, int width, int height, std::uint32_t wantPhotometric,
                    const std::vector<std::string>& layouts) {
    ASSERT_EQ(wantPhotometric, photometricOf(base));
    const Bytes want = oracle(base);
    ASSERT_EQ(static_cast<std::size_t>(width) * height, want.size());
    int n = 0;
    for (const std::string& options : layouts) {
      const std::string file = path("layout" + std::to_string(n++) + ".tif");
      ASSERT_TRUE(runQuietly("tiffcp " + options + " '" + base + "' '" + file + "'")) << options;
      EXPECT_EQ(wantPhotometric, photometricOf(file)) << options;
      const Decoded d = decodeFile(file);
      ASSERT_EQ("", d.error) << options;
      EXPECT_EQ(RasterKind::kGray8, d.kind) << options;
      EXPECT_EQ(width, d.width) << options;
      EXPECT_EQ(height, d.height) << options;
      EXPECT_TRUE(d.pixels == want) << options;
      EXPECT_TRUE(oracle(file) == want) << "libtiff disagrees with itself: " << options;
    }
  }

  // A min-is-black gray plasma of `width` x `height` that ImageMagick makes
  // with `seed` and `depthOptions`, and its WhiteIsZero twin of `bits` bits,
  // each checked in every one of `layouts`. Files are named after `stem`.
  void checkGrayPlasma(const std::string& stem, int seed, int width, int height, int bits,
                       const std::string& depthOptions, const std::vector<std::string>& layouts) {
    const std::string base = path(stem + "-min-is-black.tif");
    ASSERT_TRUE(runQuietly("/usr/bin/convert -seed " + std::to_string(seed) + " -size " +
                           std::to_string(width) + "x" + std::to_string(height) +
                           " plasma:fractal -colorspace gray " + depthOptions +
                           " -compress none '" + base + "'"));
    {
      SCOPED_TRACE("min-is-black");
      checkLayouts(base, width, height, tiff::photometric::kBlackIsZero, layouts);
    }
    SCOPED_TRACE("min-is-white");
    checkLayouts(whiteIsZeroTwin(stem + "-min-is-white.tif", width, height, bits, oracle(base)),
                 width, height, tiff::photometric::kWhiteIsZero, layouts);
  }

  std::filesystem::path dir_;
};

const std::vector<std::string> kEightBitLayouts = {
    "-c none",
    "-c none -r 1",
    "-c none -r 7",
    "-c lzw",
    "-c lzw:2",
    "-c lzw:2 -r 5",
    "-c zip",
    "-c zip:2 -r 16",
    "-c packbits",
    "-c none -B",
    "-c lzw:2 -B",
    "-c zip:2 -B",
    "-c packbits -B",
    "-c none -t -w 16 -l 16",
    "-c lzw:2 -t -w 32 -l 16",
    "-c zip -t -w 16 -l 48 -B",
    "-c packbits -t -w 64 -l 64",
};

const std::vector<std::string> kOneBitLayouts = {
    "-c none",
    "-c none -r 3",
    "-c lzw",
    "-c zip -B",
    "-c packbits",
    "-c g3:1d",
    "-c g3:1d:fill",
    "-c g3:1d -f lsb2msb",
    "-c g4",
    "-c g4 -r 5 -B",
    "-c g4 -f lsb2msb",
    "-c none -t -w 16 -l 16",
    "-c g4 -t -w 32 -l 16",
};

TEST_F(TiffFixturesTest, EightBitGrayLayoutsDecodeAlike) {
  // 67 x 45: neither a multiple of the tile sizes nor of the strip heights.
  checkGrayPlasma("base", 4, 67, 45, 8, "-depth 8", kEightBitLayouts);
}

TEST_F(TiffFixturesTest, OneBitLayoutsDecodeAlike) {
  checkGrayPlasma("bits", 9, 83, 37, 1, "-threshold 50% -type bilevel -depth 1", kOneBitLayouts);
}

// ImageMagick writes channel files the way platesep asks for them: LZW with
// the horizontal predictor, and Deflate.
TEST_F(TiffFixturesTest, ImageMagickChannelFiles) {
  for (const char* compression :
       {"lzw -define tiff:predictor=2", "zip -define tiff:predictor=2", "lzw", "zip", "none"}) {
    const std::string file = path("channel.tif");
    ASSERT_TRUE(
        runQuietly("/usr/bin/convert -seed 2 -size 300x200 plasma:fractal -colorspace gray "
                   "-depth 8 -compress " +
                   std::string(compression) + " '" + file + "'"));
    const Decoded d = decodeFile(file);
    ASSERT_EQ("", d.error) << compression;
    EXPECT_EQ(300, d.width);
    EXPECT_EQ(200, d.height);
    EXPECT_TRUE(d.pixels == oracle(file)) << compression;
  }
}

// Strips that all point at one stream of a gigabyte: each is decoded only
// as far as its own row, so the whole file costs a few small reads per
// strip, whether the rows are kept (8 bits) or only counted (16 bits).
TEST(TiffReaderTest, StripsSharingOneHugeStreamStopAtTheirRow) {
  const Bytes bomb = testsupport::zeroDeflateStream(4'161'790);  // 1 GiB of zeros
  constexpr std::uint32_t kRows = 64;
  for (std::uint32_t bits : {8u, 16u}) {
    TiffBuilder b;
    const std::uint32_t at = b.block(bomb);
    b.tag(kImageWidth, kShort, {100})
        .tag(kImageLength, kShort, {kRows})
        .tag(kBitsPerSample, kShort, {bits});
    b.tag(kCompression, kShort, {8}).tag(kPhotometricInterpretation, kShort, {1});
    b.tag(kStripOffsets, kLong, std::vector<std::uint32_t>(kRows, at));
    b.tag(kRowsPerStrip, kShort, {1});
    b.tag(kStripByteCounts, kLong,
          std::vector<std::uint32_t>(kRows, static_cast<std::uint32_t>(bomb.size())));
    MemorySource source(b.build());
    const Decoded d = decodeSource(source);
    EXPECT_EQ("", d.error) << bits;
    if (bits == 8) {
      EXPECT_EQ(Bytes(100 * kRows, 0), d.pixels);
    }
    EXPECT_LT(source.bytesRead(), kRows * std::uint64_t{128 << 10}) << bits;
  }
}

}  // namespace
}  // namespace tiffin
