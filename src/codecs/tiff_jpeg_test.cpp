/*
 * Checks the decoder of JPEG strips and tiles in two ways. Where libtiff's tiffcp is at hand,
 * whole files are decoded twice, once here and once by tiffcp rewriting them without compression,
 * and the pixels must agree byte for byte. Apart from that, small strips coded in memory go
 * through the decoder alone, to pin down exact error texts, refusals, the handling of tables, the
 * early stop and the memory limit. One decoder often takes several blocks in a row, failed ones
 * among them, so the tests also hold it to starting each block afresh.
 */
#include "codecs/tiff_jpeg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/coded_streams.h"
#include "testing/jpeg_encoder.h"
#include "testing/producers.h"
#include "testing/test_support.h"
#include "testing/tiff_blocks.h"
#include "testing/tiff_builder.h"

namespace codecs {
namespace {

using testsupport::Bytes;
using testsupport::decodeBlock;
using testsupport::JpegEncoding;

// Every block of a JPEG-compressed file decoded here, put together.
Bytes decodeJpegTiff(const testsupport::TiffBlocks& t, std::string* error) {
  // The format comes from the file's own tags: the tables from 347 where it is present, the row
  // width from the tile width (322) or else the image width (256).
  TiffJpegFormat format;
  const auto tables = t.raw.find(347);
  if (tables != t.raw.end()) format.tables = tables->second;
  format.width = static_cast<std::uint32_t>(t.values.count(322) != 0 ? t.first(322) : t.first(256));
  format.components = static_cast<unsigned>(t.first(277, 1));
  const std::unique_ptr<Decompressor> d = makeTiffJpegDecompressor(format);
  return testsupport::assemblePixels(t, [&](const Bytes& coded) {
    testsupport::Decoded got = decodeBlock(*d, coded, 500);
    // Keeps the first message: once *error holds text, later blocks leave it alone. The caller
    // must pass an empty string, or no block's error would be recorded. The pointer itself still
    // points to the same string after the assignment.
    if (error->empty()) error = &(*error = got.error);
    return got.bytes;
  });
}

// What libtiff itself decodes a file to: its uncompressed copy's pixels.
Bytes libtiffPixels(const std::filesystem::path& file, const std::filesystem::path& scratch) {
  const std::string problem =
      testsupport::produce({"tiffcp", {"-c", "none", "IN", "OUT"}}, file, scratch);
  EXPECT_EQ("", problem) << file;
  // The copy's blocks are plain samples already and pass through unchanged. Both sides are put
  // together by assemblePixels, so they compare as images even where the copy is cut into other
  // strips or tiles.
  return testsupport::assemblePixels(testsupport::readTiffBlocks(testsupport::readFile(scratch)),
                                     [](const Bytes& b) { return b; });
}

// Gives each test a scratch folder and the comparison with libtiff. Without tiffcp there is
// nothing to compare with, so the tests are skipped rather than failed.
class TiffJpegFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::producer("tiffcp").empty()) GTEST_SKIP() << "libtiff's tiffcp is missing";
    dir_ = testsupport::scratchDirForTest();
  }
  void TearDown() override {
    // dir_ is still empty when SetUp skipped the test before setting it. After a failure the
    // folder stays, so that the files that disagreed can be examined.
    if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }
  // Decodes `file` here and through libtiff; the two must agree byte for
  // byte.
  void expectAsLibtiff(const std::filesystem::path& file, const std::string& label) {
    const Bytes bytes = testsupport::readFile(file);
    const testsupport::TiffBlocks t = testsupport::readTiffBlocks(bytes);
    // Compression 7 is JPEG; a file that a tool had stored in another way would tell nothing about
    // this decoder. An ASSERT here ends only this helper, and the calling test goes on to its next
    // file.
    ASSERT_EQ(7u, t.first(259)) << label;
    std::string error;
    const Bytes mine = decodeJpegTiff(t, &error);
    EXPECT_EQ("", error) << label;
    const Bytes theirs = libtiffPixels(file, dir_ / "plain.tif");
    // The sizes must agree first, since the loop below indexes theirs by the length of mine.
    ASSERT_EQ(theirs.size(), mine.size()) << label;
    std::size_t differ = 0;
    // Each unequal pair adds 1, so a mismatch shows as one failure with a count, not as a failure
    // per sample.
    for (std::size_t i = 0; i < mine.size(); ++i) differ += mine[i] != theirs[i];
    EXPECT_EQ(0u, differ) << label << ": samples differing from libtiff's";
  }
  std::filesystem::path dir_;
};

// Files from every producer at hand, strips and tiles, classic and BigTIFF.
TEST_F(TiffJpegFiles, ProducersFilesDecodeAsLibtiffDecodesThem) {
  // Neither side is a multiple of JPEG's 8-sample block: 83 = 10 * 8 + 3 and 45 = 5 * 8 + 5.
  // Strips of 16 rows end in one of 13, tiles of 32 x 16 make a 3 x 3 grid that overhangs the
  // image, and -r 48 puts all rows into one strip.
  const std::uint32_t width = 83, height = 45;
  const std::filesystem::path in = dir_ / "in.tif";
  testsupport::writeFile(in, testsupport::uncompressedCmykTiff(
                                 width, height, testsupport::scanLikeCmyk(width, height)));
  const std::vector<testsupport::Production> productions = {
      {"tiffcp", {"-c", "jpeg", "-r", "16", "IN", "OUT"}},
      {"tiffcp", {"-c", "jpeg:50", "-t", "-w", "32", "-l", "16", "IN", "OUT"}},
      {"tiffcp", {"-8", "-c", "jpeg:95", "-r", "48", "IN", "OUT"}},
      {"vips", {"tiffsave", "IN", "OUT", "--compression", "jpeg"}},
      {"vips",
       {"tiffsave", "IN", "OUT", "--compression", "jpeg", "--Q", "40", "--tile", "--tile-width",
        "16", "--tile-height", "32", "--bigtiff"}},
      {"/usr/bin/convert", {"IN", "-compress", "jpeg", "OUT"}},
      {"/usr/bin/convert",
       {"IN", "-compress", "jpeg", "-quality", "100", "-define", "tiff:rows-per-strip=8", "OUT"}},
      testsupport::pillowSave("compression='jpeg'"),
  };
  const std::filesystem::path out = dir_ / "out.tif";
  testsupport::forEachProduction(productions, in, out, [&](const testsupport::Production& p) {
    expectAsLibtiff(out, p.label());
  });
}

// A planar file: each ink's plane of strips coded as one-component JPEG.
TEST_F(TiffJpegFiles, PlanarStripsDecodeAsLibtiffDecodesThem) {
  const std::uint32_t width = 83, height = 45;
  const std::filesystem::path in = dir_ / "in.tif";
  testsupport::writeFile(in, testsupport::uncompressedCmykTiff(
                                 width, height, testsupport::scanLikeCmyk(width, height)));
  const std::filesystem::path jpeg = dir_ / "planar-jpeg.tif";
  const std::filesystem::path plain = dir_ / "planar-plain.tif";
  ASSERT_EQ("",
            testsupport::produce(
                {"tiffcp", {"-p", "separate", "-c", "jpeg", "-r", "16", "IN", "OUT"}}, in, jpeg));
  // The plain copy is made from the JPEG file, not from the input: JPEG coding is lossy, so only
  // another decoding of the same data can match exactly. The same -r 16 keeps its strips in step
  // with the coded ones.
  ASSERT_EQ("",
            testsupport::produce({"tiffcp", {"-c", "none", "-r", "16", "IN", "OUT"}}, jpeg, plain));
  const testsupport::TiffBlocks coded = testsupport::readTiffBlocks(testsupport::readFile(jpeg));
  const testsupport::TiffBlocks theirs = testsupport::readTiffBlocks(testsupport::readFile(plain));
  ASSERT_EQ(2u, coded.first(284));
  ASSERT_EQ(2u, theirs.first(284));
  // The 45 rows split into 16 + 16 + 13.
  ASSERT_EQ(12u, coded.blocks.size());  // 3 strips of each of 4 inks
  ASSERT_EQ(coded.blocks.size(), theirs.blocks.size());
  // One component per pixel, since a separate plane holds a single ink; with 4 the decoder would
  // refuse every strip over its component count.
  const std::unique_ptr<Decompressor> d = makeTiffJpegDecompressor({coded.raw.at(347), width, 1});
  for (std::size_t b = 0; b < coded.blocks.size(); ++b) {
    const testsupport::Decoded got = decodeBlock(*d, coded.blocks[b], 300);
    EXPECT_EQ("", got.error) << "strip " << b;
    EXPECT_TRUE(got.bytes == theirs.blocks[b]) << "strip " << b;
  }
}

// Datastreams that the producers above do not write but a TIFF file may
// hold: whole (no JPEGTables), with Adobe's marker, YCCK (whose values
// libtiff leaves as coded), progressive, with restart markers.
TEST_F(TiffJpegFiles, EveryKindOfDatastreamDecodesAsLibtiffDecodesIt) {
  // Strips of 16, 16 and 5 rows, so the last one is coded with a height of its own, below
  // rowsPerStrip.
  const int width = 50, height = 37, rowsPerStrip = 16;
  const Bytes pixels = testsupport::scanLikeCmyk(width, height, 3);
  struct Case {
    const char* what;
    JpegEncoding encoding;
    bool tablesField;
  };
  // The other variants copy this one and change one setting each, apart from adobe and ycck, which
  // keep the encoder's default marker.
  JpegEncoding plain;
  plain.adobeMarker = false;
  JpegEncoding adobe;
  JpegEncoding ycck;
  ycck.stored = JCS_YCCK;
  JpegEncoding progressive = plain;
  progressive.progressive = true;
  JpegEncoding restarts = plain;
  restarts.restartRows = 1;
  JpegEncoding abbreviated = plain;
  abbreviated.withTables = false;
  const Case cases[] = {
      {"whole", plain, false},
      {"Adobe marker", adobe, false},
      {"YCCK", ycck, false},
      {"progressive", progressive, false},
      {"restart markers", restarts, false},
      {"abbreviated", abbreviated, true},
      {"whole, with JPEGTables too", plain, true},
  };
  for (const Case& c : cases) {
    namespace tag = tiff::tag;
    std::vector<Bytes> strips;
    for (int y0 = 0; y0 < height; y0 += rowsPerStrip) {
      const int rows = std::min(rowsPerStrip, height - y0);
      // Four samples a pixel: the second strip starts at 16 * 50 * 4 = 3200.
      const auto from = pixels.begin() + static_cast<std::ptrdiff_t>(y0) * width * 4;
      strips.push_back(
          testsupport::encodeJpeg(Bytes(from, from + static_cast<std::ptrdiff_t>(rows) * width * 4),
                                  width, rows, c.encoding));
    }
    testsupport::TiffBuilder b;
    b.tag(tag::kImageWidth, width).tag(tag::kImageLength, height);
    b.tag(tag::kBitsPerSample, tiff::type::kShort, {8, 8, 8, 8});
    b.tag(tag::kCompression, tiff::compression::kJpeg);
    b.tag(tag::kPhotometricInterpretation, tiff::photometric::kSeparated);
    b.strips(strips);
    b.tag(tag::kSamplesPerPixel, 4).tag(tag::kRowsPerStrip, rowsPerStrip);
    b.tag(tag::kPlanarConfiguration, 1);
    // An abbreviated strip can be decoded only with this field. For the whole strip that has it
    // too, the decoder reads these tables first and the strip's own after them.
    if (c.tablesField) {
      const Bytes tables = testsupport::jpegTables(width, rowsPerStrip, c.encoding);
      b.tag(347, tiff::type::kUndefined, std::vector<std::uint32_t>(tables.begin(), tables.end()));
    }
    const std::filesystem::path file = dir_ / "made.tif";
    testsupport::writeFile(file, b.build());
    expectAsLibtiff(file, c.what);
  }
}

// A strip of the test image coded whole, and its rows as they were coded.
struct Strip {
  Bytes coded;
  int width = 40, height = 24;
};

Strip plainStrip(const JpegEncoding& e = {}) {
  Strip s;
  s.coded = testsupport::encodeJpeg(testsupport::scanLikeCmyk(40, 24), s.width, s.height, e);
  return s;
}

std::unique_ptr<Decompressor> decoderFor(const Strip& s, Bytes tables = {}) {
  return makeTiffJpegDecompressor(
      TiffJpegFormat{std::move(tables), static_cast<std::uint32_t>(s.width), 4});
}

// The offset of the first byte of entropy-coded data: after the SOS
// segment.
std::size_t scanDataAt(const Bytes& jpeg) {
  // Starts past the two bytes of the start marker and looks for FF DA. The segment's length is
  // big-endian and counts its own two bytes but not the marker: a length of 00 0E puts the scan
  // data at i + 2 + 14. The loop's bound keeps both length bytes within the data.
  for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
      return i + 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  ADD_FAILURE() << "no SOS marker";
  return 0;
}

TEST(TiffJpegTest, DamagedDataEndsWithAMessage) {
  const Strip s = plainStrip();
  const std::size_t scan = scanDataAt(s.coded);
  const auto cut = [&](std::size_t n) {
    return Bytes(s.coded.begin(), s.coded.begin() + static_cast<std::ptrdiff_t>(n));
  };
  // Overwrites two bytes of the scan with a restart marker, which libjpeg takes as the end of the
  // entropy-coded data although samples are still due.
  Bytes markerInScan = s.coded;
  markerInScan[scan + 40] = 0xFF;
  markerInScan[scan + 41] = 0xD3;
  // The last two bytes are the end marker FF D9. It is taken off and put back after three stray
  // bytes; the wanted text has libjpeg's own count of them.
  Bytes junkBeforeEnd = cut(s.coded.size() - 2);
  for (std::uint8_t b : {0x12, 0x34, 0x56, 0xFF, 0xD9}) junkBeforeEnd.push_back(b);
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  JpegEncoding noTables;
  noTables.withTables = false;
  const Bytes abbreviated =
      testsupport::encodeJpeg(testsupport::scanLikeCmyk(40, 24), 40, 24, noTables);
  struct Case {
    const char* what;
    Bytes coded;
    const char* want;
  };
  const Case cases[] = {
      {"empty", {}, "unexpected EOF"},
      {"cut in the header", cut(scan - 5), "unexpected EOF"},
      {"cut in the scan", cut(scan + 100), "unexpected EOF"},
      {"cut before the end marker", cut(s.coded.size() - 2), "unexpected EOF"},
      {"not JPEG", tiff, "jpeg: Not a JPEG file: starts with 0x49 0x49"},
      {"marker inside the scan", markerInScan,
       "jpeg: Corrupt JPEG data: premature end of data segment"},
      {"junk before the end", junkBeforeEnd,
       "jpeg: Corrupt JPEG data: 2 extraneous bytes before marker 0xd9"},
      {"tables missing", abbreviated, "jpeg: Quantization table 0x00 was not defined"},
  };
  // One decoder takes all the cases, so whatever a failed block left behind would show in the
  // next.
  const std::unique_ptr<Decompressor> d = decoderFor(s);
  for (const Case& c : cases) {
    // Pieces of one byte make the decoder refill at every possible place; 65536 hands each stream
    // over at once. The message must not depend on it.
    for (std::size_t piece : {std::size_t{1}, std::size_t{1 << 16}}) {
      EXPECT_EQ(c.want, decodeBlock(*d, c.coded, piece).error) << c.what << ", pieces of " << piece;
    }
  }
  // And after all of that, the strip itself.
  EXPECT_EQ(std::size_t{40} * 24 * 4, decodeBlock(*d, s.coded).bytes.size());
}

TEST(TiffJpegTest, DataThatDoesNotFitTheBlockIsRefused) {
  // The strip is 40 pixels wide with 4 components. Each refusal below passes the checks that come
  // before its own: width first, then components, then sampling factors.
  const Strip s = plainStrip();
  EXPECT_EQ("jpeg: data 40 pixels wide, the block 41",
            decodeBlock(*makeTiffJpegDecompressor({{}, 41, 4}), s.coded).error);
  EXPECT_EQ("jpeg: data with 4 components, the block 1",
            decodeBlock(*makeTiffJpegDecompressor({{}, 40, 1}), s.coded).error);
  JpegEncoding rgb;
  rgb.input = JCS_RGB;
  rgb.stored = JCS_YCbCr;
  rgb.adobeMarker = false;
  const Bytes rgbStrip = testsupport::encodeJpeg(Bytes(40 * 24 * 3, 100), 40, 24, rgb);
  EXPECT_EQ("jpeg: data with 3 components, the block 4",
            decodeBlock(*decoderFor(s), rgbStrip).error);
  // libtiff refuses subsampled separated samples as well.
  JpegEncoding subsampled;
  // Only the first component is changed, giving the 2,1 in the message; the data still has 4
  // components, so the sampling check is reached.
  subsampled.hSampling0 = 2;
  EXPECT_EQ("jpeg: sampling factors 2,1 where TIFF asks 1,1",
            decodeBlock(*decoderFor(s), plainStrip(subsampled).coded).error);
}

// Tables given apart and the strip's own tables lead to the same samples;
// the tables are read again for every strip, so one strip's own tables do
// not stay for the next.
TEST(TiffJpegTest, TablesApartOrWithinGiveTheSameSamples) {
  JpegEncoding abbreviated;
  abbreviated.withTables = false;
  const Bytes pixels = testsupport::scanLikeCmyk(40, 24);
  const Bytes whole = testsupport::encodeJpeg(pixels, 40, 24);
  const Bytes apart = testsupport::encodeJpeg(pixels, 40, 24, abbreviated);
  JpegEncoding rough;
  // Quality 10 quantizes far more coarsely, so a strip decoded with these tables by mistake would
  // come out with other samples.
  rough.quality = 10;
  const Bytes otherTables = testsupport::encodeJpeg(pixels, 40, 24, rough);
  const std::unique_ptr<Decompressor> d =
      makeTiffJpegDecompressor({testsupport::jpegTables(40, 24, abbreviated), 40, 4});
  const Bytes want = decodeBlock(*d, whole).bytes;
  ASSERT_EQ(std::size_t{40} * 24 * 4, want.size());
  EXPECT_TRUE(decodeBlock(*d, apart, 7).bytes == want);
  EXPECT_EQ("", decodeBlock(*d, otherTables).error);
  EXPECT_TRUE(decodeBlock(*d, apart, 7).bytes == want) << "after a strip with tables of its own";
}

TEST(TiffJpegTest, StopsWhenTheTakerHasEnough) {
  const Strip s = plainStrip();
  const std::unique_ptr<Decompressor> d = decoderFor(s);
  const Bytes all = decodeBlock(*d, s.coded).bytes;
  // Damage at the end goes unseen when the rows before it are enough.
  const Bytes damagedEnd(s.coded.begin(), s.coded.end() - 2);
  testsupport::PiecesInput in(damagedEnd, 64);
  // 40 pixels * 4 samples. The decoder offers up to 16 rows at a time, so the limit falls inside
  // its first offers.
  testsupport::CollectingOutput out(160);  // one row
  EXPECT_TRUE(d->decode(in, out).ok());
  EXPECT_TRUE(out.bytes == Bytes(all.begin(), all.begin() + 160));
  EXPECT_EQ(0, out.callsAfterEnough);
  // Input left unread shows that decode() returned without going on to the end of the datastream.
  EXPECT_LT(in.consumed(), damagedEnd.size());
}

// A multi-scan block is held whole by libjpeg, and its header may claim
// any height: it is refused above the memory allowed, a single-scan one of
// the same size is not.
TEST(TiffJpegTest, MultiScanBlocksAreHeldToTheMemoryLimit) {
  const int width = 1024, height = 512;  // 4 MiB of coefficients
  const Bytes pixels = testsupport::scanLikeCmyk(width, height);
  JpegEncoding progressive;
  progressive.progressive = true;
  TiffJpegFormat format{{}, static_cast<std::uint32_t>(width), 4, 1 << 20};
  const std::unique_ptr<Decompressor> d = makeTiffJpegDecompressor(format);
  EXPECT_EQ("", decodeBlock(*d, testsupport::encodeJpeg(pixels, width, height)).error);
  EXPECT_EQ("jpeg: image needs more memory than the limit of 1 MiB",
            decodeBlock(*d, testsupport::encodeJpeg(pixels, width, height, progressive)).error);
  // The decoder keeps the format it was made with, so the new limit takes effect only through a
  // new one. 8 MiB leaves room for the 1024 * 512 * 8 bytes = 4 MiB of coefficients.
  format.maxMemory = 8 << 20;
  EXPECT_EQ("", decodeBlock(*makeTiffJpegDecompressor(format),
                            testsupport::encodeJpeg(pixels, width, height, progressive))
                    .error);
}

TEST(TiffJpegTest, InputErrorsArePassedOnUnchanged) {
  const Strip s = plainStrip();
  const std::unique_ptr<Decompressor> d = decoderFor(s);
  // Fails once at the very first request and once after some pieces have arrived; either way the
  // text must come back without the "jpeg: " prefix.
  for (std::size_t call : {0, 3}) {
    testsupport::PiecesInput in(s.coded, 100);
    in.failAt(call, "read scan.tif: Input/output error");
    testsupport::CollectingOutput out;
    EXPECT_EQ("read scan.tif: Input/output error", d->decode(in, out).message()) << call;
  }
}

}  // namespace
}  // namespace codecs
