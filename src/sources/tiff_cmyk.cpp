#include "sources/tiff_cmyk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/checked_math.h"
#include "base/parallel.h"
#include "codecs/block_output.h"
#include "codecs/lzma.h"
#include "codecs/tiff_jpeg.h"
#include "codecs/zstd.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/block_decoder.h"
#include "tiffin/block_stream.h"
#include "tiffin/decompressors.h"
#include "tiffin/directory.h"
#include "tiffin/messages.h"
#include "tiffin/pixel_rows.h"

namespace sources {
namespace {

using tiffin::BlockArea;
using tiffin::BlockDecoder;
using tiffin::BlockGrid;
using tiffin::BlockOutput;
using tiffin::BlockRequest;
using tiffin::BlockStream;
using tiffin::Directory;
using tiffin::endOfFile;
using tiffin::Field;
using tiffin::invalidFormat;
using tiffin::isUncompressed;
using tiffin::MakeDecompressor;
using tiffin::separateCmyk8;
using tiffin::streamDecoderFor;
using tiffin::unsupportedFeature;

namespace tag = tiff::tag;
namespace compression = tiff::compression;
namespace photometric = tiff::photometric;

// The tags this reader consults; every other tag is skipped unread.
constexpr std::uint16_t kConsulted[] = {
    tag::kImageWidth,
    tag::kImageLength,
    tag::kBitsPerSample,
    tag::kCompression,
    tag::kPhotometricInterpretation,
    tag::kFillOrder,
    tag::kStripOffsets,
    tag::kSamplesPerPixel,
    tag::kRowsPerStrip,
    tag::kStripByteCounts,
    tag::kPlanarConfiguration,
    tag::kPredictor,
    tag::kTileWidth,
    tag::kTileLength,
    tag::kTileOffsets,
    tag::kTileByteCounts,
    tag::kInkSet,
    tag::kExtraSamples,
    tag::kSampleFormat,
    tag::kJpegTables,
};

// JPEGTables is UNDEFINED by type: its bytes are a JPEG datastream.
constexpr std::uint16_t kByteTags[] = {tag::kJpegTables};

// Uncompressed strips are cut into work items of about this many bytes, so
// that one large strip still spreads over every core and needs no buffer
// larger than an item.
constexpr std::uint64_t kItemBytes = 1 << 20;

// A band of the image holds about this many bytes of decoded samples
// (whole strips or rows of tiles where they are shorter): enough work for
// every core, little enough that memory never depends on the image's
// height.
constexpr std::uint64_t kBandBytes = std::uint64_t{8} << 20;

// Compressed blocks taller than a band are decoded a band at a time, each
// on a thread of its own, when there are at most this many side by side
// (a strip, or four planar ones; a few tall tiles); otherwise a block row
// is decoded whole.
constexpr std::uint64_t kMostStreams = 16;

// The most bytes `n` bytes of compressed data can decode to: an LZW code
// takes at least 9 bits and yields at most 4096 bytes; a Deflate stream
// expands at most about 1032 to 1; a PackBits pair yields at most 128 bytes;
// a zstd block of 4 bytes (an RLE block) at most 128 KiB; an LZMA2 chunk of
// at least 8 bytes at most 2 MiB. A JPEG datastream holds at most 65535
// rows, `rowBytes` each. A strip's output buffer never needs to be larger,
// whatever the header claims about the image.
std::uint64_t mostOutput(std::uint32_t code, std::uint64_t n, std::uint64_t rowBytes) {
  switch (code) {
    case compression::kZstd:
      return addSaturating(mulSaturating(n, 32768), 128 << 10);
    case compression::kLzma:
      return addSaturating(mulSaturating(n, 1 << 18), 2 << 20);
    case compression::kJpeg:
      return mulSaturating(rowBytes, 65535);
    case compression::kLzw:
      return mulSaturating(n * 8 / 9 + 1, 4096);
    case compression::kDeflate:
    case compression::kDeflateOld:
      return addSaturating(mulSaturating(n, 1032), 1024);
    default:  // PackBits
      return addSaturating(mulSaturating(n, 64), 128);
  }
}

// A growable buffer whose new bytes are left uninitialised: every byte used
// is written before it is read.
class Scratch {
 public:
  // Null when the memory cannot be had.
  std::uint8_t* ensure(std::size_t n) {
    if (n > capacity_) {
      data_.reset();
      capacity_ = 0;
      data_.reset(new (std::nothrow) std::uint8_t[n]);
      if (!data_) return nullptr;
      capacity_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// What one decoding thread owns.
struct Worker {
  explicit Worker(ByteSource& source) : blocks(source) {}
  BlockDecoder blocks;  // with its buffer for compressed data
  Scratch output;       // one decompressed strip or tile, or one band of rows
};

// The plate values of every premultiplied 8-bit (ink, alpha) pair, indexed
// alpha * 256 + ink: cheaper than dividing at every pixel.
const std::uint8_t* premultipliedPlates8() {
  static const std::array<std::uint8_t, 65536> table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned v = 0; v < 256; ++v) {
        t[a * 256 + v] =
            plateValuePremultiplied8(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(a));
      }
    }
    return t;
  }();
  return table.data();
}

// Separates rows of one strip or tile into the plate planes: adds the
// horizontal differences back when the file has them, takes each ink's
// sample and turns it into its plate value. Rows are independent of each
// other, so they can be done in any grouping.
//
// The alpha plane of a planar file with premultiplied inks is separated the
// same way into a plane of its own, which the ink planes' rows then read.
class RowSeparator {
 public:
  struct Format {
    unsigned bytesPerSample = 1;  // 1 or 2
    bool bigEndian = false;
    bool predictor = false;
    std::size_t stride = 4;  // samples per pixel in the block
    std::size_t inks = 4;    // ink samples at the start of each pixel: 4, or 1 when planar
    // The inks are premultiplied by the alpha, the first extra sample: the
    // fifth sample of each pixel when contiguous, else a plane of its own.
    bool premultiplied = false;
  };
  enum class Target {
    kPlates,      // one plate value per pixel and ink
    kAlphaPlane,  // the alpha sample as it is, in the machine's byte order
  };
  // The alpha samples of a planar file's rows, as kAlphaPlane left them:
  // `first` for the block's first row, `rowBytes` from one row to the next.
  struct AlphaRows {
    const std::uint8_t* first = nullptr;
    std::size_t rowBytes = 0;
  };

  // Rows rowBegin..rowEnd of data (rowBytes apart, cols pixels used) go to
  // firstRowDst[k] + r * dstRowBytes for each ink k (the one plane of a
  // planar block, or of kAlphaPlane).
  RowSeparator(const Format& format, Target target, const std::uint8_t* data, std::size_t rowBytes,
               std::size_t cols, std::size_t rowBegin, std::size_t rowEnd,
               std::uint8_t* const* firstRowDst, std::size_t dstRowBytes, AlphaRows alpha)
      : f_(format),
        target_(target),
        data_(data),
        rowBytes_(rowBytes),
        cols_(cols),
        next_(rowBegin),
        end_(rowEnd),
        dstRowBytes_(dstRowBytes),
        alpha_(alpha) {
    for (std::size_t k = 0; k < f_.inks; ++k) dst_[k] = firstRowDst[k];
    lastRowBytes_ = cols * f_.stride * f_.bytesPerSample;
  }

  // data[0, n) is final, counted from the first row of the block: separates
  // every row in it not yet separated.
  void settle(std::size_t n) {
    if (n < lastRowBytes_) return;
    // Row r is whole once r * rowBytes + lastRowBytes <= n; divided rather
    // than multiplied, since a row length taken from the file may be huge.
    const std::size_t whole = rowBytes_ == 0 ? end_ : (n - lastRowBytes_) / rowBytes_ + 1;
    while (next_ < end_ && next_ < whole) separate(next_++);
  }
  void finish() {
    while (next_ < end_) separate(next_++);
  }

 private:
  template <unsigned kBytes, bool kBigEndian>
  static std::uint16_t load(const std::uint8_t* p) {
    if constexpr (kBytes == 1) {
      return *p;
    } else if constexpr (kBigEndian) {
      return loadBigEndian16(p);
    } else {
      return loadLittleEndian16(p);
    }
  }

  // The running sum that undoes horizontal differencing, at the sample's
  // own width.
  template <unsigned kBytes>
  static std::uint16_t addWrapped(std::uint16_t sum, std::uint16_t v) {
    return static_cast<std::uint16_t>((sum + v) & (kBytes == 1 ? 0xFF : 0xFFFF));
  }

  void separate(std::size_t r) {
    const std::uint8_t* row = data_ + r * rowBytes_;
    std::uint8_t* out[4];
    for (std::size_t k = 0; k < f_.inks; ++k) out[k] = dst_[k] + r * dstRowBytes_;
    if (target_ == Target::kAlphaPlane) {
      if (f_.bytesPerSample == 1) {
        separateAlpha<1, false>(row, out[0]);
      } else if (f_.bigEndian) {
        separateAlpha<2, true>(row, out[0]);
      } else {
        separateAlpha<2, false>(row, out[0]);
      }
      return;
    }
    if (f_.premultiplied) {
      const std::uint8_t* alphaRow =
          alpha_.first != nullptr ? alpha_.first + r * alpha_.rowBytes : nullptr;
      if (f_.bytesPerSample == 1) {
        separatePremultiplied<1, false>(row, alphaRow, out);
      } else if (f_.bigEndian) {
        separatePremultiplied<2, true>(row, alphaRow, out);
      } else {
        separatePremultiplied<2, false>(row, alphaRow, out);
      }
      return;
    }
    if (f_.bytesPerSample == 1) {
      if (f_.predictor) {
        separate8<true>(row, out);
      } else {
        separate8<false>(row, out);
      }
    } else if (f_.bigEndian) {
      if (f_.predictor) {
        separate16<true, true>(row, out);
      } else {
        separate16<false, true>(row, out);
      }
    } else if (f_.predictor) {
      separate16<true, false>(row, out);
    } else {
      separate16<false, false>(row, out);
    }
  }

  template <bool kPredictor>
  void separate8(const std::uint8_t* row, std::uint8_t* const* out) const {
    const std::size_t stride = f_.stride;
    if (stride == 4 && f_.inks == 4) {
      separateCmyk8(row, cols_, kPredictor, out);
      return;
    }
    std::uint8_t sum[4] = {0, 0, 0, 0};
    for (std::size_t x = 0; x < cols_; ++x) {
      const std::uint8_t* px = row + x * stride;
      for (std::size_t k = 0; k < f_.inks; ++k) {
        std::uint8_t v = px[k];
        if (kPredictor) v = sum[k] = static_cast<std::uint8_t>(sum[k] + v);
        out[k][x] = static_cast<std::uint8_t>(255 - v);
      }
    }
  }

  template <bool kPredictor, bool kBigEndian>
  void separate16(const std::uint8_t* row, std::uint8_t* const* out) const {
    const std::size_t stride = 2 * f_.stride;
    std::uint16_t sum[4] = {0, 0, 0, 0};
    for (std::size_t x = 0; x < cols_; ++x) {
      const std::uint8_t* px = row + x * stride;
      for (std::size_t k = 0; k < f_.inks; ++k) {
        const std::uint8_t* p = px + 2 * k;
        std::uint16_t v = kBigEndian ? loadBigEndian16(p) : loadLittleEndian16(p);
        if (kPredictor) v = sum[k] = static_cast<std::uint16_t>(sum[k] + v);
        out[k][x] = plateValue16(v);
      }
    }
  }

  // Premultiplied inks: each divided by its pixel's alpha, from the fifth
  // sample of the pixel or, for a planar file, from `alphaRow`.
  template <unsigned kBytes, bool kBigEndian>
  void separatePremultiplied(const std::uint8_t* row, const std::uint8_t* alphaRow,
                             std::uint8_t* const* out) const {
    const std::size_t stride = kBytes * f_.stride;
    const std::uint8_t* table = kBytes == 1 ? premultipliedPlates8() : nullptr;
    std::uint16_t sum[5] = {0, 0, 0, 0, 0};
    for (std::size_t x = 0; x < cols_; ++x) {
      const std::uint8_t* px = row + x * stride;
      std::uint16_t a;
      if (alphaRow != nullptr) {
        if constexpr (kBytes == 1) {
          a = alphaRow[x];
        } else {
          std::memcpy(&a, alphaRow + 2 * x, 2);
        }
      } else {
        a = load<kBytes, kBigEndian>(px + 4 * kBytes);
        if (f_.predictor) a = sum[4] = addWrapped<kBytes>(sum[4], a);
      }
      for (std::size_t k = 0; k < f_.inks; ++k) {
        std::uint16_t v = load<kBytes, kBigEndian>(px + k * kBytes);
        if (f_.predictor) v = sum[k] = addWrapped<kBytes>(sum[k], v);
        if constexpr (kBytes == 1) {
          out[k][x] = table[a * 256u + v];
        } else {
          out[k][x] = plateValuePremultiplied16(v, a);
        }
      }
    }
  }

  // The alpha plane's samples, differences added back, kept as they are.
  template <unsigned kBytes, bool kBigEndian>
  void separateAlpha(const std::uint8_t* row, std::uint8_t* out) const {
    std::uint16_t sum = 0;
    for (std::size_t x = 0; x < cols_; ++x) {
      std::uint16_t a = load<kBytes, kBigEndian>(row + x * kBytes);
      if (f_.predictor) a = sum = addWrapped<kBytes>(sum, a);
      if constexpr (kBytes == 1) {
        out[x] = static_cast<std::uint8_t>(a);
      } else {
        std::memcpy(out + 2 * x, &a, 2);
      }
    }
  }

  Format f_;
  Target target_;
  const std::uint8_t* data_;
  std::size_t rowBytes_;
  std::size_t cols_;
  std::size_t lastRowBytes_ = 0;
  std::size_t next_;
  std::size_t end_;
  std::uint8_t* dst_[4] = {};
  std::size_t dstRowBytes_;
  AlphaRows alpha_;
};

// The compressions this reader decodes, for samples of `bits` bits: those
// the TIFF readers share, and those decoded by a library through the block's
// own decompressor (see setDecompressor). JPEG data holds 8-bit samples
// only (12-bit JPEG is not read).
bool readsCompression(std::uint32_t code, std::uint32_t bits) {
  if (isUncompressed(code) || streamDecoderFor(code) != nullptr) return true;
  return code == compression::kZstd || code == compression::kLzma ||
         (code == compression::kJpeg && bits == 8);
}

// Whether the Predictor tag counts for data of this compression. libtiff
// (and so ImageMagick) sets a predictor up only for the compressions that
// take one, LZW, Deflate, ZSTD and LZMA among those read here; on
// uncompressed, PackBits and JPEG data it ignores the tag, whatever its
// value.
bool predictorCounts(std::uint32_t code) {
  return code == compression::kLzw || code == compression::kDeflate ||
         code == compression::kDeflateOld || code == compression::kZstd ||
         code == compression::kLzma;
}

// The Predictor where it counts: 1 (none) or 2 (horizontal differencing)
// are read; any other value, 3 (floating point) among them, is refused, as
// libtiff refuses it, rather than read as if it were not there.
CmykRefusal checkPredictor(const Directory& directory, std::uint32_t code) {
  const Field& predictor = directory.field(tag::kPredictor);
  if (!predictorCounts(code) || !predictor.present) return CmykRefusal{};
  const std::uint32_t value = predictor.first();
  if (value == tiff::predictor::kNone || value == tiff::predictor::kHorizontal)
    return CmykRefusal{};
  return CmykRefusal{NotCmyk::kPredictor, value};
}

bool horizontalDifferencing(const Directory& directory, std::uint32_t code) {
  return predictorCounts(code) &&
         directory.field(tag::kPredictor).first() == tiff::predictor::kHorizontal;
}

// Whether the inks are premultiplied by an alpha. ImageMagick decides it as
// it reads ExtraSamples value by value: each 1 (associated alpha) says yes,
// each 2 (unassociated) says no, so the last of those values wins; the
// alpha it divides by is the first extra sample, whichever value that one
// has. Unspecified extra samples (0) alone leave the inks as they are.
bool inksPremultiplied(const Directory& directory) {
  const Field& extra = directory.field(tag::kExtraSamples);
  bool premultiplied = false;
  for (std::uint32_t i = 0; i < extra.size(); ++i) {
    if (extra.at(i) == tiff::extra_samples::kAssociatedAlpha) premultiplied = true;
    if (extra.at(i) == tiff::extra_samples::kUnassociatedAlpha) premultiplied = false;
  }
  return premultiplied;
}

// The header's own claims that no image can have: a width or height of 0
// (or none stated), which would give plates without pixels.
Error checkHeader(std::uint64_t width, std::uint64_t height) {
  if (width == 0) return invalidFormat("image width is 0");
  if (height == 0) return invalidFormat("image height is 0");
  return Error();
}

class CmykDecoder {
 public:
  CmykDecoder(ByteSource& source, unsigned threads, std::uint64_t bandBytes = kBandBytes)
      : source_(source), fileSize_(source.size()), threads_(threads), bandBytes_(bandBytes) {}

  // Reads and checks the directory; `beforePixels` then sees the size.
  Error open(const bands::BeforePixels& beforePixels, CmykRefusal* refusal);
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }
  std::uint64_t bandRows() const { return bandRows_; }
  // Decodes image rows [y0, y0 + rows) into inks[k] (rows * width bytes
  // each), bands in order from the top.
  Error readBand(std::uint64_t y0, std::uint64_t rows, std::uint8_t* const* inks);

 private:
  // One piece of a band's work: rows [rowBegin, rowEnd) of one block.
  struct Item {
    std::uint64_t block;
    std::uint64_t rowBegin, rowEnd;
    BlockStream* stream;    // for a block decoded a band at a time,
    std::uint8_t* decoded;  // which puts the item's rows here
  };
  // Where a band's rows go: the four ink buffers, whose first row is image
  // row y0, and a planar file's alpha rows for the band.
  struct BandTarget {
    std::uint64_t y0;
    std::uint8_t* const* inks;
    std::uint8_t* alpha;
  };
  CmykRefusal classify() const;
  Error checkLayout();
  Error setDecompressor(std::uint32_t samples);
  Error decodeItem(const Item& item, const BandTarget& target, Worker& worker);
  Error runItems(const std::vector<Item>& items, const BandTarget& target);
  // The items of planes [firstPlane, endPlane) for image rows [y0, y1), in
  // reading order.
  Error bandItems(std::uint64_t firstPlane, std::uint64_t endPlane, std::uint64_t y0,
                  std::uint64_t y1, std::vector<Item>* items);
  BlockRequest request(std::uint64_t block) const;
  const Field& field(std::uint16_t tag) const { return directory_.field(tag); }

  ByteSource& source_;
  const std::uint64_t fileSize_;
  const unsigned threads_;
  const std::uint64_t bandBytes_;
  Directory directory_;

  // The image as the checks leave it.
  std::uint64_t width_ = 0, height_ = 0;
  std::uint32_t compression_ = compression::kNone;
  bool reverseBits_ = false;
  RowSeparator::Format format_;
  bool planar_ = false;
  std::uint64_t planesRead_ = 1;  // planes of blocks decoded: 1, 4 or 5
  std::uint64_t pixelBytes_ = 0;  // bytes of one pixel within a block
  std::uint64_t rowBytes_ = 0;    // bytes of one stored row of a block
  std::uint64_t itemRows_ = 0;    // rows of an uncompressed block per work item
  std::uint64_t bandRows_ = 0;    // image rows per band
  bool streamed_ = false;         // compressed blocks decoded a band at a time
  BlockGrid grid_;                // where the strips or tiles are
  // The decompressor of a compression decoded by a library (JPEG, ZSTD,
  // LZMA); empty for the others.
  MakeDecompressor decompressor_;
  // A planar file's alpha rows of the band, decoded before the inks when
  // they are premultiplied: bytesPerSample bytes a pixel.
  PixelBuffer alpha_;
  // A block decoded a band at a time: its stream, and the rows asked of it
  // for the next band, which it decodes while this band is written.
  struct Streamed {
    std::unique_ptr<BlockStream> stream;
    std::unique_ptr<std::uint8_t[]> rows;
    std::uint64_t rowBegin = 0, rowEnd = 0;
  };
  // Asks `s` for rows [rowBegin, rowEnd) of its block.
  Error ask(Streamed& s, std::uint64_t rowBegin, std::uint64_t rowEnd);
  // The blocks a band has begun and not finished.
  std::map<std::uint64_t, Streamed> streams_;
};

// What the file is, told from its directory alone: the colour model first,
// then the inks, the sample format and size, the compression and the
// predictor.
CmykRefusal CmykDecoder::classify() const {
  const auto refuse = [](NotCmyk what, std::uint32_t detail = 0) {
    return CmykRefusal{what, detail};
  };
  // Without PhotometricInterpretation a file is read as WhiteIsZero gray.
  const std::uint32_t model =
      field(tag::kPhotometricInterpretation).first(photometric::kWhiteIsZero);
  switch (model) {
    case photometric::kWhiteIsZero:
    case photometric::kBlackIsZero:
      return refuse(NotCmyk::kGray);
    case photometric::kRgb:
      return refuse(NotCmyk::kRgb);
    case photometric::kPalette:
      return refuse(NotCmyk::kPalette);
    case photometric::kTransparencyMask:
      return refuse(NotCmyk::kTransparencyMask);
    case photometric::kSeparated:
      break;
    case photometric::kYCbCr:
      return refuse(NotCmyk::kYCbCr);
    case photometric::kCieLab:
    case 9:   // ICCLab
    case 10:  // ITULab
      return refuse(NotCmyk::kLab);
    default:
      return refuse(NotCmyk::kOtherColorModel, model);
  }
  const Field& inkSet = field(tag::kInkSet);
  if (inkSet.present && inkSet.first() != tiff::ink_set::kCmyk) {
    return refuse(NotCmyk::kInkSet, inkSet.first());
  }

  const Field& format = field(tag::kSampleFormat);
  for (std::uint32_t i = 0; i < format.size(); ++i) {
    if (format.at(i) == tiff::sample_format::kFloat)
      return refuse(NotCmyk::kFloatSamples, format.at(i));
  }
  for (std::uint32_t i = 0; i < format.size(); ++i) {
    if (format.at(i) != tiff::sample_format::kUnsigned) {
      return refuse(NotCmyk::kOtherSampleFormat, format.at(i));
    }
  }

  // Without BitsPerSample a sample is one bit.
  const Field& bps = field(tag::kBitsPerSample);
  const std::uint32_t bits = bps.first(1);
  for (std::uint32_t i = 1; i < bps.size(); ++i) {
    if (bps.at(i) != bits) return refuse(NotCmyk::kMixedBitDepth);
  }
  if (bits != 8 && bits != 16) return refuse(NotCmyk::kBitDepth, bits);

  const std::uint32_t samples = field(tag::kSamplesPerPixel).first(bps.present ? bps.count : 1);
  const std::uint32_t extra = field(tag::kExtraSamples).size();
  const std::uint32_t inks = samples > extra ? samples - extra : 0;
  if (inks != 4) return refuse(NotCmyk::kInkCount, inks);
  if (extra > kMaxExtraSamples) return refuse(NotCmyk::kTooManyExtraSamples, extra);

  const std::uint32_t code = field(tag::kCompression).first(compression::kNone);
  if (!readsCompression(code, bits)) return refuse(NotCmyk::kCompression, code);
  return checkPredictor(directory_, code);
}

Error CmykDecoder::checkLayout() {
  width_ = field(tag::kImageWidth).first();
  height_ = field(tag::kImageLength).first();
  if (Error err = checkHeader(width_, height_); !err.ok()) return err;
  compression_ = field(tag::kCompression).first(compression::kNone);
  reverseBits_ = field(tag::kFillOrder).first() == tiff::fill_order::kLsbFirst;
  const Field& bps = field(tag::kBitsPerSample);
  const std::uint32_t samples = field(tag::kSamplesPerPixel).first(bps.count);
  format_.bytesPerSample = bps.first() / 8;
  format_.bigEndian = directory_.bigEndian;
  format_.predictor = horizontalDifferencing(directory_, compression_);
  format_.premultiplied = inksPremultiplied(directory_);

  const std::uint32_t planarConfiguration =
      field(tag::kPlanarConfiguration).first(tiff::planar::kContiguous);
  if (planarConfiguration != tiff::planar::kContiguous &&
      planarConfiguration != tiff::planar::kSeparate) {
    return unsupportedFeature("PlanarConfiguration " + std::to_string(planarConfiguration));
  }
  planar_ = planarConfiguration == tiff::planar::kSeparate;
  format_.stride = planar_ ? 1 : samples;
  format_.inks = planar_ ? 1 : 4;
  pixelBytes_ = std::uint64_t{format_.stride} * format_.bytesPerSample;

  if (Error err = blockGridOf(directory_, width_, height_, &grid_); !err.ok()) return err;
  // Planar files keep each sample's plane of strips or tiles after the one
  // before; only the four ink planes are read, and the alpha's after them
  // when the inks are premultiplied.
  planesRead_ = planar_ ? (format_.premultiplied ? 5 : 4) : 1;
  const std::uint64_t blocks = grid_.perPlane * planesRead_;
  if (grid_.offsets->size() < blocks || grid_.byteCounts->size() < blocks) {
    return invalidFormat("inconsistent header");
  }
  if (Error err = setDecompressor(samples); !err.ok()) return err;
  rowBytes_ = mulSaturating(grid_.blockWidth, pixelBytes_);
  itemRows_ = std::clamp<std::uint64_t>(kItemBytes / std::max<std::uint64_t>(rowBytes_, 1), 1,
                                        std::max<std::uint64_t>(grid_.blockHeight, 1));

  // Bands: whole rows of blocks where they are short enough, so that every
  // block is decoded in one go; else rows enough for bandBytes_, the tall
  // blocks under them decoded a band at a time (uncompressed ones are read
  // a band at a time anyway).
  const std::uint64_t imageRowBytes =
      mulSaturating(mulSaturating(width_, pixelBytes_), planesRead_);
  const std::uint64_t target =
      std::max<std::uint64_t>(bandBytes_ / std::max<std::uint64_t>(imageRowBytes, 1), 1);
  const std::uint64_t blockRows = std::max<std::uint64_t>(std::min(grid_.blockHeight, height_), 1);
  const std::uint64_t sideBySide = grid_.across * planesRead_;
  if (isUncompressed(compression_)) {
    bandRows_ = blockRows <= target ? blockRows * (target / blockRows) : target;
  } else if (blockRows <= target || sideBySide > kMostStreams) {
    bandRows_ = blockRows * std::max<std::uint64_t>(target / blockRows, 1);
  } else {
    bandRows_ = target;
    streamed_ = true;
  }
  bandRows_ = std::min(bandRows_, height_);
  return Error();
}

// The compressions that a library decodes get their decompressor here; a
// JPEG block is one JPEG datastream of the block's width and samples (one
// plane's sample when planar), its tables in JPEGTables when they are not
// in the block.
Error CmykDecoder::setDecompressor(std::uint32_t samples) {
  switch (compression_) {
    case compression::kZstd:
      decompressor_ = [] { return codecs::makeZstdDecompressor(); };
      break;
    case compression::kLzma:
      decompressor_ = [] { return codecs::makeLzmaDecompressor(); };
      break;
    case compression::kJpeg: {
      codecs::TiffJpegFormat jpeg;
      const Field& tables = field(tag::kJpegTables);
      if (tables.present && tables.type != tiff::type::kByte &&
          tables.type != tiff::type::kUndefined) {
        return invalidFormat("JPEGTables is not a byte field");
      }
      jpeg.tables = tables.bytes;
      if (grid_.blockWidth > std::numeric_limits<std::uint32_t>::max())
        return invalidFormat("image too large");
      jpeg.width = static_cast<std::uint32_t>(grid_.blockWidth);
      jpeg.components = planar_ ? 1 : samples;
      decompressor_ = [jpeg] { return codecs::makeTiffJpegDecompressor(jpeg); };
      break;
    }
    default:
      break;
  }
  return Error();
}

BlockRequest CmykDecoder::request(std::uint64_t block) const {
  const auto index = static_cast<std::uint32_t>(block);
  BlockRequest r;
  r.compression = compression_;
  r.offset = grid_.offsets->at(index);
  r.byteCount = grid_.byteCounts->at(index);
  r.reverseBits = reverseBits_;
  r.decompressor = &decompressor_;
  return r;
}

// One work item: a whole compressed block, the rows of a band from a
// block decoded a band at a time, or a run of rows of an uncompressed one.
Error CmykDecoder::decodeItem(const Item& item, const BandTarget& target, Worker& worker) {
  const std::uint64_t plane = planar_ ? item.block / grid_.perPlane : 0;
  const std::uint64_t inPlane = item.block % grid_.perPlane;
  const BlockArea area = grid_.area(inPlane);
  const std::uint64_t x0 = area.x0, blockY0 = area.y0, usedCols = area.usedCols,
                      usedRows = area.usedRows;
  const std::uint64_t rowBegin = item.rowBegin;
  const std::uint64_t rowEnd = item.rowEnd;
  // The bytes the block's pixels inside the image need: every stored row up
  // to the last one, which is needed only as far as the image's edge.
  const std::uint64_t lastRow = usedCols * pixelBytes_;
  const std::uint64_t needed = addSaturating(mulSaturating(usedRows - 1, rowBytes_), lastRow);

  // Where the rows go: the band's ink buffers, or for the alpha plane of a
  // planar file the band's alpha rows; and where a planar ink block finds
  // its alpha.
  const std::uint64_t firstPixel = (blockY0 + rowBegin - target.y0) * width_ + x0;
  const bool alphaPlane = planar_ && plane == 4;
  std::uint8_t* dst[4];
  std::size_t dstRowBytes = static_cast<std::size_t>(width_);
  RowSeparator::AlphaRows alphaRows;
  if (alphaPlane) {
    dst[0] = target.alpha + firstPixel * format_.bytesPerSample;
    dstRowBytes = static_cast<std::size_t>(width_ * format_.bytesPerSample);
  } else {
    for (std::size_t k = 0; k < format_.inks; ++k)
      dst[k] = target.inks[planar_ ? plane : k] + firstPixel;
    if (planar_ && format_.premultiplied) {
      alphaRows.first = target.alpha + firstPixel * format_.bytesPerSample;
      alphaRows.rowBytes = static_cast<std::size_t>(width_ * format_.bytesPerSample);
    }
  }
  const auto separator = [&](const std::uint8_t* data) {
    return RowSeparator(
        format_, alphaPlane ? RowSeparator::Target::kAlphaPlane : RowSeparator::Target::kPlates,
        data, static_cast<std::size_t>(rowBytes_), static_cast<std::size_t>(usedCols), 0,
        static_cast<std::size_t>(rowEnd - rowBegin), dst, dstRowBytes, alphaRows);
  };

  if (item.stream != nullptr) {
    if (Error err = item.stream->finish(); !err.ok()) return err;
    RowSeparator rows = separator(item.decoded);
    rows.finish();
    return Error();
  }

  BlockRequest r = request(item.block);
  std::uint64_t capacity;
  if (isUncompressed(compression_)) {
    if (r.offset > fileSize_ || r.byteCount > fileSize_ - r.offset) return endOfFile();
    if (r.byteCount < needed) return invalidFormat("not enough pixel data");
    // Only this item's rows are read.
    r.offset += rowBegin * rowBytes_;
    r.byteCount = (rowEnd - 1 - rowBegin) * rowBytes_ + (rowEnd == usedRows ? lastRow : rowBytes_);
    capacity = r.byteCount;
  } else {
    const std::uint64_t available =
        r.offset >= fileSize_ ? 0 : std::min(r.byteCount, fileSize_ - r.offset);
    capacity = std::min(needed, mostOutput(compression_, available, rowBytes_));
  }
  if (capacity > std::numeric_limits<std::size_t>::max()) return invalidFormat("image too large");

  BlockOutput out;
  out.data = worker.output.ensure(static_cast<std::size_t>(capacity));
  if (out.data == nullptr) return Error::outOfMemory();
  out.capacity = static_cast<std::size_t>(capacity);
  // Decoding stops once the block's pixels are there, however far its
  // stream runs on (several strips may even share one stream).
  out.wanted = isUncompressed(compression_) ? capacity : needed;
  // Rows are separated as the decoder settles them, while they are still in
  // cache.
  RowSeparator rows = separator(out.data);
  out.onSettled = [](void* context, std::size_t n) {
    static_cast<RowSeparator*>(context)->settle(n);
  };
  out.context = &rows;
  Error err = worker.blocks.decode(r, out);
  if (!err.ok()) return err;
  if (out.produced < needed && !isUncompressed(compression_))
    return invalidFormat("not enough pixel data");
  rows.finish();
  return Error();
}

// Runs a band's work items on up to threads_ threads. Items are handed out
// in increasing order and every item below a failed one is still done, so
// the error reported is the first in reading order.
Error CmykDecoder::runItems(const std::vector<Item>& items, const BandTarget& target) {
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> firstFailed{std::numeric_limits<std::uint64_t>::max()};
  std::mutex errorMutex;
  Error firstError;
  const auto fail = [&](std::uint64_t item, Error err) {
    std::lock_guard<std::mutex> lock(errorMutex);
    if (item < firstFailed.load()) {
      firstFailed.store(item);
      firstError = std::move(err);
    }
  };
  // Each thread pulls items itself, with its own buffers, for as long as
  // there are any.
  const auto threads = static_cast<unsigned>(
      std::min<std::uint64_t>(threads_ != 0 ? threads_ : availableCores(), items.size()));
  parallelFor(threads, threads, [&](std::size_t) {
    // Memory a thread cannot get fails its item, never the process: an
    // exception must not leave the thread.
    std::uint64_t i = 0;
    try {
      Worker worker(source_);
      for (;;) {
        i = next.fetch_add(1);
        if (i >= items.size() || i > firstFailed.load()) return;
        Error err = decodeItem(items[i], target, worker);
        if (!err.ok()) fail(i, std::move(err));
      }
    } catch (const std::bad_alloc&) {
      fail(i, Error::outOfMemory());
    }
  });
  return firstError;
}

Error CmykDecoder::ask(Streamed& s, std::uint64_t rowBegin, std::uint64_t rowEnd) {
  s.rows.reset(new (std::nothrow)
                   std::uint8_t[static_cast<std::size_t>((rowEnd - rowBegin) * rowBytes_)]);
  if (!s.rows) return Error::outOfMemory();
  s.rowBegin = rowBegin;
  s.rowEnd = rowEnd;
  s.stream->start(rowEnd - rowBegin, s.rows.get());
  return Error();
}

Error CmykDecoder::bandItems(std::uint64_t firstPlane, std::uint64_t endPlane, std::uint64_t y0,
                             std::uint64_t y1, std::vector<Item>* items) {
  const std::uint64_t blockRows = grid_.blockHeight;
  for (std::uint64_t plane = firstPlane; plane < endPlane; ++plane) {
    for (std::uint64_t br = y0 / blockRows; br * blockRows < y1; ++br) {
      const std::uint64_t blockY0 = br * blockRows;
      const std::uint64_t usedRows = std::min(blockRows, height_ - blockY0);
      const std::uint64_t r0 = std::max(y0, blockY0) - blockY0;
      const std::uint64_t r1 = std::min(y1, blockY0 + usedRows) - blockY0;
      for (std::uint64_t across = 0; across < grid_.across; ++across) {
        const std::uint64_t block = plane * grid_.perPlane + br * grid_.across + across;
        if (isUncompressed(compression_)) {
          for (std::uint64_t r = r0; r < r1; r += itemRows_) {
            items->push_back({block, r, std::min(r1, r + itemRows_), nullptr, nullptr});
          }
        } else if (!streamed_) {
          items->push_back({block, r0, r1, nullptr, nullptr});
        } else {
          Streamed& st = streams_[block];
          if (!st.stream)
            st.stream = std::make_unique<BlockStream>(source_, request(block), rowBytes_, usedRows);
          // The band before asked for these rows already, unless this is
          // the block's first band.
          if (!st.rows || st.rowBegin != r0 || st.rowEnd != r1) {
            if (Error err = ask(st, r0, r1); !err.ok()) return err;
          }
          items->push_back({block, r0, r1, st.stream.get(), st.rows.get()});
        }
      }
    }
  }
  return Error();
}

// The work of one band in reading order: a planar file's alpha rows first
// when the inks are premultiplied, then plane by plane (ink order, for a
// planar file), within a plane from top to bottom and left to right.
Error CmykDecoder::readBand(std::uint64_t y0, std::uint64_t rows, std::uint8_t* const* inks) {
  const std::uint64_t y1 = y0 + rows;
  const BandTarget target{y0, inks, alpha_.mutableData()};
  std::vector<Item> items;
  Error err;
  if (planesRead_ == 5) {
    err = bandItems(4, 5, y0, y1, &items);
    if (err.ok()) err = runItems(items, target);
  }
  if (err.ok()) {
    std::vector<Item> inkItems;
    err = bandItems(0, std::min<std::uint64_t>(planesRead_, 4), y0, y1, &inkItems);
    if (err.ok()) err = runItems(inkItems, target);
    items.insert(items.end(), inkItems.begin(), inkItems.end());
  }
  if (!streamed_ || !err.ok()) return err;

  // Each block decoded a band at a time goes on with the next band's rows
  // while this band is written, or is done with.
  const std::uint64_t blockRows = grid_.blockHeight;
  const std::uint64_t nextRows = std::min(bandRows_, height_ - std::min(height_, y1));
  for (const Item& item : items) {
    const std::uint64_t inPlane = item.block % grid_.perPlane;
    const std::uint64_t blockY0 = (inPlane / grid_.across) * blockRows;
    const std::uint64_t usedRows = std::min(blockRows, height_ - blockY0);
    if (item.rowEnd == usedRows) {
      streams_.erase(item.block);
      continue;
    }
    const std::uint64_t next = std::min(y1 + nextRows, blockY0 + usedRows) - blockY0;
    if (Error e = ask(streams_[item.block], item.rowEnd, next); !e.ok()) return e;
  }
  return Error();
}

Error CmykDecoder::open(const bands::BeforePixels& beforePixels, CmykRefusal* refusal) {
  Error err = readDirectory(source_, kConsulted, nullptr, &directory_, true, kByteTags);
  if (!err.ok()) return err;
  *refusal = classify();
  if (refusal->what != NotCmyk::kNone) return Error::failure("not a CMYK TIFF file");
  err = checkLayout();
  if (!err.ok()) return err;
  if (beforePixels) {
    err = beforePixels(static_cast<std::int64_t>(width_), static_cast<std::int64_t>(height_));
    if (!err.ok()) return err;
  }
  if (planesRead_ == 5) {
    // The alpha rows of a band, kept while the inks are divided by them.
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(width_ * bandRows_, std::uint64_t{format_.bytesPerSample}, &bytes) ||
        bytes > std::numeric_limits<std::size_t>::max() ||
        !alpha_.allocate(static_cast<std::size_t>(bytes))) {
      return Error::outOfMemory();
    }
  }
  return Error();
}

// The bands of a TIFF file, for the plates to be made from.
class TiffCmykBands final : public bands::CmykBandSource {
 public:
  explicit TiffCmykBands(std::unique_ptr<CmykDecoder> decoder) : decoder_(std::move(decoder)) {}
  std::int64_t width() const override { return static_cast<std::int64_t>(decoder_->width()); }
  std::int64_t height() const override { return static_cast<std::int64_t>(decoder_->height()); }
  std::int64_t bandRows() const override { return static_cast<std::int64_t>(decoder_->bandRows()); }
  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    // Memory a band cannot get ends the reading with an error, never the
    // process.
    Error err;
    try {
      err = decoder_->readBand(next_, static_cast<std::uint64_t>(rows), inks.data());
    } catch (const std::bad_alloc&) {
      err = Error::outOfMemory();
    }
    next_ += static_cast<std::uint64_t>(rows);
    return err;
  }

 private:
  std::unique_ptr<CmykDecoder> decoder_;
  std::uint64_t next_ = 0;
};

}  // namespace

Error decodeCmyk(ByteSource& source, const bands::BeforePixels& beforePixels, CmykImage* image,
                 CmykRefusal* refusal, unsigned threads) {
  // The whole image is read through the same bands as the plates are made
  // from, so what is decoded here is what a run decodes.
  std::unique_ptr<bands::CmykBandSource> bands;
  if (Error err = openTiffCmykBands(source, beforePixels, &bands, refusal, threads); !err.ok())
    return err;
  const auto width = static_cast<std::uint64_t>(bands->width());
  const auto height = static_cast<std::uint64_t>(bands->height());
  const auto bandRows = static_cast<std::uint64_t>(bands->bandRows());
  image->width = bands->width();
  image->height = bands->height();
  std::uint64_t size;
  if (__builtin_mul_overflow(width, height, &size) ||
      size > std::numeric_limits<std::size_t>::max()) {
    return invalidFormat("image too large");
  }
  std::uint8_t* planes[4];
  for (std::size_t k = 0; k < 4; ++k) {
    // Allocated once, pages untouched until the strips fill them.
    if (!image->planes[k].allocate(static_cast<std::size_t>(size))) {
      for (PixelBuffer& p : image->planes) p.reset();
      return invalidFormat("image too large");
    }
    planes[k] = image->planes[k].mutableData();
  }
  // The planes take the bands where they belong.
  for (std::uint64_t y = 0; y < height; y += bandRows) {
    const std::array<std::uint8_t*, 4> band = {planes[0] + y * width, planes[1] + y * width,
                                               planes[2] + y * width, planes[3] + y * width};
    if (Error err =
            bands->readBand(static_cast<std::int64_t>(std::min(bandRows, height - y)), band);
        !err.ok()) {
      for (PixelBuffer& p : image->planes) p.reset();
      return err;
    }
  }
  return Error();
}

Error openTiffCmykBands(ByteSource& source, const bands::BeforePixels& beforePixels,
                        std::unique_ptr<bands::CmykBandSource>* bands, CmykRefusal* refusal,
                        unsigned threads, std::uint64_t bandBytes) {
  *refusal = CmykRefusal{};
  try {
    auto decoder =
        std::make_unique<CmykDecoder>(source, threads, bandBytes != 0 ? bandBytes : kBandBytes);
    if (Error err = decoder->open(beforePixels, refusal); !err.ok()) return err;
    *bands = std::make_unique<TiffCmykBands>(std::move(decoder));
    return Error();
  } catch (const std::bad_alloc&) {
    return Error::outOfMemory();
  }
}

}  // namespace sources
