#include "sources/cmyk_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sources/jpeg_source.h"
#include "testing/jpeg_encoder.h"
#include "testing/memory_io.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"

namespace sources {
namespace {

using testsupport::Bytes;
using testsupport::MemorySource;
using testsupport::TiffBuilder;

struct Opened {
  std::string error;  // "" on success
  CmykRefusal refusal;
  std::unique_ptr<bands::CmykBandSource> bands;
  int beforePixelsCalls = 0;
};

Opened open(MemorySource& source) {
  Opened o;
  const bands::BeforePixels count = [&](std::int64_t, std::int64_t) {
    ++o.beforePixelsCalls;
    return Error();
  };
  const Error err = openCmykSource(source, count, CmykSourceOptions{}, &o.bands, &o.refusal);
  o.error = err.message();
  return o;
}

// Pixels of `components` samples that vary across the image.
Bytes pixels(int width, int height, int components) {
  Bytes p;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < components; ++k)
        p.push_back(static_cast<std::uint8_t>(x * 7 + y * 13 + k * 50));
    }
  }
  return p;
}

// A file is told by its first bytes, never its name: what is neither TIFF
// nor JPEG, and a JPEG file of another colour model, is refused before any
// pixel, saying what it is.
TEST(CmykSourceTest, RefusesWhatIsNotACmykImageByItsContent) {
  testsupport::JpegEncoding rgb;
  rgb.input = JCS_RGB;
  rgb.stored = JCS_YCbCr;
  rgb.adobeMarker = false;
  rgb.jfifMarker = true;
  testsupport::JpegEncoding gray;
  gray.input = JCS_GRAYSCALE;
  gray.stored = JCS_GRAYSCALE;
  gray.adobeMarker = false;
  struct Case {
    const char* name;
    Bytes file;
    NotCmyk what;
  };
  const Case cases[] = {
      {"PNG", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, NotCmyk::kPngFile},
      {"PDF", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}, NotCmyk::kPdfFile},
      {"GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, NotCmyk::kGifFile},
      {"BMP", Bytes{'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0}, NotCmyk::kBmpFile},
      {"BM and text", Bytes{'B', 'M', ' ', 'n', 'o', 't', 'e', 's', ' ', 'o', 'n'},
       NotCmyk::kNotTiff},
      {"WebP", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'},
       NotCmyk::kWebpFile},
      {"RIFF that is no WebP", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'},
       NotCmyk::kNotTiff},
      {"two bytes of a JPEG", Bytes{0xFF, 0xD8}, NotCmyk::kNotTiff},
      {"three bytes", Bytes{'I', 'I', '*'}, NotCmyk::kNotTiff},
      {"empty", Bytes{}, NotCmyk::kNotTiff},
      {"RGB JPEG", testsupport::encodeJpeg(pixels(9, 5, 3), 9, 5, rgb), NotCmyk::kRgb},
      {"gray JPEG", testsupport::encodeJpeg(pixels(9, 5, 1), 9, 5, gray), NotCmyk::kGray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.file);
    const Opened o = open(source);
    EXPECT_NE("", o.error);
    EXPECT_EQ(c.what, o.refusal.what);
    EXPECT_EQ(0, o.beforePixelsCalls);
    EXPECT_EQ(nullptr, o.bands);
  }
}

// A CMYK JPEG file gives bands of rows that, put together, are its rows as
// the JPEG file reader gives them in one go; bands are whole rows, small
// enough to bound memory.
TEST(CmykSourceTest, JpegFileReadsInBands) {
  testsupport::JpegEncoding cmyk;
  cmyk.progressive = true;
  const int width = 40, height = 37;
  const Bytes file = testsupport::encodeJpeg(pixels(width, height, 4), width, height, cmyk);

  MemorySource whole(file);
  std::unique_ptr<JpegFile> reference;
  ASSERT_TRUE(openJpegFile(whole, {}, &reference).ok());
  std::array<Bytes, 4> want;
  for (Bytes& b : want) b.assign(static_cast<std::size_t>(width * height), 0);
  ASSERT_TRUE(reference
                  ->readRows(height,
                             {want[0].data(), want[1].data(), want[2].data(), want[3].data()},
                             width)
                  .ok());

  MemorySource source(file);
  Opened o = open(source);
  ASSERT_EQ("", o.error);
  EXPECT_EQ(1, o.beforePixelsCalls);
  ASSERT_EQ(width, o.bands->width());
  ASSERT_EQ(height, o.bands->height());
  ASSERT_GE(o.bands->bandRows(), 1);
  std::array<Bytes, 4> got;
  for (std::int64_t y = 0; y < height; y += o.bands->bandRows()) {
    const std::int64_t rows = std::min<std::int64_t>(o.bands->bandRows(), height - y);
    std::array<Bytes, 4> band;
    for (Bytes& b : band) b.assign(static_cast<std::size_t>(rows * width), 0xEE);
    ASSERT_TRUE(
        o.bands->readBand(rows, {band[0].data(), band[1].data(), band[2].data(), band[3].data()})
            .ok());
    for (std::size_t k = 0; k < 4; ++k) got[k].insert(got[k].end(), band[k].begin(), band[k].end());
  }
  EXPECT_EQ(want, got);
}

// A progressive JPEG file is held whole while it decodes: above the memory
// limit it is refused with libjpeg's line before its rows are decoded,
// where a baseline one of the same size reads.
TEST(CmykSourceTest, JpegMemoryLimit) {
  const int width = 512, height = 512;
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    testsupport::JpegEncoding e;
    e.progressive = progressive;
    const Bytes file = testsupport::encodeJpeg(pixels(width, height, 4), width, height, e);
    MemorySource source(file);
    CmykSourceOptions options;
    options.maxJpegMemory = 1 << 20;
    std::unique_ptr<bands::CmykBandSource> bands;
    CmykRefusal refusal;
    Error err = openCmykSource(source, nullptr, options, &bands, &refusal);
    if (err.ok()) {
      std::array<Bytes, 4> band;
      for (Bytes& b : band) b.assign(static_cast<std::size_t>(bands->bandRows() * width), 0);
      err = bands->readBand(bands->bandRows(),
                            {band[0].data(), band[1].data(), band[2].data(), band[3].data()});
    }
    EXPECT_EQ(NotCmyk::kNone, refusal.what);
    EXPECT_EQ(progressive ? "jpeg: image needs more memory than the limit of 1 MiB" : "",
              err.message());
  }
}

// A TIFF and a BigTIFF file go to the TIFF reader, which tells their
// refusals itself.
TEST(CmykSourceTest, TiffAndBigTiffGoToTheTiffReader) {
  for (bool bigTiff : {false, true}) {
    SCOPED_TRACE(bigTiff ? "BigTIFF" : "TIFF");
    TiffBuilder rgb(false, bigTiff);
    rgb.tag(tiff::tag::kImageWidth, 3)
        .tag(tiff::tag::kImageLength, 2)
        .tag(tiff::tag::kPhotometricInterpretation, 2);
    const Bytes file = rgb.build();
    MemorySource source(file);
    const Opened o = open(source);
    EXPECT_EQ(NotCmyk::kRgb, o.refusal.what);
  }
}

}  // namespace
}  // namespace sources
