/*
 * Tests of the CMYK band reader against small TIFF files built in memory. Synthetic samples are
 * cut into strips or tiles, coded and wrapped in a directory; the reader decodes the file, and its
 * four ink planes are compared with plate values computed straight from the samples. Other cases
 * write a directory by hand, so that a single tag or strip can be wrong, and check the refusal,
 * the error text or how much was read. Most tests decode through decodeFile, which also counts the
 * calls of the size hook and the reads after it, while a few open a band source and step through
 * its bands. Many cases run with one thread and with several, because the result must not depend
 * on how the blocks are shared out.
 */
#include "sources/tiff_cmyk.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "sources/cmyk_classify.h"
#include "sources/cmyk_rows.h"
#include "testing/cmyk_image.h"
#include "testing/jpeg_encoder.h"
#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"

namespace sources {
namespace {

using testsupport::Bytes;
using testsupport::CmykImage;
using testsupport::decodeCmyk;
using testsupport::encodeDeflate;
using testsupport::encodeLzw;
using testsupport::MemorySource;
using testsupport::TiffBuilder;
using tiff::type::kAscii;
using tiff::type::kLong;
using tiff::type::kShort;

// The tags the files below are built with.
enum : std::uint16_t {
  kWidth = tiff::tag::kImageWidth,
  kLength = tiff::tag::kImageLength,
  kBits = tiff::tag::kBitsPerSample,
  kCompression = tiff::tag::kCompression,
  kPhotometric = tiff::tag::kPhotometricInterpretation,
  kStripOffsets = tiff::tag::kStripOffsets,
  kSamplesPerPixel = tiff::tag::kSamplesPerPixel,
  kRowsPerStrip = tiff::tag::kRowsPerStrip,
  kStripByteCounts = tiff::tag::kStripByteCounts,
  kPlanar = tiff::tag::kPlanarConfiguration,
  kPredictor = tiff::tag::kPredictor,
  kTileWidth = tiff::tag::kTileWidth,
  kTileLength = tiff::tag::kTileLength,
  kTileOffsets = tiff::tag::kTileOffsets,
  kTileByteCounts = tiff::tag::kTileByteCounts,
  kInkSet = tiff::tag::kInkSet,
  kExtraSamples = tiff::tag::kExtraSamples,
  kSampleFormat = tiff::tag::kSampleFormat,
};

// The samples of a test image: width x height pixels of `samples` values,
// the four inks first.
struct Samples {
  // The values are interleaved, row after row, so v must hold width * height * samples entries
  // before at() is used.
  std::uint32_t width = 0, height = 0, samples = 4;
  std::vector<std::uint16_t> v;
  // There is no range check: x, y and k must lie inside the image. The row product is computed in
  // size_t so that a large image does not wrap at 32 bits. In a 19-wide image of 4 samples, pixel
  // (2, 1) starts at (19 + 2) * 4 = 84.
  std::uint16_t at(std::uint32_t x, std::uint32_t y, std::uint32_t k) const {
    return v[(std::size_t{y} * width + x) * samples + k];
  }
};

// Values that reach every byte value and, for 16 bits, the edges of the
// 8-bit reduction in the first row.
Samples makeSamples(std::uint32_t width, std::uint32_t height, std::uint32_t samples,
                    unsigned bits) {
  // The list is empty at first and filled in the order that at() expects: rows outermost, samples
  // innermost.
  Samples s{width, height, samples, {}};
  // Several of these are neighbours on either side of a step in floor((65535 - v) / 257): 257
  // gives 65278 / 257 = 254 exactly, while 258 gives 253.
  const std::uint16_t edges16[] = {0, 1, 256, 257, 258, 32896, 32897, 65278, 65279, 65534, 65535};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t k = 0; k < samples; ++k) {
        // Unsigned arithmetic wraps by definition, so the same image comes out on each platform
        // and in each run. The sample index takes part, which makes the inks differ from one
        // another and lets a swap of planes show.
        std::uint32_t v = (x * 2654435761u) ^ (y * 40503u + k * 977u) ^ (x * y * 31u);
        v = bits == 8 ? v % 256 : v % 65536;
        // The edge list is rotated by the sample index, so that in a row of at least eleven pixels
        // each ink meets all eleven values, at different columns. Pixel 10 of ink 3 takes entry
        // (10 + 3) % 11 = 2, which is 256.
        if (bits == 16 && y == 0 && x < std::size(edges16))
          v = edges16[(x + k) % std::size(edges16)];
        s.v.push_back(static_cast<std::uint16_t>(v));
      }
    }
  }
  return s;
}

// How makeFile stores a set of samples. The tests fill it by position or by field name, and both
// depend on the order of the fields, so a new field belongs at the end, with a default that leaves
// existing layouts as they are.
struct Layout {
  const char* name;
  unsigned bits = 8;
  // Samples after the four inks. The Samples given to makeFile must have 4 + extra values a pixel,
  // since the directory takes its sample count from them and only the ExtraSamples field from
  // here.
  std::uint32_t extra = 0;
  bool planar = false;
  std::uint32_t tileWidth = 0, tileLength = 0;  // 0: strips
  std::uint32_t rowsPerStrip = 0;               // 0: no RowsPerStrip tag
  // The number goes into the Compression tag as it is and also chooses the encoder, so a code such
  // as 0 or 32946 is written literally.
  std::uint16_t compression = 1;
  // Differences the samples before they are coded and, unless predictorTag overrides it, writes
  // Predictor 2. Only codecs for which the reader undoes the differencing can be combined with it.
  bool predictor = false;
  bool bigEndian = false;
  // The ExtraSamples values; empty: 2 for a single extra sample, else 0s.
  std::vector<std::uint32_t> extraSamples = {};
  bool lsbFirst = false;  // FillOrder 2: every stored byte's bits reversed
  int predictorTag = 0;   // written as the Predictor when not 0, data as `predictor` says
  bool bigTiff = false;   // BigTIFF, offsets and counts as LONG8
  // JPEG (7): the blocks abbreviated, their tables in JPEGTables; else each
  // block a whole datastream and no JPEGTables.
  bool jpegTables = true;
};

// One block's samples (8 bits: 4 or 1 per pixel) as a JPEG datastream.
Bytes jpegBlock(const Bytes& raw, std::uint32_t cols, std::uint32_t rows, bool withTables) {
  testsupport::JpegEncoding e;
  // The number of components is told from the size: one byte a pixel is a single plane, anything
  // else is taken as four inks. A 5 x 2 block is gray with 10 bytes and CMYK with 40.
  const bool gray = raw.size() == std::size_t{cols} * rows;
  // Input and stored colour space are set alike, so that the ink values are coded without a colour
  // conversion between them.
  e.input = e.stored = gray ? JCS_GRAYSCALE : JCS_CMYK;
  e.withTables = withTables;
  return testsupport::encodeJpeg(raw, static_cast<int>(cols), static_cast<int>(rows), e);
}

// What libjpeg decodes a whole JPEG datastream to, samples as coded.
Bytes decodeJpeg(const Bytes& data) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  // The standard libjpeg error handler ends the process on a fatal error, so this helper is only
  // for datastreams that the tests encoded themselves, never for damaged ones.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d, TRUE);
  // It has to come after jpeg_read_header, which resets the decompression parameters to their
  // defaults, and before jpeg_start_decompress, which acts on them. The planes are compared byte
  // for byte, so the choice of inverse DCT matters.
  d.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&d);
  // The output dimensions and the component count are settled by jpeg_start_decompress, so the row
  // size is computed only after it.
  const std::size_t rowBytes =
      std::size_t{d.output_width} * static_cast<std::size_t>(d.output_components);
  Bytes out(rowBytes * d.output_height);
  while (d.output_scanline < d.output_height) {
    // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and
    // ends the loop.
    JSAMPROW row = out.data() + d.output_scanline * rowBytes;
    jpeg_read_scanlines(&d, &row, 1);
  }
  // libjpeg treats finishing before all scanlines have been read as an error, so this must follow
  // the complete loop.
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// A block's bytes coded as `code` says: ZSTD and LZMA with their libraries'
// encoders, the rest with the test support's own.
Bytes encode(std::uint32_t code, const Bytes& raw) {
  if (code == tiff::compression::kZstd) {
    // The bound is the largest size the data can take, so the encoder cannot run out of room; the
    // buffer is then cut to what was written.
    Bytes out(ZSTD_compressBound(raw.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
    // A failed compression returns an error code in place of a size. It becomes an empty block,
    // which a test then sees as a decoding failure instead of reading a huge size.
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
  }
  if (code == tiff::compression::kLzma) {
    Bytes out(lzma_stream_buffer_bound(raw.size()));
    // For liblzma this is a position, both in and out: encoding starts at this offset and leaves
    // it just after the last byte written.
    std::size_t n = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, raw.data(), raw.size(), out.data(),
                                &n, out.size()) != LZMA_OK) {
      // As with ZSTD, a failure yields an empty block rather than a partly written one.
      n = 0;
    }
    out.resize(n);
    return out;
  }
  return testsupport::encodeFor(code, raw);
}

// Appends one sample in the file's byte order. An 8-bit sample has no order and keeps its low byte
// only; a 16-bit 0x1234 becomes 12 34 in a big-endian file and 34 12 in a little-endian one.
void put(Bytes& out, std::uint16_t v, unsigned bits, bool big) {
  if (bits == 8) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (big) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}

// One strip or tile of one plane (`plane` < 0: all samples interleaved),
// stored rows of `cols` pixels, zeros beyond the image.
Bytes blockBytes(const Samples& s, const Layout& l, int plane, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t cols, std::uint32_t rows) {
  Bytes raw;
  // Samples a pixel within this block. It is also the distance from a sample to the same sample of
  // the previous pixel, which the differencing below relies on.
  const std::uint32_t stride = plane < 0 ? s.samples : 1;
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::vector<std::uint16_t> row;
    for (std::uint32_t c = 0; c < cols; ++c) {
      for (std::uint32_t k = 0; k < stride; ++k) {
        const std::uint32_t x = x0 + c, y = y0 + r;
        const std::uint32_t sample = plane < 0 ? k : static_cast<std::uint32_t>(plane);
        // Tiles may reach past the right and bottom edges. With 19 columns and tiles 8 wide, the
        // third tile covers columns 16 to 23, and 19 to 23 are filled with zeros.
        row.push_back(x < s.width && y < s.height ? s.at(x, y, sample) : 0);
      }
    }
    if (l.predictor) {
      // Horizontal differencing: each sample minus the same sample of the
      // pixel before it.
      for (std::size_t i = row.size(); i-- > stride;) {
        // The loop runs from the end of the row backwards, because each difference needs the left
        // neighbour's original value; going forwards would subtract values already differenced.
        // The first pixel stays as it is. The mask keeps the result modulo the sample size: at 8
        // bits, 4 after 250 is stored as 10, and 250 + 10 wraps back to 4.
        row[i] =
            static_cast<std::uint16_t>((row[i] - row[i - stride]) & (l.bits == 8 ? 0xFF : 0xFFFF));
      }
    }
    // Byte order is applied after the differencing, which works on whole sample values. Swapping
    // 16-bit samples first would give different differences.
    for (std::uint16_t v : row) put(raw, v, l.bits, l.bigEndian);
  }
  // JPEG blocks leave here, so the bit reversal below does not apply to them. Their raw bytes must
  // be 8-bit samples, and they carry their own tables just when the layout has no JPEGTables.
  if (l.compression == tiff::compression::kJpeg) return jpegBlock(raw, cols, rows, !l.jpegTables);
  Bytes stored = encode(l.compression, raw);
  // The reversal is applied to the coded bytes, not to the samples, because the reader has to undo
  // it before it can decompress.
  if (l.lsbFirst) {
    for (std::uint8_t& b : stored) b = reverseBits(b);
  }
  return stored;
}

// The width and height of layout `l`'s blocks: tiles, or strips across the
// image.
std::pair<std::uint32_t, std::uint32_t> blockSize(const Samples& s, const Layout& l) {
  // A tile width takes precedence over rowsPerStrip. Without either, the whole image is one strip,
  // which matches a directory that has no RowsPerStrip tag.
  if (l.tileWidth != 0) return {l.tileWidth, l.tileLength};
  return {s.width, l.rowsPerStrip != 0 ? l.rowsPerStrip : s.height};
}

// Calls `fn`(plane, x0, y0, block width, rows) for each block of layout `l`
// in the order the file keeps them; plane is -1 for a chunky file. A strip
// stops at the image's last row; a tile is always whole.
template <typename Fn>
void forEachBlock(const Samples& s, const Layout& l, Fn fn) {
  const bool tiled = l.tileWidth != 0;
  const auto [blockW, blockH] = blockSize(s, l);
  // In a planar file the extra samples have planes of their own after the inks, so the count is
  // that of all samples and not just four.
  const int planes = l.planar ? static_cast<int>(s.samples) : 1;
  for (int p = 0; p < planes; ++p) {
    // The order of planes, then rows of blocks, then columns is also the order of the offset and
    // byte count arrays. The reader finds a block at plane * blocks per plane + row * blocks
    // across + column, so changing the nesting would mix up the blocks.
    for (std::uint32_t y0 = 0; y0 < s.height; y0 += blockH) {
      for (std::uint32_t x0 = 0; x0 < s.width; x0 += blockW) {
        // Thirteen rows in strips of 5 give strips of 5, 5 and 3 rows, whereas a tile at the
        // bottom keeps its full height and relies on the padding.
        fn(l.planar ? p : -1, x0, y0, blockW, tiled ? blockH : std::min(blockH, s.height - y0));
      }
    }
  }
}

// Turns samples and a layout into a complete file. The blocks are added first, because their
// offsets have to be known when the directory entries are made.
Bytes makeFile(const Samples& s, const Layout& l) {
  TiffBuilder b(l.bigEndian, l.bigTiff);
  std::vector<std::uint32_t> offsets, counts;
  const bool tiled = l.tileWidth != 0;
  const auto [blockW, blockH] = blockSize(s, l);
  forEachBlock(
      s, l,
      [&](int plane, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t rows) {
        const Bytes data = blockBytes(s, l, plane, x0, y0, w, rows);
        // Offsets and counts are collected in step, so entry i of both arrays describes the same
        // block.
        offsets.push_back(b.block(data));
        counts.push_back(static_cast<std::uint32_t>(data.size()));
      });
  // The entries are added in ascending tag order, as TIFF requires of a directory; an insertion
  // has to keep to it. Width and length are written as SHORT, which limits these images to 65535 a
  // side.
  b.tag(kWidth, kShort, {s.width}).tag(kLength, kShort, {s.height});
  // One BitsPerSample value is written for each sample, extras included.
  b.tag(kBits, kShort, std::vector<std::uint32_t>(s.samples, l.bits));
  // PhotometricInterpretation 5 is Separated, the value that makes the file an ink image.
  b.tag(kCompression, kShort, {l.compression}).tag(kPhotometric, kShort, {5});
  if (l.lsbFirst) b.tag(tiff::tag::kFillOrder, kShort, {2});
  // BigTIFF offsets and counts as LONG8, as producers write them.
  const auto blockField = [&](std::uint16_t tag, const std::vector<std::uint32_t>& values) {
    if (l.bigTiff) {
      b.tag64(tag, tiff::type::kLong8, std::vector<std::uint64_t>(values.begin(), values.end()));
    } else {
      b.tag(tag, kLong, values);
    }
  };
  // A tiled file gets no strip fields at all and a stripped one no tile fields, so the directory
  // describes a single way of cutting the image.
  if (!tiled) blockField(kStripOffsets, offsets);
  b.tag(kSamplesPerPixel, kShort, {s.samples});
  if (!tiled && l.rowsPerStrip != 0) b.tag(kRowsPerStrip, kShort, {l.rowsPerStrip});
  if (!tiled) blockField(kStripByteCounts, counts);
  b.tag(kPlanar, kShort, {l.planar ? 2u : 1u});
  // An explicit tag value wins over the layout's own setting. That is how a file can claim
  // Predictor 2 while its samples were never differenced, for the codecs where the tag has to be
  // ignored.
  if (l.predictorTag != 0) {
    b.tag(kPredictor, kShort, {static_cast<std::uint32_t>(l.predictorTag)});
  } else if (l.predictor) {
    b.tag(kPredictor, kShort, {2});
  }
  if (tiled) {
    b.tag(kTileWidth, kShort, {l.tileWidth}).tag(kTileLength, kShort, {l.tileLength});
    blockField(kTileOffsets, offsets);
    blockField(kTileByteCounts, counts);
  }
  if (!l.extraSamples.empty()) {
    b.tag(kExtraSamples, kShort, l.extraSamples);
  } else if (l.extra > 0) {
    // Neither 2 (unassociated alpha) nor 0 (unspecified) marks the inks as premultiplied, so by
    // default the plates are those of the stored inks.
    b.tag(kExtraSamples, kShort, std::vector<std::uint32_t>(l.extra, l.extra == 1 ? 2 : 0));
  }
  if (l.compression == tiff::compression::kJpeg && l.jpegTables) {
    // Written as libtiff writes it: UNDEFINED, the tables-only datastream.
    const Bytes tables =
        testsupport::jpegTables(static_cast<int>(blockW), static_cast<int>(blockH), [&] {
          testsupport::JpegEncoding e;
          // A planar file's blocks are single-component datastreams, so its shared tables come
          // from a grayscale encoding, in line with what jpegBlock does for one plane.
          if (l.planar) e.input = e.stored = JCS_GRAYSCALE;
          return e;
        }());
    // The builder takes values, not bytes, so each byte of the datastream is widened to one value
    // of an UNDEFINED field.
    b.tag(tiff::tag::kJpegTables, tiff::type::kUndefined,
          std::vector<std::uint32_t>(tables.begin(), tables.end()));
  }
  return b.build();
}

// What one decoding gave, copied out of the source and image that end with decodeFile. On an error
// the size and planes keep their empty defaults, while the refusal and the counters are still
// filled in.
struct Result {
  std::string error;  // "" on success
  CmykRefusal refusal;
  std::int64_t width = 0, height = 0;
  std::array<Bytes, 4> planes;
  int beforePixelsCalls = 0;
  // Reads of the source made once the hook had been called. It is also 0 when the hook was never
  // reached, so it says something only together with beforePixelsCalls.
  int readsAfterBeforePixels = 0;
};

// Decodes a whole file from memory. The caller's hook is optional and is wrapped, so that its
// calls are counted whether or not a test supplies one.
Result decodeFile(const Bytes& file, unsigned threads = 1,
                  const bands::BeforePixels& hook = nullptr) {
  MemorySource source(file);
  Result r;
  int readsAtHook = 0;
  const bands::BeforePixels counting = [&](std::int64_t w, std::int64_t h) {
    ++r.beforePixelsCalls;
    // The read count is taken inside the hook, before the caller's hook runs, because by then the
    // directory has been read and no pixel has.
    readsAtHook = source.reads();
    // Without a hook of its own a test accepts any size; an error from the hook is passed on
    // untouched.
    return hook ? hook(w, h) : Error();
  };
  CmykImage image;
  Error err = decodeCmyk(source, counting, &image, &r.refusal, threads);
  r.readsAfterBeforePixels = r.beforePixelsCalls > 0 ? source.reads() - readsAtHook : 0;
  if (!err.ok()) {
    // Only the text is kept, so tests compare messages and treat an empty string as success.
    r.error = err.message();
    return r;
  }
  r.width = image.width;
  r.height = image.height;
  for (std::size_t k = 0; k < 4; ++k) {
    r.planes[k].assign(image.planes[k].data(), image.planes[k].data() + image.planes[k].size());
  }
  return r;
}

// The plates the samples must give: 255 - v for 8 bits; for 16 bits the
// reduction checked value by value in SixteenBitValuesAtTheEdges; for inks
// premultiplied by the first extra sample, the division checked against
// ImageMagick's values in PremultipliedInksAtTheEdges.
std::array<Bytes, 4> expectedPlanes(const Samples& s, unsigned bits, bool premultiplied = false) {
  // Only the four inks become plates. Extra samples never appear in the result, whatever their
  // number.
  std::array<Bytes, 4> want;
  for (std::uint32_t k = 0; k < 4; ++k) {
    for (std::uint32_t y = 0; y < s.height; ++y) {
      for (std::uint32_t x = 0; x < s.width; ++x) {
        const std::uint16_t v = s.at(x, y, k);
        if (premultiplied) {
          // The alpha is always the first sample after the inks, so premultiplied expectations
          // need samples with at least five values a pixel.
          const std::uint16_t a = s.at(x, y, 4);
          want[k].push_back(bits == 8 ? plateValuePremultiplied8(static_cast<std::uint8_t>(v),
                                                                 static_cast<std::uint8_t>(a))
                                      : plateValuePremultiplied16(v, a));
        } else {
          want[k].push_back(bits == 8 ? static_cast<std::uint8_t>(255 - v) : plateValue16(v));
        }
      }
    }
  }
  return want;
}

// Each layout holds the same kind of image, so whatever the storage, the planes must equal the
// plate values of the samples. A failure in one layout alone points at the step that only this
// layout uses.
TEST(CmykReaderTest, EveryAcceptedLayoutGivesThePlateValues) {
  // Positional entries give name, bits, extra samples, planar, tile width, tile length, rows per
  // strip, compression, predictor and byte order. The LZW entry with 5, 5 at the end thus means
  // strips of 5 rows and Compression 5.
  const Layout layouts[] = {
      {"8-bit, one strip, no RowsPerStrip"},
      {"8-bit, strips of 3 rows", 8, 0, false, 0, 0, 3},
      {"8-bit, strips, big-endian", 8, 0, false, 0, 0, 4, 1, false, true},
      {"8-bit, LZW", 8, 0, false, 0, 0, 5, 5},
      {"8-bit, LZW, predictor", 8, 0, false, 0, 0, 5, 5, true},
      {"8-bit, Deflate, predictor, big-endian", 8, 0, false, 0, 0, 2, 8, true, true},
      {"8-bit, old Deflate code", 8, 0, false, 0, 0, 6, 32946},
      {"8-bit, PackBits", 8, 0, false, 0, 0, 7, 32773},
      {"8-bit, Compression 0 means none", 8, 0, false, 0, 0, 5, 0},
      {"8-bit, planar", 8, 0, true, 0, 0, 4},
      {"8-bit, planar, LZW, predictor", 8, 0, true, 0, 0, 4, 5, true},
      {"8-bit, tiles with edges", 8, 0, false, 8, 16},
      {"8-bit, tiles, PackBits, big-endian", 8, 0, false, 16, 8, 0, 32773, false, true},
      {"8-bit, planar tiles, Deflate, predictor", 8, 0, true, 8, 8, 0, 8, true},
      {"8-bit, alpha", 8, 1, false, 0, 0, 5},
      {"8-bit, alpha, predictor, LZW", 8, 1, false, 0, 0, 5, 5, true},
      {"8-bit, two extra samples, planar", 8, 2, true, 0, 0, 6, 32773},
      {"8-bit, two extra samples, tiles, predictor", 8, 2, false, 8, 8, 0, 8, true},
      {"16-bit, one strip"},
      {"16-bit, big-endian strips", 16, 0, false, 0, 0, 5, 1, false, true},
      {"16-bit, LZW, predictor", 16, 0, false, 0, 0, 5, 5, true},
      {"16-bit, Deflate, predictor, big-endian", 16, 0, false, 0, 0, 3, 8, true, true},
      {"16-bit, planar, PackBits, big-endian", 16, 0, true, 0, 0, 5, 32773, false, true},
      {"16-bit, tiles, Deflate, predictor", 16, 0, false, 8, 8, 0, 8, true},
      {"16-bit, planar tiles, LZW, predictor, big-endian", 16, 0, true, 16, 8, 0, 5, true, true},
      {"16-bit, alpha, predictor", 16, 1, false, 0, 0, 4, 8, true},
      {"16-bit, two extra samples, planar", 16, 2, true, 0, 0, 5},
      // FillOrder 2: the stored bytes, compressed or not, are bit-reversed
      // first, as libtiff reads them.
      {.name = "8-bit, FillOrder 2", .rowsPerStrip = 4, .lsbFirst = true},
      {.name = "8-bit, FillOrder 2, LZW, predictor",
       .rowsPerStrip = 5,
       .compression = 5,
       .predictor = true,
       .lsbFirst = true},
      {.name = "8-bit, FillOrder 2, Deflate tiles",
       .tileWidth = 8,
       .tileLength = 8,
       .compression = 8,
       .lsbFirst = true},
      {.name = "8-bit, FillOrder 2, planar PackBits",
       .planar = true,
       .compression = 32773,
       .lsbFirst = true},
      {.name = "16-bit, FillOrder 2, LZW, predictor, big-endian",
       .compression = 5,
       .predictor = true,
       .bigEndian = true,
       .lsbFirst = true},
      // libtiff applies a Predictor only to LZW and Deflate data; on other
      // data the tag is ignored whatever its value.
      {.name = "8-bit, Predictor 2 tag on uncompressed data", .rowsPerStrip = 4, .predictorTag = 2},
      {.name = "16-bit, Predictor 2 tag on PackBits data", .compression = 32773, .predictorTag = 2},
      {.name = "8-bit, Predictor 3 tag on planar PackBits data",
       .planar = true,
       .compression = 32773,
       .predictorTag = 3},
      {.name = "8-bit, Predictor 1 on LZW", .compression = 5, .predictorTag = 1},
      // ZSTD and LZMA take the predictor as LZW and Deflate do.
      {.name = "8-bit, ZSTD", .rowsPerStrip = 5, .compression = 50000},
      {.name = "8-bit, ZSTD, predictor, tiles",
       .tileWidth = 16,
       .tileLength = 8,
       .compression = 50000,
       .predictor = true},
      {.name = "16-bit, ZSTD, predictor, planar, big-endian",
       .planar = true,
       .compression = 50000,
       .predictor = true,
       .bigEndian = true},
      {.name = "8-bit, LZMA, predictor",
       .rowsPerStrip = 4,
       .compression = 34925,
       .predictor = true},
      {.name = "16-bit, LZMA, alpha, predictor",
       .extra = 1,
       .compression = 34925,
       .predictor = true},
      {.name = "8-bit, LZMA, planar tiles",
       .planar = true,
       .tileWidth = 8,
       .tileLength = 8,
       .compression = 34925},
      // BigTIFF in every layout: the same pixels behind 64-bit offsets.
      {.name = "8-bit, BigTIFF, strips of 3", .rowsPerStrip = 3, .bigTiff = true},
      {.name = "8-bit, BigTIFF, LZW, predictor, big-endian",
       .rowsPerStrip = 5,
       .compression = 5,
       .predictor = true,
       .bigEndian = true,
       .bigTiff = true},
      {.name = "16-bit, BigTIFF, planar tiles, Deflate",
       .planar = true,
       .tileWidth = 16,
       .tileLength = 16,
       .compression = 8,
       .bigTiff = true},
      {.name = "8-bit, BigTIFF, ZSTD, predictor, alpha",
       .extra = 1,
       .compression = 50000,
       .predictor = true,
       .bigTiff = true},
      {.name = "8-bit, BigTIFF, planar PackBits",
       .planar = true,
       .compression = 32773,
       .bigTiff = true},
  };
  for (const Layout& layout : layouts) {
    Layout l = layout;
    if (l.bits == 0) l.bits = 8;
    // The name is part of the test: a layout whose name begins with "16-bit" is stored with 16-bit
    // samples, even where the entry leaves the depth at its default of 8. Renaming an entry can
    // therefore change what it covers.
    if (std::string(l.name).rfind("16-bit", 0) == 0) l.bits = 16;
    // Neither side is a multiple of the tile sizes used, so edge tiles are partly outside the
    // image: with tiles 8 x 16, three across cover 19 columns and the last one uses 3, and one row
    // of tiles covers all 13 rows.
    const Samples s = makeSamples(19, 13, 4 + l.extra, l.bits);
    const Bytes file = makeFile(s, l);
    // No layout in the list carries an ExtraSamples value of 1, so the inks are expected as
    // stored, undivided.
    const std::array<Bytes, 4> want = expectedPlanes(s, l.bits);
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(l.name) + ", threads " + std::to_string(threads));
      const Result r = decodeFile(file, threads);
      ASSERT_EQ("", r.error);
      EXPECT_EQ(19, r.width);
      EXPECT_EQ(13, r.height);
      // The hook is called once for the image, not once for each band or block.
      EXPECT_EQ(1, r.beforePixelsCalls);
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(want[k], r.planes[k]) << "ink " << k;
    }
  }
}

// Checks the 16-bit reduction against listed numbers instead of the function that expectedPlanes
// calls, which is what lets the other tests rely on that function.
TEST(CmykReaderTest, SixteenBitValuesAtTheEdges) {
  // The reduction ImageMagick applies when it writes a negated 16-bit
  // channel at depth 8: floor((65535 - v) / 257), found against its output
  // for all 65536 values.
  struct Case {
    std::uint16_t sample;
    std::uint8_t plate;
  };
  // Most values stand next to a step. For 32896 the quotient is 32639 / 257 = 127 exactly, and one
  // more, 32897, drops to 126.
  const Case cases[] = {
      {0, 255},   {1, 254},     {256, 254},   {257, 254},   {258, 253},   {514, 253},
      {515, 252}, {32767, 127}, {32896, 127}, {32897, 126}, {33153, 126}, {33154, 125},
      {65021, 2}, {65022, 1},   {65278, 1},   {65279, 0},   {65534, 0},   {65535, 0},
  };
  Samples s{static_cast<std::uint32_t>(std::size(cases)), 1, 4, {}};
  // The tested value goes into the first and last ink, between constant inks of 0 and 65535. These
  // must give 255 and 0 throughout, so samples read at a wrong offset within the pixel show up.
  for (const Case& c : cases) s.v.insert(s.v.end(), {c.sample, 0, 65535, c.sample});
  // The bytes have to be put in order before the reduction. Sample 32767 is 7F FF and gives 127;
  // read the wrong way round it would be 65407 and give 0.
  for (bool big : {false, true}) {
    Layout l{"edges"};
    l.bits = 16;
    l.bigEndian = big;
    const Result r = decodeFile(makeFile(s, l));
    ASSERT_EQ("", r.error);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(cases[i].plate, r.planes[0][i]) << "sample " << cases[i].sample;
      EXPECT_EQ(cases[i].plate, r.planes[3][i]) << "sample " << cases[i].sample;
      EXPECT_EQ(255, r.planes[1][i]);
      EXPECT_EQ(0, r.planes[2][i]);
    }
  }
}

// The strip holds 700 * 900 * 5 = 3,150,000 bytes, much more than in the layouts above, and the
// skipped fifth sample makes the stored rows wider than the four inks.
TEST(CmykReaderTest, LargeUncompressedStripIsReadInBands) {
  // One strip of several MiB: it is cut into bands of rows, and every band
  // lands in its place.
  const Samples s = makeSamples(700, 900, 5, 8);
  Layout l{"one big strip"};
  l.extra = 1;
  const Bytes file = makeFile(s, l);
  const std::array<Bytes, 4> want = expectedPlanes(s, 8);
  for (unsigned threads : {1u, 4u}) {
    const Result r = decodeFile(file, threads);
    ASSERT_EQ("", r.error);
    // The comparison is made outside the matcher, so that a mismatch does not print two planes of
    // 630,000 bytes each.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(want[k] == r.planes[k]) << "ink " << k;
  }
}

// A directory for a 4 x 2 image that the cases below change one tag at a
// time; the strip holds enough bytes for any accepted sample count and size.
struct Directory {
  // An empty list leaves BitsPerSample out of the directory.
  std::vector<std::uint32_t> bits = {8, 8, 8, 8};
  std::uint32_t compression = 1;
  int photometric = 5;  // < 0: absent
  int samplesPerPixel = 4;
  // Both are left out of the directory while empty, which is the default.
  std::vector<std::uint32_t> extra, sampleFormat;
  // Negative means that the tag is not written, as for the other optional numbers.
  int inkSet = -1;
  int predictor = -1;                  // < 0: absent
  std::int64_t width = 4, height = 2;  // < 0: absent

  // Writes the entries in ascending tag order around a single strip with no RowsPerStrip.
  // Unchanged, the directory is one that the reader accepts, so a refusal in a case comes from
  // what that case changed.
  Bytes build() const {
    TiffBuilder b;
    // The largest accepted case is 4 x 2 pixels of 64 samples at 8 bits, or 512 bytes. Zeros are
    // enough, since the cases look at acceptance and not at pixel values.
    const std::uint32_t offset = b.block(Bytes(1024, 0));
    if (width >= 0) b.tag(kWidth, static_cast<std::uint32_t>(width));
    if (height >= 0) b.tag(kLength, static_cast<std::uint32_t>(height));
    if (!bits.empty()) b.tag(kBits, kShort, bits);
    b.tag(kCompression, compression);
    if (photometric >= 0) b.tag(kPhotometric, static_cast<std::uint32_t>(photometric));
    b.tag(kStripOffsets, kLong, {offset});
    if (samplesPerPixel >= 0) b.tag(kSamplesPerPixel, static_cast<std::uint32_t>(samplesPerPixel));
    b.tag(kStripByteCounts, kLong, {1024});
    if (predictor >= 0) b.tag(kPredictor, static_cast<std::uint32_t>(predictor));
    if (inkSet >= 0) b.tag(kInkSet, static_cast<std::uint32_t>(inkSet));
    if (!extra.empty()) b.tag(kExtraSamples, kShort, extra);
    if (!sampleFormat.empty()) b.tag(kSampleFormat, kShort, sampleFormat);
    return b.build();
  }
};

// Each case expects the kind of refusal and its detail number, and that the size hook was not
// called: the decision is made from the directory alone. Where a directory has two reasons to be
// refused, the expected kind also pins down which is reported.
TEST(CmykReaderTest, RefusesWhatIsNotACmykImageBeforeAnyPixel) {
  struct Case {
    const char* name;
    Bytes file;
    NotCmyk what;
    // The tag value or count the refusal reports, such as the bit depth or the number of inks, and
    // 0 where the kind says it all.
    std::uint32_t detail;
  };
  // Each case starts from a fresh accepted directory and changes only what its name says.
  const auto with = [](auto change) {
    Directory d;
    change(d);
    return d.build();
  };
  const std::vector<Case> cases = {
      {"no PhotometricInterpretation", with([](Directory& d) { d.photometric = -1; }),
       NotCmyk::kGray, 0},
      {"WhiteIsZero", with([](Directory& d) { d.photometric = 0; }), NotCmyk::kGray, 0},
      {"BlackIsZero", with([](Directory& d) { d.photometric = 1; }), NotCmyk::kGray, 0},
      {"RGB", with([](Directory& d) { d.photometric = 2; }), NotCmyk::kRgb, 0},
      {"palette", with([](Directory& d) { d.photometric = 3; }), NotCmyk::kPalette, 0},
      {"mask", with([](Directory& d) { d.photometric = 4; }), NotCmyk::kTransparencyMask, 0},
      {"YCbCr", with([](Directory& d) { d.photometric = 6; }), NotCmyk::kYCbCr, 0},
      {"CIELab", with([](Directory& d) { d.photometric = 8; }), NotCmyk::kLab, 0},
      {"ICCLab", with([](Directory& d) { d.photometric = 9; }), NotCmyk::kLab, 0},
      {"LogLuv", with([](Directory& d) { d.photometric = 32845; }), NotCmyk::kOtherColorModel,
       32845},
      {"InkSet not CMYK", with([](Directory& d) { d.inkSet = 2; }), NotCmyk::kInkSet, 2},
      {"floating point", with([](Directory& d) {
         // These samples are also 32 bits deep, which is a refusal of its own further down.
         // Expecting the float refusal requires the sample format to be judged before the depth.
         d.sampleFormat = {3, 3, 3, 3};
         d.bits = {32, 32, 32, 32};
       }),
       NotCmyk::kFloatSamples, 3},
      {"float in one sample only", with([](Directory& d) {
         // One deviating sample is enough, even the last, so the formats of all samples have to be
         // looked at.
         d.sampleFormat = {1, 1, 1, 3};
       }),
       NotCmyk::kFloatSamples, 3},
      {"signed integers", with([](Directory& d) {
         d.sampleFormat = {2, 2, 2, 2};
       }),
       NotCmyk::kOtherSampleFormat, 2},
      {"1 bit", with([](Directory& d) {
         // The next case, with no BitsPerSample at all, expects the same depth of 1, because that
         // is the default TIFF gives the tag.
         d.bits = {1, 1, 1, 1};
       }),
       NotCmyk::kBitDepth, 1},
      {"no BitsPerSample", with([](Directory& d) { d.bits = {}; }), NotCmyk::kBitDepth, 1},
      {"2 bits", with([](Directory& d) {
         d.bits = {2, 2, 2, 2};
       }),
       NotCmyk::kBitDepth, 2},
      {"4 bits", with([](Directory& d) {
         d.bits = {4, 4, 4, 4};
       }),
       NotCmyk::kBitDepth, 4},
      {"32 bits", with([](Directory& d) {
         d.bits = {32, 32, 32, 32};
       }),
       NotCmyk::kBitDepth, 32},
      {"mixed sizes", with([](Directory& d) {
         // There is no single depth to name here, so the detail is 0.
         d.bits = {8, 8, 8, 16};
       }),
       NotCmyk::kMixedBitDepth, 0},
      {"five inks", with([](Directory& d) {
         // Without an ExtraSamples field all five samples count as inks.
         d.bits.push_back(8);
         d.samplesPerPixel = 5;
       }),
       NotCmyk::kInkCount, 5},
      {"three inks", with([](Directory& d) {
         d.bits.pop_back();
         d.samplesPerPixel = 3;
       }),
       NotCmyk::kInkCount, 3},
      {"six samples, one extra", with([](Directory& d) {
         // The ink count is the sample count less the declared extras: 6 - 1 = 5 here, and 4 - 1 =
         // 3 in the case after this one.
         d.bits = {8, 8, 8, 8, 8, 8};
         d.samplesPerPixel = 6;
         d.extra = {2};
       }),
       NotCmyk::kInkCount, 5},
      {"four samples, one extra", with([](Directory& d) { d.extra = {1}; }), NotCmyk::kInkCount, 3},
      {"more extra samples than samples", with([](Directory& d) {
         // Five extras against four samples leave no inks. The expected count is 0, so the
         // subtraction must not wrap around.
         d.extra = {0, 0, 0, 0, 0};
       }),
       NotCmyk::kInkCount, 0},
      {"JPEG compression at 16 bits", with([](Directory& d) {
         // JPEG is accepted with 8-bit samples, and 16 bits are accepted with other codecs; it is
         // the combination that is refused, and the refusal names the compression.
         d.compression = 7;
         d.bits = {16, 16, 16, 16};
       }),
       NotCmyk::kCompression, 7},
      {"old JPEG", with([](Directory& d) { d.compression = 6; }), NotCmyk::kCompression, 6},
      {"CCITT", with([](Directory& d) { d.compression = 4; }), NotCmyk::kCompression, 4},
      {"WebP", with([](Directory& d) { d.compression = 50001; }), NotCmyk::kCompression, 50001},
      {"61 extra samples", with([](Directory& d) {
         // One more than the 60 extras that AcceptedDirectories takes. A single BitsPerSample
         // value stands for all 65 samples.
         d.samplesPerPixel = 65;
         d.bits = {8};
         d.extra = std::vector<std::uint32_t>(61, 0);
       }),
       NotCmyk::kTooManyExtraSamples, 61},
      {"65531 extra samples, 16 bits", with([](Directory& d) {
         // The sample count is the largest a SHORT can hold, leaving 65535 - 4 = 65531 extras, so
         // the limit must be applied before anything is sized by the count.
         d.samplesPerPixel = 65535;
         d.bits = {16};
         d.extra = std::vector<std::uint32_t>(65531, 0);
       }),
       NotCmyk::kTooManyExtraSamples, 65531},
      {"floating-point predictor on LZW", with([](Directory& d) {
         // The predictor matters only for codecs it applies to. The same value 3 on uncompressed
         // data is among the accepted directories.
         d.compression = 5;
         d.predictor = 3;
       }),
       NotCmyk::kPredictor, 3},
      {"Predictor 0 on Deflate", with([](Directory& d) {
         d.compression = 8;
         d.predictor = 0;
       }),
       NotCmyk::kPredictor, 0},
      {"floating-point predictor on ZSTD", with([](Directory& d) {
         d.compression = 50000;
         d.predictor = 3;
       }),
       NotCmyk::kPredictor, 3},
      {"floating-point predictor on LZMA", with([](Directory& d) {
         d.compression = 34925;
         d.predictor = 3;
       }),
       NotCmyk::kPredictor, 3},
      {"Predictor 4 on old-code Deflate", with([](Directory& d) {
         d.compression = 32946;
         d.predictor = 4;
       }),
       NotCmyk::kPredictor, 4},
      {"RGB claiming 70000 x 100", with([](Directory& d) {
         // The width would be a problem of its own for a plate, but the colour model is what has
         // to be reported, and before the size hook is asked.
         d.photometric = 2;
         d.width = 70000;
       }),
       NotCmyk::kRgb, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = decodeFile(c.file);
    // The message is the same for all refusals; what tells them apart is the refusal's kind and
    // detail.
    EXPECT_EQ("not a CMYK TIFF file", r.error);
    EXPECT_EQ(c.what, r.refusal.what);
    EXPECT_EQ(c.detail, r.refusal.detail);
    EXPECT_EQ(0, r.beforePixelsCalls);
  }
}

// The counterparts of the refusals above, often just on the other side of a limit. The strip is
// decoded as well, so an empty error also means that its data sufficed.
TEST(CmykReaderTest, AcceptedDirectories) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const auto with = [](auto change) {
    Directory d;
    change(d);
    return d.build();
  };
  const Case cases[] = {
      {"InkSet CMYK", with([](Directory& d) { d.inkSet = 1; })},
      {"SampleFormat unsigned", with([](Directory& d) {
         d.sampleFormat = {1, 1, 1, 1};
       })},
      {"no SamplesPerPixel, four BitsPerSample values",
       with([](Directory& d) { d.samplesPerPixel = -1; })},
      {"one BitsPerSample value for all", with([](Directory& d) { d.bits = {8}; })},
      {"16 bits", with([](Directory& d) {
         d.bits = {16, 16, 16, 16};
       })},
      {"alpha", with([](Directory& d) {
         // With ExtraSamples 1 the inks are divided by the alpha, and the strip holds only zeros,
         // so this also takes the path where both ink and alpha are 0.
         d.bits = {8, 8, 8, 8, 8};
         d.samplesPerPixel = 5;
         d.extra = {1};
       })},
      {"60 extra samples", with([](Directory& d) {
         // Sixty is the most extras accepted. One BitsPerSample value covers all 64 samples, and
         // the pixels take 4 * 2 * 64 = 512 of the strip's 1024 bytes.
         d.samplesPerPixel = 64;
         d.bits = {8};
         d.extra = std::vector<std::uint32_t>(60, 0);
       })},
      {"floating-point predictor on uncompressed data",
       with([](Directory& d) { d.predictor = 3; })},
      {"Predictor 0 on PackBits data", with([](Directory& d) {
         // The zero strip is valid PackBits too: a header byte of 0 copies the one byte after it,
         // so 1024 bytes give 512 zeros, more than the 32 that the pixels need.
         d.compression = 32773;
         d.predictor = 0;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = decodeFile(c.file);
    EXPECT_EQ("", r.error);
    EXPECT_EQ(NotCmyk::kNone, r.refusal.what);
  }
}

// Entries out of order, and a tag given twice, are read as libtiff reads
// them: in any order, the first entry of a tag counting (a later RGB
// Photometric and a later strip offset are not even looked at).
TEST(CmykReaderTest, DirectoryEntriesInAnyOrder) {
  // Two by two pixels of four inks, all different, so that a strip read from a shifted offset
  // would give other planes.
  const Bytes data = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8};
  // Builds the same image with its entries in order or reversed, and with or without repeated tags
  // after them.
  const auto file = [&](bool reversed, bool repeated) {
    TiffBuilder b;
    const std::uint32_t offset = b.block(data);
    // The entries are kept as functions so that their order can be changed before they are added.
    // They refer to the local builder and offset and must be run before this lambda returns, as
    // they are.
    std::vector<std::function<void()>> entries = {
        [&] { b.tag(kWidth, 2); },
        [&] { b.tag(kLength, 2); },
        [&] {
          b.tag(kBits, kShort, {8, 8, 8, 8});
        },
        [&] { b.tag(kCompression, 1); },
        [&] { b.tag(kPhotometric, 5); },
        [&] { b.tag(kStripOffsets, kLong, {offset}); },
        [&] { b.tag(kSamplesPerPixel, 4); },
        [&] { b.tag(kStripByteCounts, kLong, {16}); },
    };
    if (reversed) std::reverse(entries.begin(), entries.end());
    for (const auto& add : entries) add();
    // The repeats come last in either order, so they are never the first entry of their tag. If
    // the later offset counted, the first ink would start at 20 instead of 10 and give 235 instead
    // of 245.
    if (repeated) b.tag(kPhotometric, 2).tag(kStripOffsets, kLong, {offset + 1});
    return b.build();
  };
  const Result sorted = decodeFile(file(false, false));
  ASSERT_EQ("", sorted.error);
  // 255 - 10. The sorted file is checked against a known value first, since the others are then
  // only compared with it.
  EXPECT_EQ(245, sorted.planes[0][0]);
  for (const auto& [reversed, repeated] : {std::pair{true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(testing::Message() << "reversed " << reversed << " repeated " << repeated);
    const Result r = decodeFile(file(reversed, repeated));
    ASSERT_EQ("", r.error);
    EXPECT_EQ(sorted.planes, r.planes);
  }
}

// Damage that the directory check lets through or that lies in the structure itself: the answer
// must be an error with a fixed text, while the refusal stays empty, because the file is broken
// rather than of another kind.
TEST(CmykReaderTest, DecodingFailures) {
  const Samples s = makeSamples(19, 13, 4, 8);
  const auto layoutFile = [&](std::uint16_t compression, std::uint32_t rowsPerStrip = 13) {
    Layout l{"damaged"};
    l.compression = compression;
    l.rowsPerStrip = rowsPerStrip;
    return makeFile(s, l);
  };
  // The file is taken by value, so cutting it leaves the caller's copy whole.
  const auto truncatedAt = [](Bytes file, std::size_t n) {
    file.resize(n);
    return file;
  };
  // A one-strip file of 4 x 2 pixels, whose samples take 32 bytes. Passing `claimed` writes a byte
  // count other than the real one; 0 stands for the true size.
  const auto strip = [](std::uint16_t compression, const Bytes& data, std::uint32_t claimed = 0) {
    TiffBuilder b;
    const std::uint32_t offset = b.block(data);
    b.tag(kWidth, 4)
        .tag(kLength, 2)
        .tag(kBits, kShort, {8, 8, 8, 8})
        .tag(kCompression, compression);
    b.tag(kPhotometric, 5).tag(kStripOffsets, kLong, {offset}).tag(kSamplesPerPixel, 4);
    b.tag(kStripByteCounts, kLong,
          {claimed != 0 ? claimed : static_cast<std::uint32_t>(data.size())});
    return b.build();
  };
  // The directory is written after the strips: a file cut inside them
  // keeps its header but loses the directory.
  const Bytes uncompressed = layoutFile(1);
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  // For uncompressed data the claimed range is compared with the file size first, giving "EOF",
  // and then with the 32 bytes needed, so 31 are not enough. For a compressed strip the two kinds
  // of shortness differ: a stream cut off gives "unexpected EOF", while one that ends properly
  // after 20 bytes gives "not enough pixel data".
  const Case cases[] = {
      {"header cut short", Bytes{'I', 'I', 42, 0, 8, 0}, "unexpected EOF"},
      {"directory beyond the end", truncatedAt(uncompressed, 500), "EOF"},
      {"ASCII type for a consulted tag", TiffBuilder().tag(kWidth, kAscii, {'4'}).build(),
       "tiff: unsupported feature: data type"},
      {"strip shorter than its pixels", strip(1, Bytes(31, 0)),
       "tiff: invalid format: not enough pixel data"},
      {"strip past the end of the file", strip(1, Bytes(32, 0), 1u << 30), "EOF"},
      {"damaged LZW", strip(5, Bytes{0xFF, 0xFF, 0xFF, 0xFF}), "lzw: invalid code"},
      {"LZW cut short", strip(5, truncatedAt(encodeLzw(Bytes(32, 7)), 3)), "unexpected EOF"},
      {"LZW too short for its pixels", strip(5, encodeLzw(Bytes(20, 7))),
       "tiff: invalid format: not enough pixel data"},
      {"damaged Deflate", strip(8, Bytes{0, 0, 0, 0}), "zlib: invalid header"},
      {"damaged ZSTD", strip(50000, Bytes(16, 0)), "zstd: Unknown frame descriptor"},
      {"ZSTD cut short", strip(50000, truncatedAt(encode(50000, Bytes(32, 7)), 6)),
       "unexpected EOF"},
      {"ZSTD too short for its pixels", strip(50000, encode(50000, Bytes(20, 7))),
       "tiff: invalid format: not enough pixel data"},
      {"damaged LZMA", strip(34925, Bytes(16, 0)), "lzma: File format not recognized"},
      {"LZMA cut short", strip(34925, truncatedAt(encode(34925, Bytes(32, 7)), 20)),
       "unexpected EOF"},
      {"not JPEG data", strip(7, Bytes(16, 0)), "jpeg: Not a JPEG file: starts with 0x00 0x00"},
      {"JPEG of another width", strip(7, jpegBlock(Bytes(5 * 2 * 4, 9), 5, 2, true)),
       "jpeg: data 5 pixels wide, the block 4"},
      {"PackBits cut short", strip(32773, Bytes{20, 1, 2}), "unexpected EOF"},
      // Compressed data is read as far as the file goes, never as far as
      // it claims.
      {"Deflate claiming more bytes than the file has",
       strip(8, encodeDeflate(Bytes(32, 9)), 1u << 30), ""},
      {"too few strip offsets",
       [&] {
         // Four rows at one row a strip need four offsets and counts, and only one of each is
         // there.
         TiffBuilder b;
         const std::uint32_t offset = b.block(Bytes(64, 0));
         b.tag(kWidth, 4).tag(kLength, 4).tag(kBits, kShort, {8, 8, 8, 8}).tag(kCompression, 1);
         b.tag(kPhotometric, 5).tag(kStripOffsets, kLong, {offset}).tag(kSamplesPerPixel, 4);
         b.tag(kRowsPerStrip, 1).tag(kStripByteCounts, kLong, {16});
         return b.build();
       }(),
       "tiff: invalid format: inconsistent header"},
      {"tiles too small",
       [&] {
         // The tile's 64 bytes are all present, so the refusal is about the 4 x 4 size alone;
         // tiles 8 wide are accepted elsewhere in these tests.
         TiffBuilder b;
         const std::uint32_t offset = b.block(Bytes(64, 0));
         b.tag(kWidth, 4).tag(kLength, 4).tag(kBits, kShort, {8, 8, 8, 8}).tag(kCompression, 1);
         b.tag(kPhotometric, 5).tag(kSamplesPerPixel, 4).tag(kTileWidth, 4).tag(kTileLength, 4);
         b.tag(kTileOffsets, kLong, {offset}).tag(kTileByteCounts, kLong, {64});
         return b.build();
       }(),
       "tiff: invalid format: tile size is too small"},
      {"planar, too few strips for four planes",
       [&] {
         // Each of the four planes needs a strip of its own for this one-strip image, but only
         // three are listed, although each could be read.
         TiffBuilder b;
         const std::uint32_t offset = b.block(Bytes(64, 0));
         b.tag(kWidth, 4).tag(kLength, 2).tag(kBits, kShort, {8, 8, 8, 8}).tag(kCompression, 1);
         b.tag(kPhotometric, 5).tag(kStripOffsets, kLong, {offset, offset, offset});
         b.tag(kSamplesPerPixel, 4).tag(kStripByteCounts, kLong, {8, 8, 8}).tag(kPlanar, 2);
         return b.build();
       }(),
       "tiff: invalid format: inconsistent header"},
      {"tiles far wider than the image, data for a few rows",
       [&] {
         // Rows of billions of bytes: the rows a decoder settles are found
         // without overflow, and the data is found short.
         TiffBuilder b;
         const Bytes data = encodeDeflate(Bytes(100, 3));
         const std::uint32_t offset = b.block(data);
         b.tag(kWidth, 4).tag(kLength, 16).tag(kBits, kShort, {8, 8, 8, 8}).tag(kCompression, 8);
         b.tag(kPhotometric, 5).tag(kSamplesPerPixel, 4);
         // A row of such a tile is 4,294,967,280 * 4 = 17,179,869,120 bytes, more than 32 bits can
         // count, while the data inflates to 100 bytes. The output buffer must therefore follow
         // what the data can give and not what the tile claims.
         b.tag(kTileWidth, kLong, {0xFFFFFFF0u}).tag(kTileLength, 16);
         b.tag(kTileOffsets, kLong, {offset})
             .tag(kTileByteCounts, kLong, {static_cast<std::uint32_t>(data.size())});
         return b.build();
       }(),
       "tiff: invalid format: not enough pixel data"},
      {"planar configuration 3",
       [&] {
         TiffBuilder b;
         const std::uint32_t offset = b.block(Bytes(64, 0));
         b.tag(kWidth, 4).tag(kLength, 2).tag(kBits, kShort, {8, 8, 8, 8}).tag(kCompression, 1);
         b.tag(kPhotometric, 5).tag(kStripOffsets, kLong, {offset});
         b.tag(kSamplesPerPixel, 4).tag(kStripByteCounts, kLong, {64}).tag(kPlanar, 3);
         return b.build();
       }(),
       "tiff: unsupported feature: PlanarConfiguration 3"},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      // Run with one and with four threads, since an error found on a worker must come back with
      // the same text as one found without them.
      const Result r = decodeFile(c.file, threads);
      EXPECT_EQ(c.error, r.error);
      EXPECT_EQ(NotCmyk::kNone, r.refusal.what);
    }
  }
}

TEST(CmykReaderTest, ReportsTheFirstDamagedStripInFileOrder) {
  // 40 strips of one row; strips 9 and 30 are damaged in different ways.
  // However the threads share them out, strip 9's error is the one told.
  TiffBuilder b;
  std::vector<std::uint32_t> offsets, counts;
  for (int i = 0; i < 40; ++i) {
    // Each strip is one row of 4 pixels by 4 inks, 16 bytes, filled with the strip's own number.
    Bytes data = encodeDeflate(Bytes(16, static_cast<std::uint8_t>(i)));
    if (i == 9) data = Bytes{0, 0};
    if (i == 30) data = Bytes{0xFF, 0xFF, 0xFF};
    offsets.push_back(b.block(data));
    // The count is taken after the damage is put in, so the damaged strips have byte counts that
    // match their data.
    counts.push_back(static_cast<std::uint32_t>(data.size()));
  }
  b.tag(kWidth, 4).tag(kLength, 40).tag(kBits, kShort, {8, 8, 8, 8}).tag(kCompression, 8);
  b.tag(kPhotometric, 5).tag(kStripOffsets, kLong, offsets).tag(kSamplesPerPixel, 4);
  b.tag(kRowsPerStrip, 1).tag(kStripByteCounts, kLong, counts);
  const Bytes file = b.build();
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    // Which thread reaches which strip first varies from run to run, so each thread count is tried
    // several times to give another order a chance.
    for (int round = 0; round < 5; ++round) {
      EXPECT_EQ("zlib: invalid header", decodeFile(file, threads).error) << "threads " << threads;
    }
  }
}

// The hook stands between reading the directory and reading pixels: it must see the true size, and
// an error from it must end the decoding with that error and no further read.
TEST(CmykReaderTest, BeforePixelsSeesTheSizeAndCanStopTheDecoding) {
  const Samples s = makeSamples(19, 13, 4, 8);
  Layout l{"lzw"};
  l.compression = 5;
  l.rowsPerStrip = 4;
  const Bytes file = makeFile(s, l);
  std::int64_t seenWidth = 0, seenHeight = 0;
  const Result r = decodeFile(file, 2, [&](std::int64_t w, std::int64_t h) {
    seenWidth = w;
    seenHeight = h;
    return Error::failure("too large for a plate");
  });
  EXPECT_EQ("too large for a plate", r.error);
  EXPECT_EQ(19, seenWidth);
  EXPECT_EQ(13, seenHeight);
  // The size seen above shows that the hook ran, so 0 here means that the source was left alone
  // after it refused.
  EXPECT_EQ(0, r.readsAfterBeforePixels);

  // A claimed size far beyond the data: the hook comes before any memory
  // for the pixels is taken.
  Directory huge;
  // Four samples over 4,000,000,000 squared pixels come to 6.4e19 bytes, beyond 64 bits. The bands
  // are planned before the hook is called, so the planning has to get through such a size without
  // failing for the hook to be the one that refuses.
  huge.width = 4000000000u;
  huge.height = 4000000000u;
  // The sizes arrive as 64-bit values; in a signed 32-bit integer 4,000,000,000 would be negative
  // and pass this check.
  const Result big = decodeFile(huge.build(), 1, [](std::int64_t w, std::int64_t h) {
    return w > 65535 || h > 65535 ? Error::failure("refused from the header") : Error();
  });
  EXPECT_EQ("refused from the header", big.error);
}

TEST(CmykReaderTest, HeaderWithoutPixelsIsRefusedBeforeAnyPixel) {
  struct Case {
    const char* name;
    std::int64_t width, height;
    const char* error;
  };
  // A size of -1 leaves the tag out, and a missing tag is reported just like a 0. With both sides
  // 0 the width is the one named.
  const Case cases[] = {
      {"width 0", 0, 2, "tiff: invalid format: image width is 0"},
      {"height 0", 4, 0, "tiff: invalid format: image height is 0"},
      {"both 0", 0, 0, "tiff: invalid format: image width is 0"},
      {"no ImageWidth", -1, 2, "tiff: invalid format: image width is 0"},
      {"no ImageLength", 4, -1, "tiff: invalid format: image height is 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Directory d;
    d.width = c.width;
    d.height = c.height;
    const Result r = decodeFile(d.build());
    EXPECT_EQ(c.error, r.error);
    EXPECT_EQ(NotCmyk::kNone, r.refusal.what);
    // An image without pixels is turned down before the hook, so a hook never has to deal with a
    // side of 0.
    EXPECT_EQ(0, r.beforePixelsCalls);
  }
}

TEST(CmykReaderTest, PremultipliedInksAtTheEdges) {
  // Plate values ImageMagick 6 (Q16) wrote for the negated split of files
  // whose extra sample is an associated alpha: ink, alpha, plate.
  struct Case {
    std::uint16_t ink, alpha;
    std::uint8_t plate;
  };
  // Worked through: ink 100 at alpha 128 is 100 / 128 * 255, about 199, leaving plate 56. An ink
  // above its alpha, such as 200 over 128, counts as full ink. At alpha 0 any ink is full, but 0
  // over 0 is no ink.
  const Case cases8[] = {
      {0, 0, 255},     {1, 0, 0},     {255, 0, 0},   {0, 1, 255},    {1, 1, 0},
      {2, 1, 0},       {1, 2, 127},   {3, 4, 64},    {100, 128, 56}, {200, 128, 0},
      {127, 255, 128}, {255, 255, 0}, {5, 50, 230},  {25, 50, 128},  {45, 50, 26},
      {39, 78, 127},   {65, 78, 42},  {254, 255, 1}, {128, 129, 2},  {129, 128, 0},
  };
  // At 16 bits the division is made at full depth and the result reduced afterwards, so equal
  // ratios can differ from 8 bits: 3 over 4 gives about 49151, and (65535 - 49151) / 257 = 63.75
  // is cut to 63, where 8 bits give 64.
  const Case cases16[] = {
      {0, 0, 255},       {1, 0, 0},          {0, 1, 255},         {1, 1, 0},
      {3, 4, 63},        {1, 7, 218},        {5, 8, 95},          {257, 514, 127},
      {65534, 65535, 0}, {25700, 32896, 55}, {32896, 65535, 127},
  };
  for (unsigned bits : {8u, 16u}) {
    const std::span<const Case> cases =
        bits == 8 ? std::span<const Case>(cases8) : std::span<const Case>(cases16);
    Samples s{static_cast<std::uint32_t>(cases.size()), 1, 5, {}};
    // The second ink stays 0 beside the tested ones, to show that the division leaves an empty ink
    // empty at each alpha, 0 included.
    for (const Case& c : cases) s.v.insert(s.v.end(), {c.ink, 0, c.ink, c.ink, c.alpha});
    // Contiguous and planar files take different paths: with planes, the alpha is decoded for the
    // whole band before the inks, while interleaved pixels carry it along. Both must give the same
    // plates.
    for (bool planar : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + "-bit" + (planar ? ", planar" : ""));
      Layout l{"edges"};
      l.bits = bits;
      l.extra = 1;
      l.planar = planar;
      // A value of 1 declares the extra sample an associated alpha, which is what turns the
      // division on.
      l.extraSamples = {1};
      const Result r = decodeFile(makeFile(s, l));
      ASSERT_EQ("", r.error);
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("ink " + std::to_string(cases[i].ink) + ", alpha " +
                     std::to_string(cases[i].alpha));
        EXPECT_EQ(cases[i].plate, r.planes[0][i]);
        EXPECT_EQ(255, r.planes[1][i]);  // no ink stays no ink at any alpha
        EXPECT_EQ(cases[i].plate, r.planes[3][i]);
      }
    }
  }
}

TEST(CmykReaderTest, ExtraSamplesDecideWhetherInksArePremultiplied) {
  // Cyan 100 with 128 in the first extra sample and 64 in the others: 56
  // when divided by the first extra sample, 155 as stored. The last alpha
  // value (1 or 2) decides, and the first extra sample is the alpha,
  // whatever its own value says.
  struct Case {
    std::vector<std::uint32_t> extraSamples;
    std::uint8_t plate;
  };
  // The three values tell the choices apart. Dividing by one of the later samples, 64, would make
  // the ink larger than its alpha and give 0, so 56 proves that the first extra sample was used
  // even where, as in {0, 0, 1}, another is the one marked.
  const Case cases[] = {
      {{1}, 56},    {{2}, 155},   {{0}, 155},    {{1, 0}, 56},    {{0, 1}, 56},     {{1, 2}, 155},
      {{2, 1}, 56}, {{1, 1}, 56}, {{0, 0}, 155}, {{2, 0, 1}, 56}, {{1, 2, 0}, 155}, {{0, 0, 1}, 56},
  };
  for (const Case& c : cases) {
    const auto extra = static_cast<std::uint32_t>(c.extraSamples.size());
    Samples s{1, 1, 4 + extra, {100, 0, 0, 0}};
    s.v.push_back(128);
    // The first extra sample was pushed just above, so the count starts at 1 and a single extra
    // adds nothing here.
    for (std::uint32_t i = 1; i < extra; ++i) s.v.push_back(64);
    for (bool planar : {false, true}) {
      std::string name;
      for (std::uint32_t v : c.extraSamples) name += std::to_string(v) + " ";
      SCOPED_TRACE("ExtraSamples " + name + (planar ? "planar" : "contiguous"));
      Layout l{"extra samples"};
      l.extra = extra;
      l.planar = planar;
      l.extraSamples = c.extraSamples;
      const Result r = decodeFile(makeFile(s, l));
      ASSERT_EQ("", r.error);
      EXPECT_EQ(c.plate, r.planes[0][0]);
    }
  }
}

// Combines the division with the ways of storing blocks. In planar files an ink block must find
// the alpha rows that belong to its own place in the band, so tiles and strips that start away
// from the origin matter here.
TEST(CmykReaderTest, PremultipliedInksInEveryLayout) {
  const Layout layouts[] = {
      {.name = "8-bit, strips of 3 rows", .rowsPerStrip = 3},
      {.name = "8-bit, LZW, predictor", .rowsPerStrip = 5, .compression = 5, .predictor = true},
      {.name = "8-bit, planar, Deflate, predictor",
       .planar = true,
       .rowsPerStrip = 4,
       .compression = 8,
       .predictor = true},
      {.name = "8-bit, planar tiles, PackBits",
       .planar = true,
       .tileWidth = 8,
       .tileLength = 16,
       .compression = 32773},
      {.name = "8-bit, tiles, LZW, predictor, FillOrder 2",
       .tileWidth = 16,
       .tileLength = 8,
       .compression = 5,
       .predictor = true,
       .lsbFirst = true},
      {.name = "16-bit, one strip", .bits = 16},
      {.name = "16-bit, big-endian, Deflate, predictor",
       .bits = 16,
       .rowsPerStrip = 6,
       .compression = 8,
       .predictor = true,
       .bigEndian = true},
      {.name = "16-bit, planar, big-endian, LZW, predictor",
       .bits = 16,
       .planar = true,
       .rowsPerStrip = 5,
       .compression = 5,
       .predictor = true,
       .bigEndian = true},
      {.name = "16-bit, planar tiles", .bits = 16, .planar = true, .tileWidth = 8, .tileLength = 8},
  };
  for (const Layout& layout : layouts) {
    // The second list adds an unspecified sample after the alpha, which must be skipped without
    // changing the division.
    for (const std::vector<std::uint32_t>& extraSamples :
         {std::vector<std::uint32_t>{1}, std::vector<std::uint32_t>{1, 0}}) {
      Layout l = layout;
      l.extra = static_cast<std::uint32_t>(extraSamples.size());
      l.extraSamples = extraSamples;
      const Samples s = makeSamples(19, 13, 4 + l.extra, l.bits);
      const Bytes file = makeFile(s, l);
      // The expectation divides by sample 4, the first extra, which is random like the inks; many
      // pixels therefore have more ink than alpha and test the limit at full ink.
      const std::array<Bytes, 4> want = expectedPlanes(s, l.bits, true);
      for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::string(l.name) + ", extra samples " + std::to_string(l.extra) +
                     ", threads " + std::to_string(threads));
        const Result r = decodeFile(file, threads);
        ASSERT_EQ("", r.error);
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(want[k], r.planes[k]) << "ink " << k;
      }
    }
  }
}

// One-row strips that all point at one stream of a gigabyte, contiguous
// and planar: each is decoded only as far as its own row, so the whole
// file costs a few small reads per strip.
TEST(CmykReaderTest, StripsSharingOneHugeStreamStopAtTheirRow) {
  // At 258 zeros for each run, the longest match in Deflate, 4,161,790 runs make 1,073,741,820
  // bytes.
  const Bytes bomb = testsupport::zeroDeflateStream(4'161'790);  // 1 GiB of zeros
  constexpr std::uint32_t kRows = 64;
  for (bool planar : {false, true}) {
    // A planar file has a strip for each row of each ink, 256 in all, and a contiguous one just
    // 64.
    const std::uint32_t strips = planar ? 4 * kRows : kRows;
    TiffBuilder b;
    const std::uint32_t at = b.block(bomb);
    b.tag(kWidth, kShort, {100}).tag(kLength, kShort, {kRows}).tag(kBits, kShort, {8, 8, 8, 8});
    b.tag(kCompression, kShort, {8}).tag(kPhotometric, kShort, {5});
    // Overlapping strips are allowed: all entries hold the same offset, and the counts below all
    // claim the whole stream.
    b.tag(kStripOffsets, kLong, std::vector<std::uint32_t>(strips, at));
    b.tag(kSamplesPerPixel, kShort, {4}).tag(kRowsPerStrip, kShort, {1});
    b.tag(kStripByteCounts, kLong,
          std::vector<std::uint32_t>(strips, static_cast<std::uint32_t>(bomb.size())));
    b.tag(kPlanar, kShort, {planar ? 2u : 1u});
    MemorySource source(b.build());
    CmykImage image;
    CmykRefusal refusal;
    const Error err = decodeCmyk(source, nullptr, &image, &refusal, 2);
    ASSERT_TRUE(err.ok()) << err.message();
    for (const PixelBuffer& plane : image.planes) {
      // Zero is no ink, so all plate bytes are 255. The size is part of the comparison, so a short
      // plane fails as well.
      EXPECT_EQ(Bytes(100 * kRows, 255), Bytes(plane.data(), plane.data() + plane.size()))
          << planar;
    }
    // The bound is 128 KiB read a strip, 8 MiB for the contiguous file and 32 MiB for the planar
    // one, counted at the source. It holds only if decoding stops soon after a strip's own row.
    EXPECT_LT(source.bytesRead(), strips * std::uint64_t{128 << 10}) << planar;
  }
}

// Read band by band, with bands that cut strips and tiles anywhere, hold
// several of them, or hold a tall compressed strip's rows a band at a time
// (heights that are multiples of nothing), every layout gives the plate
// values of its samples.
TEST(CmykReaderTest, BandsAcrossStripTileAndBandEdgesGiveThePlateValues) {
  std::vector<Layout> layouts;
  // The codes are, in order, uncompressed, LZW, Deflate, PackBits, ZSTD and LZMA. Each is combined
  // with all the layouts built in this loop.
  for (std::uint16_t c : {1, 5, 8, 32773, 50000, 34925}) {
    Layout strips{"strips of 5"};
    strips.compression = c;
    strips.rowsPerStrip = 5;
    layouts.push_back(strips);
    Layout one{"one strip"};
    one.compression = c;
    layouts.push_back(one);
    Layout planar{"planar strips of 7"};
    planar.compression = c;
    planar.planar = true;
    planar.rowsPerStrip = 7;
    layouts.push_back(planar);
    Layout planarOne{"planar, one strip per ink"};
    planarOne.compression = c;
    planarOne.planar = true;
    // The predictor is left off for uncompressed and PackBits data. The reader ignores the tag
    // there, so differenced samples would come out as differences.
    planarOne.predictor = c != 1 && c != 32773;
    layouts.push_back(planarOne);
    Layout tiles{"tiles"};
    tiles.compression = c;
    tiles.tileWidth = 16;
    tiles.tileLength = 16;
    layouts.push_back(tiles);
    // One tile across, far wider than the image: decoded a band at a time
    // with its columns beyond the image passed by, unless a band holds it.
    Layout farWide{"a tile far wider than the image"};
    farWide.compression = c;
    farWide.tileWidth = 1024;
    farWide.tileLength = 16;
    farWide.predictor = c != 1 && c != 32773;
    layouts.push_back(farWide);
    Layout wide16{"16 bits, predictor, strips of 3"};
    wide16.compression = c;
    wide16.bits = 16;
    wide16.rowsPerStrip = 3;
    wide16.predictor = c != 1 && c != 32773;
    wide16.bigEndian = true;
    layouts.push_back(wide16);
  }
  // Bytes per band: one row, a few rows, several strips, everything.
  const std::uint64_t bandSizes[] = {1, 4 * 37 * 2 + 5, 4 * 37 * 11, std::uint64_t{1} << 30};
  for (const Layout& l : layouts) {
    // Both sides are prime, so no strip or tile size here divides them and the last block in each
    // direction is a partial one.
    const Samples s = makeSamples(37, 29, 4, l.bits);
    const Bytes file = makeFile(s, l);
    const std::array<Bytes, 4> want = expectedPlanes(s, l.bits);
    for (std::uint64_t bandBytes : bandSizes) {
      for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::string(l.name) + ", compression " + std::to_string(l.compression) +
                     ", bands of " + std::to_string(bandBytes) + " bytes, " +
                     std::to_string(threads) + " threads");
        MemorySource source(file);
        std::unique_ptr<bands::CmykBandSource> bands;
        CmykRefusal refusal;
        // A row of four 8-bit inks is 4 * 37 = 148 bytes, so 301 bytes are two rows and a little
        // and 1628 are eleven rows. Scaling by the sample size keeps those row counts for 16-bit
        // files. The product must not become 0, which would select the default band size.
        const Error err =
            openTiffCmykBands(source, nullptr, &bands, &refusal, threads, bandBytes * l.bits / 8);
        ASSERT_TRUE(err.ok()) << err.message();
        ASSERT_EQ(37, bands->width());
        ASSERT_EQ(29, bands->height());
        std::array<Bytes, 4> got;
        // The caller does not say which rows it wants: the source keeps its own place, so the
        // bands have to be asked for in order and the last one only for the rows that are left.
        for (std::int64_t y = 0; y < 29; y += bands->bandRows()) {
          const std::int64_t rows = std::min<std::int64_t>(bands->bandRows(), 29 - y);
          std::array<Bytes, 4> band;
          // The buffers start with a filler, so bytes that a band fails to write are visible in
          // the comparison instead of passing as zeros.
          for (Bytes& b : band) b.assign(static_cast<std::size_t>(rows * 37), 0xEE);
          const Error e = bands->readBand(
              rows, {band[0].data(), band[1].data(), band[2].data(), band[3].data()});
          ASSERT_TRUE(e.ok()) << e.message();
          for (std::size_t k = 0; k < 4; ++k)
            got[k].insert(got[k].end(), band[k].begin(), band[k].end());
        }
        EXPECT_EQ(want, got);
      }
    }
  }
}

// The samples a JPEG-compressed file of layout `l` holds: each block as
// libjpeg decodes its whole datastream (the same coded data as in the file,
// whose blocks may leave the tables to JPEGTables).
Samples jpegDecoded(const Samples& s, const Layout& l) {
  // The copy supplies the size and sample count; its values are then replaced block by block. JPEG
  // is lossy, so the original samples cannot serve as the expectation.
  Samples out = s;
  forEachBlock(
      s, l,
      [&](int plane, std::uint32_t x0, std::uint32_t y0, std::uint32_t blockW, std::uint32_t rows) {
        Layout whole = l;
        // Each block is encoded again with its tables inside, because decodeJpeg is given a single
        // datastream and no JPEGTables.
        whole.jpegTables = false;
        const Bytes decoded = decodeJpeg(blockBytes(s, whole, plane, x0, y0, blockW, rows));
        const std::uint32_t stride = l.planar ? 1 : s.samples;
        // Both loops stop at the image's edge, since tiles are decoded whole and their padding has
        // no place in the samples.
        for (std::uint32_t r = 0; r < rows && y0 + r < s.height; ++r) {
          for (std::uint32_t c = 0; c < blockW && x0 + c < s.width; ++c) {
            for (std::uint32_t k = 0; k < stride; ++k) {
              const std::uint32_t sample = l.planar ? static_cast<std::uint32_t>(plane) : k;
              // The source index counts in full block rows, padding included, while the target
              // counts in image rows; mixing up the two widths would slant the tiles.
              out.v[(std::size_t{y0 + r} * s.width + x0 + c) * s.samples + sample] =
                  decoded[(std::size_t{r} * blockW + c) * stride + k];
            }
          }
        }
      });
  return out;
}

// JPEG-compressed files in every layout the reader takes: each block's
// datastream decoded to the samples libjpeg gives for it, the tables from
// JPEGTables (an UNDEFINED field) or from the block itself, the last strip
// holding only the image's rows, edge tiles cropped, a planar file's inks
// one-component datastreams.
TEST(CmykReaderTest, JpegCompressedFilesInEveryLayout) {
  const Layout layouts[] = {
      {.name = "strips of 8, JPEGTables", .rowsPerStrip = 8, .compression = 7},
      {.name = "one strip, tables in the block", .compression = 7, .jpegTables = false},
      {.name = "tiles with edges", .tileWidth = 16, .tileLength = 16, .compression = 7},
      {.name = "planar strips, big-endian",
       .planar = true,
       .rowsPerStrip = 8,
       .compression = 7,
       .bigEndian = true},
      {.name = "planar tiles, BigTIFF",
       .planar = true,
       .tileWidth = 16,
       .tileLength = 8,
       .compression = 7,
       .bigTiff = true},
      {.name = "a Predictor tag, ignored", .rowsPerStrip = 16, .compression = 7, .predictorTag = 2},
  };
  for (const Layout& l : layouts) {
    // The samples are 8 bits throughout, the only depth at which the reader takes JPEG.
    const Samples s = makeSamples(37, 29, 4, 8);
    const Bytes file = makeFile(s, l);
    // At 29 rows, strips of 8 leave a last strip of 5, which is encoded as a datastream of just
    // those rows.
    const std::array<Bytes, 4> want = expectedPlanes(jpegDecoded(s, l), 8);
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(l.name) + ", threads " + std::to_string(threads));
      const Result r = decodeFile(file, threads);
      ASSERT_EQ("", r.error);
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(want[k], r.planes[k]) << "ink " << k;
    }
  }
}

// Of several damaged blocks, the first in reading order is reported: the
// band nearer the top; within one band, for a planar file, ink order.
TEST(CmykReaderTest, TheFirstDamagedBlockInReadingOrderIsReported) {
  const Samples s = makeSamples(20, 24, 4, 8);
  Layout l{"planar LZW, strips of 4"};
  l.compression = 5;
  l.planar = true;
  l.rowsPerStrip = 4;
  // Six strips per ink. Magenta's second (rows 4-7) holds an invalid code;
  // cyan's fourth (rows 12-15) is cut to nothing.
  std::vector<Bytes> strips;
  // The strips go in by plane, six to an ink, so strip r of ink p is at p * 6 + r.
  for (int p = 0; p < 4; ++p) {
    for (std::uint32_t y0 = 0; y0 < 24; y0 += 4)
      strips.push_back(blockBytes(s, l, p, 0, y0, 20, 4));
  }
  strips[6 + 1] = Bytes{0x80, 0x00, 0x20, 0xFF, 0xFF};  // Clear, 'A', then a code beyond the table
  // The strip keeps its offset but gets a byte count of 0, so its decoder finds the end at once
  // and reports "unexpected EOF".
  strips[3] = Bytes{};
  TiffBuilder b;
  std::vector<std::uint32_t> offsets, counts;
  for (const Bytes& strip : strips) {
    offsets.push_back(b.block(strip));
    counts.push_back(static_cast<std::uint32_t>(strip.size()));
  }
  b.tag(kWidth, kShort, {20}).tag(kLength, kShort, {24}).tag(kBits, kShort, {8, 8, 8, 8});
  b.tag(kCompression, kShort, {5})
      .tag(kPhotometric, kShort, {5})
      .tag(kStripOffsets, kLong, offsets);
  b.tag(kSamplesPerPixel, kShort, {4})
      .tag(kRowsPerStrip, kShort, {4})
      .tag(kStripByteCounts, kLong, counts);
  b.tag(kPlanar, kShort, {2});
  const Bytes file = b.build();
  // The same file must give different errors at different band sizes, because the order of
  // reporting goes by band first and by ink only within a band.
  struct Case {
    std::uint64_t bandBytes;
    const char* error;
  };
  // Bands of 4 rows: magenta's damage lies in an earlier band. One band:
  // cyan comes first.
  for (const Case c : {Case{4 * 20 * 4, "lzw: invalid code"}, Case{1 << 20, "unexpected EOF"}}) {
    for (unsigned threads : {1u, 4u}) {
      MemorySource source(file);
      std::unique_ptr<bands::CmykBandSource> bands;
      CmykRefusal refusal;
      // Opening succeeds in spite of the damage, since the strips themselves are not looked at
      // until a band is read.
      ASSERT_TRUE(openTiffCmykBands(source, nullptr, &bands, &refusal, threads, c.bandBytes).ok());
      Error err;
      std::array<Bytes, 4> band;
      // Each plane has room for the entire image, which the single large band needs. Smaller bands
      // overwrite the beginning each time, as only the error is checked.
      for (Bytes& p : band) p.resize(20 * 24);
      // Reading stops at the first failure, so err holds the error of the earliest bad band.
      for (std::int64_t y = 0; y < 24 && err.ok(); y += bands->bandRows()) {
        err = bands->readBand(std::min<std::int64_t>(bands->bandRows(), 24 - y),
                              {band[0].data(), band[1].data(), band[2].data(), band[3].data()});
      }
      EXPECT_EQ(c.error, err.message())
          << c.bandBytes << " bytes a band, " << threads << " threads";
    }
  }
}

// A band source given up after a failed band, while the streams of its
// other tall blocks still fill the rows asked of them, is destroyed
// cleanly: each stream's thread is stopped and joined before its rows go
// (the sanitizer build reports any write into freed rows), and the failure
// stays the answer to every later band.
TEST(CmykReaderTest, BandSourceDroppedMidStreamAfterAFailedBand) {
  constexpr std::uint32_t kW = 4096, kH = 2048;
  // Planar Deflate, one strip per ink: cyan's is cut to nothing, the
  // others are long runs of zeros that take a while to decode.
  const Bytes zeros = testsupport::zeroDeflateStream(kW * kH / 258 + 1);
  TiffBuilder b;
  std::vector<std::uint32_t> offsets, counts;
  for (int p = 0; p < 4; ++p) {
    // The first ink's strip is empty and fails at once. By then the streams of all four inks have
    // been asked for their rows, because a band's work is listed before any of it is finished.
    const Bytes strip = p == 0 ? Bytes{} : zeros;
    offsets.push_back(b.block(strip));
    counts.push_back(static_cast<std::uint32_t>(strip.size()));
  }
  b.tag(kWidth, kShort, {kW}).tag(kLength, kShort, {kH});
  b.tag(kBits, kShort, {8, 8, 8, 8}).tag(kCompression, kShort, {8});
  b.tag(kPhotometric, kShort, {5}).tag(kStripOffsets, kLong, offsets);
  b.tag(kSamplesPerPixel, kShort, {4}).tag(kRowsPerStrip, kShort, {kH});
  b.tag(kStripByteCounts, kLong, counts).tag(kPlanar, kShort, {2});
  const Bytes file = b.build();
  // How far the other streams have got when the source is dropped depends on timing, so the drop
  // is repeated.
  for (int round = 0; round < 10; ++round) {
    // Declared before the band source and so destroyed after it: the streams read from it until
    // they are stopped.
    MemorySource source(file);
    std::unique_ptr<bands::CmykBandSource> bands;
    CmykRefusal refusal;
    const Error opened = openTiffCmykBands(source, nullptr, &bands, &refusal, 1, 8 << 20);
    ASSERT_TRUE(opened.ok()) << opened.message();
    // The four inks take 16,384 bytes a row, so 8 MiB are 512 rows, a quarter of the strip. If the
    // band held the whole strip no stream would be used and the test would show nothing.
    ASSERT_LT(bands->bandRows(), kH) << "the strips must be decoded a band at a time";
    const auto rows = static_cast<std::size_t>(bands->bandRows());
    std::array<Bytes, 4> band;
    for (Bytes& p : band) p.resize(rows * kW);
    const std::array<std::uint8_t*, 4> inks = {band[0].data(), band[1].data(), band[2].data(),
                                               band[3].data()};
    EXPECT_EQ("unexpected EOF", bands->readBand(bands->bandRows(), inks).message());
    // The second call returns the kept failure without touching the streams, which may still be
    // writing the rows asked of them for the first band.
    EXPECT_EQ("unexpected EOF", bands->readBand(bands->bandRows(), inks).message());
    // The source is dropped here rather than at the end of the round, while the buffers and the
    // file's bytes are still alive. The streams decode into rows that the source itself owns, not
    // into the caller's planes.
    bands.reset();
  }
}

}  // namespace
}  // namespace sources
