// The plate layouts beyond the fixed one, read back by libtiff where it is
// there to read them: other resolutions, compressed strips, LONG sides and
// BigTIFF.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testing/memory_io.h"
#include "testing/test_support.h"
#include "tiffout/tiff_writer.h"

#ifdef PLATESEP_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using codecs::PlateCompression;
using testsupport::Bytes;
using testsupport::MemoryFile;

// A plate's worth of scan: smooth tones, noise and paper, so every coder
// meets runs and literals.
Bytes plateLike(std::size_t w, std::size_t h) {
  // Seeding from the size makes a plate of given sides come out the same on each run, so a failure
  // can be repeated.
  std::mt19937 rng(static_cast<std::uint32_t>(w * 31 + h));
  Bytes b(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t v = 255;
      // Integer division sets the borders of the thirds. At w = 5, column 0 is tone, columns 1 and
      // 2 are noise, and 3 and 4 stay paper; at w = 1 both borders are 0, so the whole plate is
      // 255.
      if (x < w / 3)
        v = static_cast<std::uint8_t>((x + y) / 3);
      else if (x < 2 * w / 3)
        v = static_cast<std::uint8_t>(rng());
      b[y * w + x] = v;
    }
  }
  return b;
}

// The whole uncompressed plate file of `pixels` in `format`.
Bytes layoutFile(std::int64_t w, std::int64_t h, const Bytes& pixels, const PlateFormat& format) {
  // Nothing is added between the parts, so the padding for an odd pixel count must already be in
  // the head or tail for the size check to hold.
  PlateLayout layout;
  const Error err = grayPlateLayout(w, h, format, &layout);
  EXPECT_TRUE(err.ok()) << err.message();
  Bytes file = layout.head;
  file.insert(file.end(), pixels.begin(), pixels.end());
  file.insert(file.end(), layout.tail.begin(), layout.tail.end());
  EXPECT_EQ(layout.fileSize(), file.size());
  return file;
}

TEST(PlateLayoutTest, ClassicUntilTheFileWouldPassFourGibibytes) {
  struct Case {
    std::int64_t w, h;
    bool longSides, bigTiff;
  };
  // 65535 x 65535 is the fixed layout's largest; one more column needs
  // LONG sides but still fits 32-bit offsets; two more pass 2^32 bytes.
  const Case cases[] = {
      {65535, 65535, false, false}, {65536, 65535, true, false}, {65537, 65535, true, true},
      {70000, 300, true, false},    {300, 70000, true, false},   {65536, 65536, true, true},
  };
  for (const Case& c : cases) {
    const UncompressedLayout layout = uncompressedLayout(c.w, c.h);
    EXPECT_EQ(c.longSides, layout.longSides) << c.w << "x" << c.h;
    EXPECT_EQ(c.bigTiff, layout.bigTiff) << c.w << "x" << c.h;
    const std::uint64_t n = static_cast<std::uint64_t>(c.w) * static_cast<std::uint64_t>(c.h);
    // The pixel bytes are rounded up to even. Classic overhead is 174 bytes: an 8-byte header, 2 +
    // 12 * 12 + 4 of directory and 16 for two resolutions. In BigTIFF a resolution's 8 bytes fit
    // the entry's own field, so no such 16 are added. For 65537 x 65535 the pixels alone are 2^32
    // - 1 bytes, and the overhead takes the file past the classic limit.
    EXPECT_EQ(c.bigTiff ? n + (n & 1) + 16 + 8 + 12 * 20 + 8 : n + (n & 1) + 174, layout.fileSize);
  }
  EXPECT_TRUE(classicTiffHolds(0xFFFFFFFFu));
  EXPECT_FALSE(classicTiffHolds(0x100000000u));
}

TEST(PlateLayoutTest, DefaultFormatIsTheFixedLayoutAndSizeLimit) {
  // One pixel past 65535 on a side is refused unless anySize is set; a negative side is refused
  // even then.
  EXPECT_FALSE(checkPlateSize(65536, 1, PlateFormat{}).ok());
  PlateFormat any;
  any.anySize = true;
  EXPECT_TRUE(checkPlateSize(70000, 300, any).ok());
  EXPECT_FALSE(checkPlateSize(-1, 300, any).ok());
  // The default format, any size allowed or not, is the fixed layout.
  PlateLayout fixed;
  // The overload without a format gives the reference bytes. 5 x 3 is 15 pixels, an odd count, so
  // the comparison takes in the padding as well.
  ASSERT_TRUE(grayPlateLayout(5, 3, &fixed).ok());
  const Bytes pixels = plateLike(5, 3);
  Bytes whole = fixed.head;
  whole.insert(whole.end(), pixels.begin(), pixels.end());
  whole.insert(whole.end(), fixed.tail.begin(), fixed.tail.end());
  EXPECT_EQ(whole, layoutFile(5, 3, pixels, any));
  EXPECT_EQ(whole, layoutFile(5, 3, pixels, PlateFormat{}));
}

TEST(PlateLayoutTest, RowsPerStripKeepStripsNearSixtyFourKibibytes) {
  // Five rows of 12000 are 60000 bytes, while a sixth would pass 65536.
  EXPECT_EQ(5u, compressedRowsPerStrip(12000));
  // RowsPerStrip stays within its SHORT.
  EXPECT_EQ(65535u, compressedRowsPerStrip(1));
  // A row longer than 64 KiB still gets a strip of its own, so the result does not fall to 0.
  // Width 0 gives the upper bound.
  EXPECT_EQ(1u, compressedRowsPerStrip(70000));
  EXPECT_EQ(65535u, compressedRowsPerStrip(0));
}

TEST(PlateLayoutTest, MorePixelsThanThePlateHoldsAreRefused) {
  MemoryFile file;
  PlateFormat format;
  format.compression = PlateCompression::kLzw;
  StripEncoderPool pool(format.compression);
  std::unique_ptr<StripPlateWriter> writer;
  ASSERT_TRUE(StripPlateWriter::open(file, 4, 2, format, pool, 1, &writer).ok());
  // The plate holds 4 * 2 = 8 bytes, so nine are one too many.
  const Bytes nine(9, 1);
  EXPECT_EQ("tiffout: pixel bands do not add up to 8 bytes", writer->append(nine).message());
  // The refused band leaves the writer usable and is not counted. These 5 bytes are accepted, and
  // finish then fails because they fall short of 8.
  ASSERT_TRUE(writer->append({nine.data(), 5}).ok());
  EXPECT_EQ("tiffout: pixel bands do not add up to 8 bytes", writer->finish().message());
}

#ifdef PLATESEP_HAVE_LIBTIFF

// Writes a compressed plate, its pixels handed over in pieces of `piece`
// bytes that cut across rows and strips.
Bytes writeStrips(std::int64_t w, std::int64_t h, const Bytes& pixels, const PlateFormat& format,
                  std::size_t piece, bool* bigTiff = nullptr) {
  // The file and the pool are declared before the writer that is given both, so they are destroyed
  // after it.
  MemoryFile file;
  StripEncoderPool pool(format.compression);
  std::unique_ptr<StripPlateWriter> writer;
  Error err = StripPlateWriter::open(file, w, h, format, pool, 3, &writer);
  EXPECT_TRUE(err.ok()) << err.message();
  if (!err.ok()) return {};
  // The last piece may be shorter: 301 x 203 is 61103 bytes, which makes seven pieces of 7777 and
  // one of 6664. `piece` must not be 0, or the loop would not advance.
  for (std::size_t at = 0; at < pixels.size() && err.ok(); at += piece) {
    err = writer->append({pixels.data() + at, std::min(piece, pixels.size() - at)});
  }
  // finish runs only if each append succeeded, so the check below reports the first error and not
  // a later one caused by it.
  if (err.ok()) err = writer->finish();
  EXPECT_TRUE(err.ok()) << err.message();
  if (bigTiff != nullptr) *bigTiff = writer->bigTiff();
  return file.bytes;
}

// What libtiff reported about a file. The defaults stay where a field was not read; a predictor of
// 1 means none.
struct Read {
  std::uint32_t w = 0, h = 0;
  std::uint16_t compression = 0, predictor = 1, unit = 0;
  float xres = 0, yres = 0;
  bool bigTiff = false;
  Bytes pixels;
};

// Writes `file` to the scratch directory and reads it back through libtiff. A file that does not
// open gives the default Read, and a row that does not decode gives empty pixels, so either way
// the caller's comparison with real pixels fails. Calls with the same `name` reuse one path, and
// the handle is closed on each way out after a successful open.
Read readWithLibtiff(const Bytes& file, const std::string& name) {
  const auto dir = testsupport::scratchDir("plate_layouts");
  const auto path = dir / (name + ".tif");
  testsupport::writeFile(path, file);
  Read r;
  // This handler is global to the process, so libtiff's warnings stay off for later tests too.
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.string().c_str(), "r");
  if (t == nullptr) return r;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.w);
  TIFFGetField(t, TIFFTAG_COMPRESSION, &r.compression);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.h);
  // The predictor belongs to the LZW and Deflate codecs; for PackBits it is not asked for and
  // stays 1.
  if (r.compression != COMPRESSION_PACKBITS) TIFFGetField(t, TIFFTAG_PREDICTOR, &r.predictor);
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &r.xres);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &r.yres);
  TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &r.unit);
  // True only for a little-endian BigTIFF. The result of TIFFGetMode is discarded by the comma and
  // has no part in the answer.
  r.bigTiff = TIFFIsBigEndian(t) == 0 && (TIFFGetMode(t), TIFFIsBigTIFF(t) != 0);
  // The buffer is one byte per pixel, which fits the 8-bit, single-sample plates read here.
  Bytes row(r.w);
  for (std::uint32_t y = 0; y < r.h; ++y) {
    if (TIFFReadScanline(t, row.data(), y) < 0) {
      TIFFClose(t);
      r.pixels.clear();
      return r;
    }
    r.pixels.insert(r.pixels.end(), row.begin(), row.end());
  }
  TIFFClose(t);
  return r;
}

TEST(PlateLayoutTest, LibtiffReadsEveryCompressionToTheSamePixels) {
  struct Size {
    std::int64_t w, h;
  };
  // Heights that are no multiple of the strip's rows (13 rows of 5000, 65536
  // rows of 1), a plate of one pixel, and a side past 65535.
  const Size sizes[] = {{301, 203}, {5000, 40}, {1, 1}, {1, 70000}, {70001, 3}};
  const std::pair<PlateCompression, std::uint16_t> kinds[] = {
      {PlateCompression::kLzw, COMPRESSION_LZW},
      {PlateCompression::kDeflate, COMPRESSION_ADOBE_DEFLATE},
      {PlateCompression::kPackBits, COMPRESSION_PACKBITS}};
  for (const Size& s : sizes) {
    const Bytes pixels = plateLike(static_cast<std::size_t>(s.w), static_cast<std::size_t>(s.h));
    for (const auto& [kind, code] : kinds) {
      PlateFormat format;
      format.compression = kind;
      format.anySize = true;
      // Two fractions and a unit: 1181/1 across, 600/1 down, and 3 for centimetres. The differing
      // axes would show up a swap.
      format.resolution = {1181, 1, 600, 1, 3};
      const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " " +
                               std::string(codecs::plateCompressionInfo(kind).name);
      // Starts as true so that the check below passes only if writeStrips really stored false.
      bool big = true;
      // 7777 divides neither the row lengths nor the strip sizes, so pieces end in the middle of
      // rows. At 5000 x 40 the strips hold 13, 13, 13 and 1 rows.
      const Read r = readWithLibtiff(writeStrips(s.w, s.h, pixels, format, 7777, &big), "c");
      EXPECT_FALSE(big) << what;
      EXPECT_EQ(static_cast<std::uint32_t>(s.w), r.w) << what;
      EXPECT_EQ(static_cast<std::uint32_t>(s.h), r.h) << what;
      EXPECT_EQ(code, r.compression) << what;
      // 2 is horizontal differencing, expected with LZW and Deflate.
      EXPECT_EQ(kind == PlateCompression::kPackBits ? 1 : 2, r.predictor) << what;
      EXPECT_EQ(1181.0f, r.xres) << what;
      EXPECT_EQ(600.0f, r.yres) << what;
      EXPECT_EQ(RESUNIT_CENTIMETER, r.unit) << what;
      EXPECT_TRUE(r.pixels == pixels) << what;
    }
  }
}

TEST(PlateLayoutTest, LibtiffReadsUncompressedPlatesOfOtherLayouts) {
  PlateFormat format;
  format.anySize = true;
  // 3000/10 and 3001/10 in inches, so the denominators matter: ignoring them would read back as
  // 3000 and 3001.
  format.resolution = {3000, 10, 3001, 10, 2};
  // An odd pixel count (35), a width past 65535 and a height past 65535.
  for (const auto& [w, h] : {std::pair<std::int64_t, std::int64_t>{7, 5}, {70000, 2}, {3, 66000}}) {
    const Bytes pixels = plateLike(static_cast<std::size_t>(w), static_cast<std::size_t>(h));
    const Bytes file = layoutFile(w, h, pixels, format);
    EXPECT_EQ(uncompressedLayout(w, h, format).fileSize, file.size());
    const Read r = readWithLibtiff(file, "u");
    EXPECT_EQ(static_cast<std::uint32_t>(w), r.w);
    EXPECT_EQ(COMPRESSION_NONE, r.compression);
    EXPECT_FLOAT_EQ(300.0f, r.xres);
    EXPECT_FLOAT_EQ(300.1f, r.yres);
    EXPECT_TRUE(r.pixels == pixels) << w << "x" << h;
  }
}

// The BigTIFF form of a compressed plate's directory, as the writer makes
// it past 4 GiB, laid out around small strips: libtiff reads it.
TEST(PlateLayoutTest, LibtiffReadsTheBigTiffDirectory) {
  const std::int64_t w = 300, h = 500;
  const Bytes pixels = plateLike(w, h);
  PlateFormat format;
  format.compression = PlateCompression::kPackBits;
  auto encoder = codecs::makeStripEncoder(format.compression);
  const std::uint64_t rows = compressedRowsPerStrip(w);
  Bytes file(16, 0);
  std::vector<std::uint64_t> offsets, counts;
  for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(h); y += rows) {
    // The last strip takes what is left: at 300 pixels a row, 218 rows fit, so 500 rows split into
    // 218, 218 and 64.
    const std::uint64_t n = std::min<std::uint64_t>(rows, h - y);
    // Sized for the encoder's bound first, then cut to the length it returned, so that the byte
    // count and the inserted data agree.
    Bytes coded(encoder->bound(w, n));
    coded.resize(encoder->encode({pixels.data() + y * w, n * w}, w, coded.data()));
    // The offset is the file's size before the strip goes in.
    offsets.push_back(file.size());
    counts.push_back(coded.size());
    file.insert(file.end(), coded.begin(), coded.end());
  }
  // The directory must start at an even offset. The padding comes after the last strip and is not
  // in its byte count.
  if (file.size() & 1) file.push_back(0);
  Bytes tail, head;
  // `true` asks for the BigTIFF form in spite of the small size; the 16-byte head then exactly
  // covers the room kept at the start.
  compressedPlateDirectory(w, h, format, rows, offsets, counts, file.size(), true, &tail, &head);
  ASSERT_EQ(16u, head.size());
  file.insert(file.end(), tail.begin(), tail.end());
  std::copy(head.begin(), head.end(), file.begin());
  const Read r = readWithLibtiff(file, "big");
  EXPECT_TRUE(r.bigTiff);
  EXPECT_EQ(static_cast<std::uint32_t>(h), r.h);
  EXPECT_TRUE(r.pixels == pixels);
}

#endif

}  // namespace
