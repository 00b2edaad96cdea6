/*
 * Checks the bytes a plate writer sends to a sink, from a size and a gray raster to a finished
 * little-endian TIFF. The helpers go through one sequence: compute the layout, start the writer,
 * append pixels whole or in bands, then finish, and they stop at the first error. Results are
 * compared with a hand-written file, with an independently built expectation and with the output
 * of external TIFF tools. In-memory sinks record requests, and failing sinks cut a plate short at
 * a chosen request, so the tests can also pin down how many writes go out and what happens after
 * an error.
 */
#include "tiffout/tiff_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/gray_view.h"
#include "testing/test_support.h"
#include "tiffformat/tiff_format.h"

namespace {

using namespace tiff::tag;
using testsupport::Bytes;
using testsupport::FailingSink;
using testsupport::MemorySink;

// The failing sinks are given this text, and the tests expect exactly the same text back from the
// writer, with nothing added or replaced on the way.
constexpr const char* kNoSpace = "write /plates/p.tif: No space left on device";

// Steps by 7 modulo 256, starting 3, 10, 17. As 7 is odd, 256 consecutive bytes are all different,
// so a shifted, dropped or repeated pixel shows up in a comparison.
Bytes pattern(std::size_t n) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// The whole plate file of a raster, through the layout and the writer as
// the plate writers use them: the pixels in one band.
Error writeGrayscaleTiff(ByteSink& sink, const GrayView& raster) {
  PlateLayout layout;
  // A size the layout refuses returns here, before a writer exists, so the sink sees no request.
  if (Error err = grayPlateLayout(raster.width, raster.height, &layout); !err.ok()) return err;
  PlateWriter writer(sink, layout);
  Error err = writer.start();
  // The band's length comes from the layout and not from the caller's buffer, so the raster must
  // hold at least width * height bytes. Each later step runs only if the one before it succeeded,
  // which keeps the first error as the result.
  if (err.ok()) err = writer.append({raster.pixels, static_cast<std::size_t>(layout.pixelBytes)});
  if (err.ok()) err = writer.finish();
  return err;
}

// Only the data pointer goes into the view, so w and h alone decide how many bytes are read;
// `pixels` may be longer but not shorter. The check is an EXPECT because gtest's ASSERT macros
// can't be used in a function that returns a value, so after an error the caller still gets the
// bytes written so far.
Bytes writePlate(std::int64_t w, std::int64_t h, const Bytes& pixels) {
  MemorySink sink;
  const Error err = writeGrayscaleTiff(sink, GrayView{w, h, pixels.data()});
  EXPECT_TRUE(err.ok()) << err.message();
  return sink.bytes;
}

// Low byte first, as the "II" header demands. The casts drop everything above 16 bits.
void le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& out, std::uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}

// The plate layout written out entry by entry, with every value field's four
// bytes spelled out, including the trailing bytes of the SHORT fields.
Bytes expectedLayout(std::uint32_t w, std::uint32_t h, const Bytes& pixels) {
  const std::uint32_t n = w * h;
  // Rounds an odd pixel count up to even, since TIFF wants the IFD on a word boundary: 9 pixels
  // take 10 bytes, 6 stay 6. Later offsets build on p, while StripByteCounts keeps the unpadded n.
  const std::uint32_t p = n + (n & 1);
  Bytes out = {0x49, 0x49, 0x2A, 0x00};
  le32(out, p + 8);
  out.insert(out.end(), pixels.begin(), pixels.begin() + n);
  if (p != n) out.push_back(0);
  le16(out, 12);
  // Type 3 is SHORT, with a count of 1. Its value takes the first two bytes of the four-byte
  // field, and `trailing` fills the other two, which a reader of the SHORT ignores.
  auto shortEntry = [&](std::uint16_t tag, std::uint16_t v, std::uint16_t trailing) {
    le16(out, tag), le16(out, 3), le32(out, 1), le16(out, v), le16(out, trailing);
  };
  // Type 4 (LONG) holds its value in the field itself; type 5 (RATIONAL) doesn't fit in four
  // bytes, so v is the file offset of its eight bytes.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t v) {
    le16(out, tag), le16(out, type), le32(out, 1), le32(out, v);
  };
  shortEntry(kImageWidth, static_cast<std::uint16_t>(w), 0);
  shortEntry(kImageLength, static_cast<std::uint16_t>(h), 0);
  shortEntry(kBitsPerSample, 8, 0);
  shortEntry(kCompression, 1, 0);
  shortEntry(kPhotometricInterpretation, 1, 0);
  entry(kStripOffsets, 4, 8);
  shortEntry(kSamplesPerPixel, 1, 0);
  shortEntry(kRowsPerStrip, static_cast<std::uint16_t>(h), 0);
  entry(kStripByteCounts, 4, n);
  // 158 is the 8-byte header, the 2-byte entry count, 12 entries of 12 bytes and the 4-byte
  // next-IFD offset, on top of the p pixel bytes. The second rational follows 8 bytes later. For
  // 3x2, p is 6 and the offsets are 164 and 172.
  entry(kXResolution, 5, p + 158);
  entry(kYResolution, 5, p + 166);
  // The trailing bytes repeat the upper half of YResolution's offset. That is 0 until p + 166
  // reaches 65536; for 256x256 it is 65702 >> 16 = 1.
  shortEntry(kResolutionUnit, 2, static_cast<std::uint16_t>((p + 166) >> 16));
  le32(out, 0);
  // Each rational is a numerator, then a denominator: 72/1 for X, then for Y.
  for (int i = 0; i < 2; ++i) le32(out, 72), le32(out, 1);
  return out;
}

// The top byte is widened to unsigned before its shift, because a byte of 128 or more shifted by
// 24 would not fit in a signed int. The caller must make sure that at + 3 is inside the buffer.
std::uint32_t read32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

TEST(TiffWriterTest, ThreeByTwoByteForByte) {
  const Bytes pixels = {0, 10, 20, 30, 40, 255};
  const Bytes want = {
      0x49, 0x49, 0x2A, 0x00, 0x0E, 0x00, 0x00, 0x00,                          // header, IFD at 14
      0,    10,   20,   30,   40,   255,                                       // pixels
      0x0C, 0x00,                                                              // 12 entries
      0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // ImageWidth 3
      0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // ImageLength 2
      0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // BitsPerSample
      0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // Compression
      0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // Photometric
      0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // StripOffsets
      0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // SamplesPerPixel
      0x16, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // RowsPerStrip
      0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // StripByteCounts
      0x1A, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 0x00,  // XResolution @164
      0x1B, 0x01, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0xAC, 0x00, 0x00, 0x00,  // YResolution @172
      0x28, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // ResolutionUnit
      0x00, 0x00, 0x00, 0x00,                                                  // no next IFD
      0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                          // 72/1
      0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                          // 72/1
  };
  ASSERT_EQ(180u, want.size());
  EXPECT_EQ(want, writePlate(3, 2, pixels));
}

TEST(TiffWriterTest, LayoutsOfEdgeSizes) {
  struct Case {
    std::int64_t w, h;
    std::size_t fileSize;
    std::uint32_t ifdOffset, xResAt, yResAt;
  };
  // The file size is the padded pixel count plus 174. For 3x3, 9 pixels pad to 10, giving 184
  // bytes, the IFD at 18 and the rationals at 168 and 176.
  const Case cases[] = {
      {1, 1, 176, 10, 160, 168},  // filler byte at 9
      {3, 3, 184, 18, 168, 176},  // odd count: padded to 10
      {3, 2, 180, 14, 164, 172},
      {0, 5, 174, 8, 158, 166},  // no pixels at all
      {7, 0, 174, 8, 158, 166},
      {256, 256, 65710, 65544, 65694, 65702},  // YResolution's offset passes 65535
      {255, 257, 65710, 65544, 65694, 65702},  // odd, same padded size
  };
  for (const Case& c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.w * c.h);
    const Bytes pixels = pattern(n);
    const Bytes got = writePlate(c.w, c.h, pixels);
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
    // Fatal on purpose: the reads below index `got` at fixed offsets, so a wrong size must stop
    // the test first.
    ASSERT_EQ(c.fileSize, got.size()) << what;
    PlateLayout layout;
    ASSERT_TRUE(grayPlateLayout(c.w, c.h, &layout).ok()) << what;
    EXPECT_EQ(c.fileSize, layout.fileSize()) << what;
    EXPECT_EQ(n, layout.pixelBytes) << what;
    EXPECT_EQ(
        expectedLayout(static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h), pixels),
        got)
        << what;
    EXPECT_EQ(c.ifdOffset, read32(got, 4)) << what;
    // Skips the 2-byte entry count, nine whole entries, then the tag, type and count (8 bytes) of
    // the tenth, to land on its value field. For 3x2 that is 14 + 2 + 108 + 8 = 132.
    EXPECT_EQ(c.xResAt, read32(got, c.ifdOffset + 2 + 9 * 12 + 8)) << what;
    EXPECT_EQ(c.yResAt, read32(got, c.ifdOffset + 2 + 10 * 12 + 8)) << what;
    EXPECT_EQ(8u, read32(got, c.ifdOffset + 2 + 5 * 12 + 8)) << what;  // StripOffsets
    EXPECT_EQ(n, read32(got, c.ifdOffset + 2 + 8 * 12 + 8)) << what;   // StripByteCounts
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), got.begin() + 8)) << what;
    if (n % 2 == 1) {
      EXPECT_EQ(0, got[8 + n]) << what;
    }
  }
}

TEST(TiffWriterTest, ResolutionUnitCarriesUpperHalfOfYResolutionOffset) {
  const Bytes got = writePlate(256, 256, Bytes(65536, 255));
  const std::size_t ifd = 65544;
  // Returns the raw four bytes of an entry's value field, counting entries from 0, so the bytes
  // after a SHORT can be checked as well.
  const auto field = [&](int entry) {
    const std::size_t at = ifd + 2 + static_cast<std::size_t>(entry) * 12 + 8;
    return Bytes(got.begin() + static_cast<std::ptrdiff_t>(at),
                 got.begin() + static_cast<std::ptrdiff_t>(at + 4));
  };
  // 65702 is 0x000100A6, so the low byte comes first and the upper half is 01 00. ResolutionUnit
  // below must end in the same two bytes after its own value 2.
  EXPECT_EQ((Bytes{0xA6, 0x00, 0x01, 0x00}), field(10));  // YResolution at 65702
  EXPECT_EQ((Bytes{0x02, 0x00, 0x01, 0x00}), field(11));  // ResolutionUnit
  // The other SHORT entries. 5 and 8 are LONG, 9 and 10 are RATIONAL offsets, and 11 is the one
  // entry whose trailing bytes are not zero here.
  for (int shortEntry : {0, 1, 2, 3, 4, 6, 7}) {
    EXPECT_EQ(0, field(shortEntry)[2]) << shortEntry;
    EXPECT_EQ(0, field(shortEntry)[3]) << shortEntry;
  }
  EXPECT_EQ((Bytes{0x00, 0x01, 0x00, 0x00}), field(0));  // width 256
  // A white page.
  EXPECT_TRUE(std::all_of(got.begin() + 8, got.begin() + 8 + 65536,
                          [](std::uint8_t b) { return b == 255; }));
}

TEST(TiffWriterTest, PixelsGoOutInOneRequestStraightFromTheRaster) {
  const Bytes pixels = pattern(300 * 201);
  MemorySink sink;
  ASSERT_TRUE(writeGrayscaleTiff(sink, GrayView{300, 201, pixels.data()}).ok());
  int pixelRequests = 0;
  for (const auto& r : sink.requests) {
    // A request whose address equals the raster's own shows that the pixels were passed on without
    // an intermediate copy.
    if (r.data() == pixels.data()) {
      ++pixelRequests;
      EXPECT_EQ(pixels.size(), r.size());
    }
  }
  EXPECT_EQ(1, pixelRequests);
  // Only the first width * height bytes of a longer buffer are written.
  const Bytes longer = pattern(7);
  // 3x2 needs 6 bytes, so the seventh byte must appear in neither the pixels nor the filler.
  EXPECT_EQ(expectedLayout(3, 2, longer), writePlate(3, 2, longer));
}

TEST(TiffWriterTest, PlatesOfOneSizeDifferOnlyInPixels) {
  const Bytes a = writePlate(5, 3, Bytes(15, 255));
  const Bytes b = writePlate(5, 3, pattern(15));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 8, b.begin()));
  // Starts right behind the 15 pixels, so the comparison takes in the filler byte as well as the
  // IFD and the rationals.
  EXPECT_TRUE(std::equal(a.begin() + 8 + 15, a.end(), b.begin() + 8 + 15));
}

TEST(TiffWriterTest, FailedWriteStopsAndComesBackUnchanged) {
  // Odd pixel count, so the filler write is among the requests too.
  const Bytes pixels = pattern(15);
  const Bytes full = writePlate(5, 3, pixels);
  MemorySink counter;
  ASSERT_TRUE(writeGrayscaleTiff(counter, GrayView{5, 3, pixels.data()}).ok());
  // The successful run above tells how many requests this plate takes, and each of them gets its
  // turn to fail, counted from 0.
  for (std::size_t failAt = 0; failAt < counter.requests.size(); ++failAt) {
    FailingSink sink(failAt, kNoSpace);
    const Error err = writeGrayscaleTiff(sink, GrayView{5, 3, pixels.data()});
    ASSERT_FALSE(err.ok()) << failAt;
    EXPECT_EQ(kNoSpace, err.message()) << failAt;
    EXPECT_EQ(failAt + 1, sink.calls) << failAt;
    // The helper makes no further writer call after an error, so a nonzero count would mean that
    // the failing call itself went on to send another request.
    EXPECT_EQ(0u, sink.callsAfterFailure) << failAt;
    // What went out before the failure is the start of the real file.
    ASSERT_LE(sink.bytes.size(), full.size());
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), full.begin())) << failAt;
  }
}

TEST(TiffWriterTest, SizesTheFormatCannotStateAreRefusedBeforeAnyWrite) {
  struct Case {
    std::int64_t w, h;
    const char* want;
  };
  // 65536 is the first side that no longer fits a 16-bit field. The last case breaks both rules
  // and must be reported as an invalid size, so the sign check takes precedence over the limit.
  const Case cases[] = {
      {65536, 1, "размер изображения 65536x1 превышает предел формата пластин 65535x65535"},
      {1, 65536, "размер изображения 1x65536 превышает предел формата пластин 65535x65535"},
      {100000, 100000,
       "размер изображения 100000x100000 превышает предел формата пластин 65535x65535"},
      {-1, 5, "недопустимый размер изображения -1x5"},
      {5, -1, "недопустимый размер изображения 5x-1"},
      {-70000, 70000, "недопустимый размер изображения -70000x70000"},
  };
  for (const Case& c : cases) {
    MemorySink sink;
    // No pixels at all: the writer must not look for them.
    const Error err = writeGrayscaleTiff(sink, GrayView{c.w, c.h, nullptr});
    EXPECT_EQ(c.want, err.message()) << c.w << "x" << c.h;
    EXPECT_TRUE(sink.requests.empty()) << c.w << "x" << c.h;
  }
}

// ---- Pixels in bands -----------------------------------------------------

// Appends a raster's rows `rowsPerBand` at a time, each band copied into one
// reused buffer so that the writer cannot lean on the raster itself; then
// finishes the plate. Returns the first error.
Error writeInBands(ByteSink& sink, std::int64_t w, std::int64_t h, const Bytes& pixels,
                   std::int64_t rowsPerBand) {
  PlateLayout layout;
  if (Error err = grayPlateLayout(w, h, &layout); !err.ok()) return err;
  PlateWriter writer(sink, layout);
  if (Error err = writer.start(); !err.ok()) return err;
  Bytes buffer;
  // rowsPerBand must be positive or the loop would not advance. With a height of 0 nothing is
  // appended and the plate goes straight from start to finish. For 3x3 in bands of 2 rows, the
  // appends are 6 and then 3 bytes.
  for (std::int64_t row = 0; row < h; row += rowsPerBand) {
    const std::int64_t rows = std::min(rowsPerBand, h - row);
    const auto begin = pixels.begin() + static_cast<std::ptrdiff_t>(row * w);
    buffer.assign(begin, begin + static_cast<std::ptrdiff_t>(rows * w));
    if (Error err = writer.append(buffer); !err.ok()) return err;
  }
  return writer.finish();
}

TEST(TiffWriterTest, BandsGiveTheWholeRastersFileByteForByte) {
  struct Case {
    std::int64_t w, h, rowsPerBand;
  };
  const Case cases[] = {
      {3, 2, 1},        // even pixel count, a row at a time
      {3, 3, 2},        // odd: filler after a short last band
      {1, 1, 5},        // one band larger than the raster's rows
      {301, 219, 7},    // many bands, a short last one
      {256, 256, 256},  // YResolution's offset passes 65535
      {5, 0, 4},        // no rows
      {0, 3, 1},        // no columns either
  };
  for (const Case& c : cases) {
    const std::string what =
        std::to_string(c.w) + "x" + std::to_string(c.h) + " by " + std::to_string(c.rowsPerBand);
    const Bytes pixels = pattern(static_cast<std::size_t>(c.w * c.h));
    MemorySink sink;
    const Error err = writeInBands(sink, c.w, c.h, pixels, c.rowsPerBand);
    ASSERT_TRUE(err.ok()) << what << ": " << err.message();
    EXPECT_EQ(writePlate(c.w, c.h, pixels), sink.bytes) << what;
    // The head, one write request per band, each as long as its band, the
    // tail.
    const std::size_t bands =
        c.w == 0 ? 0 : static_cast<std::size_t>((c.h + c.rowsPerBand - 1) / c.rowsPerBand);
    // Two requests besides the bands, even for an odd pixel count, so the filler byte has to
    // travel with the tail.
    ASSERT_EQ(bands + 2, sink.requests.size()) << what;
    for (std::size_t band = 0; band < bands; ++band) {
      const std::int64_t rows =
          std::min(c.rowsPerBand, c.h - static_cast<std::int64_t>(band) * c.rowsPerBand);
      // Only the sizes are compared: the bands came from a buffer local to the helper, which is
      // gone by now, so the recorded data pointers must not be followed.
      EXPECT_EQ(static_cast<std::size_t>(rows * c.w), sink.requests[1 + band].size())
          << what << ", band " << band;
    }
  }
}

TEST(TiffWriterTest, BandsThatDoNotAddUpStopThePlate) {
  PlateLayout layout;
  ASSERT_TRUE(grayPlateLayout(3, 2, &layout).ok());
  constexpr const char* kNotAddingUp = "tiffout: pixel bands do not add up to 6 bytes";
  {
    // Rows missing: no tail.
    MemorySink sink;
    PlateWriter writer(sink, layout);
    ASSERT_TRUE(writer.start().ok());
    ASSERT_TRUE(writer.append(Bytes{1, 2, 3}).ok());
    // 3 of the 6 bytes have arrived. The sink must still hold just the 8-byte header and that band
    // afterwards.
    EXPECT_EQ(kNotAddingUp, writer.finish().message());
    EXPECT_EQ(8u + 3, sink.bytes.size());
  }
  {
    // A band past the end: none of it goes out.
    MemorySink sink;
    PlateWriter writer(sink, layout);
    ASSERT_TRUE(writer.start().ok());
    ASSERT_TRUE(writer.append(Bytes{1, 2, 3}).ok());
    // 3 + 4 passes 6, so the whole band is turned down, not trimmed to the 3 bytes that would
    // still fit.
    EXPECT_EQ(kNotAddingUp, writer.append(Bytes{4, 5, 6, 7}).message());
    EXPECT_EQ(8u + 3, sink.bytes.size());
  }
}

TEST(TiffWriterTest, AFailedWriteBetweenBandsEndsThePlate) {
  const Bytes pixels = pattern(12);
  // Request 0 is the head and, with one row per band, requests 1 to 4 are the four bands, so the
  // failure hits each band in turn.
  for (std::size_t failAt = 1; failAt <= 4; ++failAt) {
    FailingSink sink(failAt, kNoSpace);
    const Error err = writeInBands(sink, 3, 4, pixels, 1);
    EXPECT_EQ(kNoSpace, err.message()) << failAt;
    EXPECT_EQ(0u, sink.callsAfterFailure) << failAt;
    EXPECT_EQ(failAt + 1, sink.calls) << failAt;
  }
}

TEST(TiffWriterTest, LargestSidesFillTheSixteenBitFields) {
  struct Case {
    std::int64_t w, h;
  };
  // 65535 is 0xFFFF, the largest SHORT. The first two cases have an odd pixel count that pads to
  // 65536, so YResolution's offset passes 65535 too; the third has the full width but no pixels.
  for (const Case c : {Case{65535, 1}, Case{1, 65535}, Case{65535, 0}}) {
    const std::size_t n = static_cast<std::size_t>(c.w * c.h);
    const Bytes pixels = pattern(n);
    const Bytes got = writePlate(c.w, c.h, pixels);
    EXPECT_EQ(
        expectedLayout(static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h), pixels),
        got)
        << c.w << "x" << c.h;
  }
}

// ---- Read back by libtiff's own tools ------------------------------------

std::string runAndCapture(const std::string& command, const std::filesystem::path& out) {
  // stderr goes into the same file as stdout, so that libtiff's warnings end up in the text the
  // caller searches. The quotes keep a path with spaces in one shell argument.
  const int rc = std::system((command + " > '" + out.string() + "' 2>&1").c_str());
  const std::string text = testsupport::readText(out);
  EXPECT_EQ(0, rc) << command << "\n" << text;
  return text;
}

TEST(TiffWriterTest, LibtiffReadsPlateBack) {
#ifdef _WIN32
  GTEST_SKIP() << "uses the Linux libtiff and ImageMagick tools";
#endif
  if (!std::filesystem::exists("/usr/bin/tiffinfo") ||
      !std::filesystem::exists("/usr/bin/convert")) {
    GTEST_SKIP() << "libtiff tools (tiffinfo) and ImageMagick (/usr/bin/convert) are not installed";
  }
  const std::filesystem::path dir = testsupport::scratchDirForTest();
  struct Case {
    std::int64_t w, h;
  };
  // 301x219 has 65919 pixels, padded to 65920, so YResolution's offset is 66086 and
  // ResolutionUnit's trailing bytes are not zero. The tool must still read the unit as inches and
  // print no warning.
  for (const Case c : {Case{3, 2}, Case{7, 5}, Case{1, 1}, Case{301, 219}}) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
    const Bytes pixels = pattern(static_cast<std::size_t>(c.w * c.h));
    const std::filesystem::path plate = dir / ("plate_" + what + ".tif");
    testsupport::MemorySink sink;
    ASSERT_TRUE(writeGrayscaleTiff(sink, GrayView{c.w, c.h, pixels.data()}).ok());
    testsupport::writeFile(plate, sink.bytes);

    const std::string info =
        runAndCapture("/usr/bin/tiffinfo '" + plate.string() + "'", dir / "info.txt");
    EXPECT_NE(std::string::npos, info.find("Image Width: " + std::to_string(c.w) +
                                           " Image Length: " + std::to_string(c.h)))
        << info;
    EXPECT_NE(std::string::npos, info.find("Resolution: 72, 72 pixels/inch")) << info;
    EXPECT_NE(std::string::npos, info.find("Bits/Sample: 8")) << info;
    EXPECT_NE(std::string::npos, info.find("min-is-black")) << info;
    EXPECT_EQ(std::string::npos, info.find("Warning")) << info;

    // ImageMagick decodes through libtiff; raw gray bytes come back.
    const std::filesystem::path raw = dir / "pixels.gray";
    runAndCapture("/usr/bin/convert '" + plate.string() + "' -depth 8 'gray:" + raw.string() + "'",
                  dir / "convert.txt");
    EXPECT_EQ(pixels, testsupport::readFile(raw)) << what;
  }
  // Reached only if no ASSERT has failed; after a fatal failure the scratch files stay behind.
  std::filesystem::remove_all(dir);
}

}  // namespace
