/*
 * Checks the JPEG reader on files made by outside tools and by libjpeg, first for exact plate
 * values and colour, then for damage, read errors and the memory limit. A shared helper opens a
 * file, reads it whole in bands of a chosen height and returns the planes or the first error, so
 * one file can be tried with several band heights. The expected plates come from running
 * ImageMagick on the same file, and that comparison is skipped where the tool is missing. The
 * other tests encode their own input and stay in memory.
 */
#include "sources/jpeg_source.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/jpeg_encoder.h"
#include "testing/memory_io.h"
#include "testing/producers.h"
#include "testing/test_support.h"
#include "testing/tiff_builder.h"

namespace sources {
namespace {

using testsupport::Bytes;
using testsupport::JpegEncoding;
using testsupport::MemorySource;

// The four planes of a whole file, read `band` rows at a time, one after
// another (C, M, Y, K), and the first error.
struct Planes {
  // Empty when the whole file was read.
  std::string error;
  // Filled only after the last band has succeeded, so it stays empty after an error. Ink k of
  // pixel i is at k * width * height + i.
  Bytes bytes;
};

Planes readAll(const Bytes& file, std::size_t band, const JpegFileOptions& options = {}) {
  MemorySource source(file);
  std::unique_ptr<JpegFile> jpeg;
  Planes out;
  if (Error err = openJpegFile(source, options, &jpeg); !err.ok()) {
    out.error = err.message();
    return out;
  }
  const auto width = static_cast<std::size_t>(jpeg->width());
  const auto height = static_cast<std::size_t>(jpeg->height());
  // Starts as zeros, so a row that was reported as read but not written shows up in a comparison.
  std::vector<Bytes> planes(4, Bytes(width * height));
  // The last band may ask for more rows than are left: with a height of 67 and bands of 16, the
  // call at row 64 asks for 16 and must write only 3, or it would run past the planes.
  for (std::size_t y = 0; y < height; y += band) {
    const std::array<std::uint8_t*, 4> at = {
        planes[0].data() + y * width, planes[1].data() + y * width, planes[2].data() + y * width,
        planes[3].data() + y * width};
    if (Error err = jpeg->readRows(band, at, width); !err.ok()) {
      out.error = err.message();
      return out;
    }
  }
  for (const Bytes& p : planes) out.bytes.insert(out.bytes.end(), p.begin(), p.end());
  return out;
}

// The plates platesep makes of a JPEG file by way of ImageMagick 6: the
// TIFF that ImageMagick writes from it, whose samples it negates.
Bytes platesByImageMagick(const std::filesystem::path& jpeg, const std::filesystem::path& dir) {
  const std::filesystem::path tif = dir / "by-im6.tif";
  const std::filesystem::path raw = dir / "by-im6.cmyk";
  EXPECT_EQ(
      "", testsupport::produce({"/usr/bin/convert", {"IN", "-compress", "lzw", "OUT"}}, jpeg, tif));
  // The cmyk: prefix makes ImageMagick write bare interleaved samples without a header, so the
  // file size alone gives the number of pixels: 27068 bytes are 6767 pixels of 101 x 67.
  EXPECT_EQ("", testsupport::produce({"/usr/bin/convert", {"IN", "-depth", "8", "OUT"}}, tif,
                                     "cmyk:" + raw.string()));
  const Bytes samples = testsupport::readFile(raw);
  const std::size_t n = samples.size() / 4;
  Bytes planes(samples.size());
  // Splits the interleaved samples into planes and turns them round: ImageMagick counts 255 as
  // full ink, the plates count 255 as none, so a sample of 0 becomes 255.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < 4; ++k)
      planes[k * n + i] = static_cast<std::uint8_t>(255 - samples[4 * i + k]);
  }
  return planes;
}

class JpegFileProducers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp before dir_ is set; TearDown still runs then and finds it empty.
    if (testsupport::producer("/usr/bin/convert").empty())
      GTEST_SKIP() << "ImageMagick 6 is missing";
    dir_ = testsupport::scratchDirForTest();
  }
  void TearDown() override {
    // After a failure the directory stays, with the last files that were compared.
    if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// Files from every producer at hand, baseline and progressive, Adobe's
// inverted CMYK, YCCK and CMYK without the marker: the planes are the
// plates ImageMagick leads to, byte for byte, whatever the band height.
TEST_F(JpegFileProducers, PlanesAreThePlatesByWayOfImageMagick) {
  // Neither side is a multiple of 8 or 16, so the right and bottom edges cut through JPEG blocks,
  // and bands of 7 and 16 rows end with a partial one (4 and 3 rows).
  const std::uint32_t width = 101, height = 67;
  const Bytes pixels = testsupport::scanLikeCmyk(width, height, 5);
  const std::filesystem::path in = dir_ / "in.tif";
  testsupport::writeFile(in, testsupport::uncompressedCmykTiff(width, height, pixels));
  const std::vector<testsupport::Production> productions = {
      {"/usr/bin/convert", {"IN", "-quality", "90", "OUT"}},
      {"/usr/bin/convert", {"IN", "-quality", "75", "-interlace", "plane", "OUT"}},
      {"gm", {"convert", "IN", "-quality", "90", "OUT"}},
      {"gm", {"convert", "IN", "-interlace", "line", "OUT"}},
      testsupport::pillowSave("quality=90"),
      testsupport::pillowSave("quality=60, progressive=True"),
      {"vips", {"jpegsave", "IN", "OUT", "--Q", "90"}},
      {"vips", {"jpegsave", "IN", "OUT", "--interlace", "--optimize-coding"}},
  };
  std::vector<std::pair<std::string, Bytes>> files;
  const std::filesystem::path out = dir_ / "out.jpg";
  // Each production writes to the same path, so its bytes are taken inside the callback, before
  // the next one replaces them.
  testsupport::forEachProduction(productions, in, out, [&](const testsupport::Production& p) {
    files.emplace_back(p.label(), testsupport::readFile(out));
  });
  // A failed expectation does not stop a test by itself; without this return the comparison would
  // go on with an incomplete set of files.
  if (HasFailure()) return;
  // What libjpeg itself writes, with the choices the others do not make.
  JpegEncoding noMarker;
  noMarker.adobeMarker = false;
  const JpegEncoding ycck = testsupport::subsampledYcck();
  JpegEncoding progressiveYcck = ycck;
  progressiveYcck.progressive = true;
  JpegEncoding restarts;
  restarts.restartRows = 2;
  JpegEncoding jfif;
  jfif.jfifMarker = true;
  // The first element is spelled as a pair so that the type of the list can be deduced; the bare
  // braces after it convert to that type.
  for (const auto& [label, e] : {std::pair{"CMYK without Adobe's marker", noMarker},
                                 {"YCCK, subsampled", ycck},
                                 {"YCCK, progressive", progressiveYcck},
                                 {"restart markers", restarts},
                                 {"JFIF and Adobe markers", jfif}}) {
    files.emplace_back(label, testsupport::encodeJpeg(pixels, width, height, e));
  }
  for (const auto& [label, bytes] : files) {
    const std::filesystem::path file = dir_ / "file.jpg";
    testsupport::writeFile(file, bytes);
    const Bytes want = platesByImageMagick(file, dir_);
    // Checked first, since a failed conversion could leave too few bytes and every band height
    // would then report a mismatch.
    ASSERT_EQ(std::size_t{width} * height * 4, want.size()) << label;
    // One row, a height that does not divide the reader's batches of 16, exactly one batch, and
    // the whole image in one call.
    for (std::size_t band :
         {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{height}}) {
      const Planes got = readAll(bytes, band);
      EXPECT_EQ("", got.error) << label;
      // Compared as a truth value, so a mismatch prints the label rather than two arrays of 27068
      // bytes.
      EXPECT_TRUE(got.bytes == want) << label << ", bands of " << band;
    }
  }
}

TEST(JpegFileTest, TellsTheColourAndRefusesWhatIsNotCmyk) {
  // input is the colour of the samples handed to the encoder, stored the colour space they have in
  // the file.
  struct Case {
    const char* what;
    J_COLOR_SPACE input, stored;
    bool adobe;
    JpegColor want;
  };
  const Case cases[] = {
      {"CMYK", JCS_CMYK, JCS_CMYK, true, JpegColor::kCmyk},
      {"CMYK without the marker", JCS_CMYK, JCS_CMYK, false, JpegColor::kCmyk},
      {"YCCK", JCS_CMYK, JCS_YCCK, true, JpegColor::kYcck},
      {"gray", JCS_GRAYSCALE, JCS_GRAYSCALE, false, JpegColor::kGray},
      {"YCbCr", JCS_RGB, JCS_YCbCr, false, JpegColor::kRgb},
      {"RGB", JCS_RGB, JCS_RGB, true, JpegColor::kRgb},
  };
  for (const Case& c : cases) {
    JpegEncoding e;
    e.input = c.input;
    e.stored = c.stored;
    e.adobeMarker = c.adobe;
    // Each file carries exactly one of the two markers libjpeg infers the colour space from.
    e.jfifMarker = !c.adobe;
    // One byte a component: 24 x 16 pixels take 1536 bytes as CMYK, 1152 as RGB and 384 as gray.
    const int components = c.input == JCS_CMYK ? 4 : c.input == JCS_RGB ? 3 : 1;
    const Bytes file =
        testsupport::encodeJpeg(Bytes(std::size_t{24} * 16 * components, 90), 24, 16, e);
    MemorySource source(file);
    std::unique_ptr<JpegFile> jpeg;
    ASSERT_TRUE(openJpegFile(source, {}, &jpeg).ok()) << c.what;
    ASSERT_NE(nullptr, jpeg) << c.what;
    EXPECT_EQ(c.want, jpeg->color()) << c.what;
    EXPECT_EQ(24, jpeg->width()) << c.what;
    EXPECT_EQ(16, jpeg->height()) << c.what;
    // Only a CMYK (or YCCK) file gives rows.
    const bool cmyk = c.want == JpegColor::kCmyk || c.want == JpegColor::kYcck;
    Bytes planes(4 * 24 * 16);
    const std::array<std::uint8_t*, 4> at = {planes.data(), planes.data() + 24 * 16,
                                             planes.data() + 2 * 24 * 16,
                                             planes.data() + 3 * 24 * 16};
    EXPECT_EQ(cmyk ? "" : "not a CMYK JPEG file", jpeg->readRows(16, at, 24).message()) << c.what;
    // The refusal is told by the colour, as the band source gives it.
    MemorySource again(file);
    std::unique_ptr<bands::CmykBandSource> bandSource;
    CmykRefusal refusal;
    // The null callback is skipped by openJpegBands, so this tests the colour check alone. On
    // success refusal is not written and keeps its initial value, which must be kNone.
    const Error err = openJpegBands(again, nullptr, {}, &bandSource, &refusal);
    const NotCmyk want = cmyk                         ? NotCmyk::kNone
                         : c.want == JpegColor::kGray ? NotCmyk::kGray
                                                      : NotCmyk::kRgb;
    EXPECT_EQ(want, refusal.what) << c.what;
    EXPECT_EQ(cmyk ? "" : "not a CMYK JPEG file", err.message()) << c.what;
    EXPECT_EQ(cmyk, bandSource != nullptr) << c.what;
  }
}

// The offset of the first byte of the first scan's entropy-coded data.
std::size_t scanDataAt(const Bytes& jpeg) {
  // Starts after the two bytes of the start marker and looks for FF DA. The length that follows
  // counts its own two bytes but not the marker: a scan header for four components has length 14,
  // so the data begins 16 bytes after the marker.
  for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
      return i + 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  ADD_FAILURE() << "no SOS marker";
  // Past the end of the file, so a caller that goes on does not mistake it for scan data.
  return jpeg.size();
}

// Damaged files end with a message, never with rows that are not the
// file's, baseline or progressive.
TEST(JpegFileTest, DamagedFilesEndWithAMessage) {
  const Bytes pixels = testsupport::scanLikeCmyk(64, 48, 9);
  for (bool progressive : {false, true}) {
    JpegEncoding e;
    e.progressive = progressive;
    const Bytes good = testsupport::encodeJpeg(pixels, 64, 48, e);
    const std::size_t scan = scanDataAt(good);
    const auto cut = [&](std::size_t n) {
      return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    };
    Bytes markerInScan = good;
    // FF D5 is a restart marker, in a place where none is due. The Huffman decoder stops at it,
    // and libjpeg by itself would only warn and fill the rest with made-up data; the expected
    // error shows that the warning counts as a failure.
    markerInScan.at(scan + 30) = 0xFF;
    markerInScan.at(scan + 31) = 0xD5;
    Bytes notJpeg = good;
    // 'P' is 0x50, the second byte quoted in the expected message.
    notJpeg[0] = 0x89;
    notJpeg[1] = 'P';
    struct Case {
      const char* what;
      Bytes file;
      const char* want;
    };
    // The cuts fail at different stages. Nine bytes before the scan data the scan header is
    // incomplete, so opening fails; 50 bytes into the data opening works and reading fails;
    // without the last two bytes only the end marker is lacking, and the pixel data is complete.
    const Case cases[] = {
        {"empty", {}, "unexpected EOF"},
        {"cut in the header", cut(scan - 9), "unexpected EOF"},
        {"cut in the first scan", cut(scan + 50), "unexpected EOF"},
        {"cut before the end marker", cut(good.size() - 2), "unexpected EOF"},
        {"not JPEG", notJpeg, "jpeg: Not a JPEG file: starts with 0x89 0x50"},
        {"marker in the scan", markerInScan,
         "jpeg: Corrupt JPEG data: premature end of data segment"},
    };
    for (const Case& c : cases) {
      // The message must be the same whether the rows are asked for one at a time or all in one
      // call.
      for (std::size_t band : {std::size_t{1}, std::size_t{48}}) {
        EXPECT_EQ(c.want, readAll(c.file, band).error)
            << c.what << (progressive ? ", progressive" : "") << ", bands of " << band;
      }
    }
  }
}

// An error ends the file: later calls give the same error, and no rows.
TEST(JpegFileTest, AnErrorIsFinal) {
  const Bytes good = testsupport::encodeJpeg(testsupport::scanLikeCmyk(32, 64), 32, 64);
  MemorySource source(
      Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)));
  std::unique_ptr<JpegFile> jpeg;
  ASSERT_TRUE(openJpegFile(source, {}, &jpeg).ok());
  // All four inks share one plane, since only whether it is written matters, not what is in it.
  Bytes plane(32 * 64, 7);
  const std::array<std::uint8_t*, 4> at = {plane.data(), plane.data(), plane.data(), plane.data()};
  Error err;
  int calls = 0;
  // The image has 64 rows, so 64 calls of one row reach its end; the bound stops the loop if no
  // error comes, and the check below then fails.
  while (err.ok() && calls < 64) {
    err = jpeg->readRows(1, at, 32);
    ++calls;
  }
  EXPECT_EQ("unexpected EOF", err.message());
  // Rows decoded before the error may have changed the plane. Filling it again lets the last check
  // prove that the repeated call writes nothing.
  std::fill(plane.begin(), plane.end(), 7);
  EXPECT_EQ("unexpected EOF", jpeg->readRows(1, at, 32).message());
  EXPECT_EQ(Bytes(32 * 64, 7), plane);
}

// A file whose bytes cannot be read passes the source's error on.
TEST(JpegFileTest, ReadErrorsArePassedOnUnchanged) {
  class FailingSource : public ByteSource {
   public:
    explicit FailingSource(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
      // Only the read at the start of the file succeeds; its piece of up to 64 KiB holds the whole
      // header, so opening still works.
      if (offset > 0) return Error::failure("read scan.jpg: Input/output error");
      const std::size_t n = std::min(dst.size(), bytes_.size());
      std::copy_n(bytes_.begin(), n, dst.begin());
      *got = n;
      return Error();
    }

   private:
    Bytes bytes_;
  };
  // Larger than one read, so the second read fails inside the pixels.
  Bytes noise(std::size_t{400} * 400 * 4);
  // The fixed start gives the same noise in every run. The top byte is taken because the low bits
  // of such a generator repeat after short periods. Noise compresses badly, which keeps the file
  // above 64 KiB.
  std::uint32_t state = 1;
  for (std::uint8_t& b : noise)
    b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  FailingSource source(testsupport::encodeJpeg(noise, 400, 400));
  std::unique_ptr<JpegFile> jpeg;
  ASSERT_TRUE(openJpegFile(source, {}, &jpeg).ok());
  std::vector<Bytes> planes(4, Bytes(std::size_t{400} * 400));
  EXPECT_EQ(
      "read scan.jpg: Input/output error",
      jpeg->readRows(400, {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()},
                     400)
          .message());
}

// A baseline file needs a few rows of memory, however large; a
// progressive one is held whole by libjpeg, which the limit refuses.
TEST(JpegFileTest, MemoryLimitRefusesOnlyWhatMustBeHeldWhole) {
  const int width = 1024, height = 512;  // 4 MiB of coefficients for CMYK
  const Bytes pixels = testsupport::scanLikeCmyk(width, height);
  JpegFileOptions oneMiB;
  // A quarter of what the coefficients take: 1024 x 512 pixels at 8 bytes each are 4194304 bytes,
  // against a limit of 1048576.
  oneMiB.maxMemory = 1 << 20;
  JpegEncoding progressive;
  progressive.progressive = true;
  EXPECT_EQ("", readAll(testsupport::encodeJpeg(pixels, width, height), 64, oneMiB).error);
  EXPECT_EQ("jpeg: image needs more memory than the limit of 1 MiB",
            readAll(testsupport::encodeJpeg(pixels, width, height, progressive), 64, oneMiB).error);
  // The same progressive file without a limit reads to the end, so the refusal above comes from
  // the limit and not from the file.
  EXPECT_EQ("", readAll(testsupport::encodeJpeg(pixels, width, height, progressive), 64).error);
}

}  // namespace
}  // namespace sources
