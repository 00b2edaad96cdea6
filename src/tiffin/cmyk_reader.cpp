#include "tiffin/cmyk_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/checked_math.h"
#include "base/parallel.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/block_decoder.h"
#include "tiffin/block_output.h"
#include "tiffin/directory.h"
#include "tiffin/messages.h"

namespace tiffin {
namespace {

namespace tag = tiff::tag;
namespace compression = tiff::compression;
namespace photometric = tiff::photometric;

// The tags this reader consults; every other tag is skipped unread.
constexpr std::uint16_t kConsulted[] = {
    tag::kImageWidth,    tag::kImageLength,  tag::kBitsPerSample,        tag::kCompression,
    tag::kPhotometricInterpretation,         tag::kFillOrder,            tag::kStripOffsets,
    tag::kSamplesPerPixel,                   tag::kRowsPerStrip,         tag::kStripByteCounts,
    tag::kPlanarConfiguration,               tag::kPredictor,
    tag::kTileWidth,     tag::kTileLength,   tag::kTileOffsets,          tag::kTileByteCounts,
    tag::kInkSet,        tag::kExtraSamples, tag::kSampleFormat,
};

// Uncompressed strips are cut into bands of about this many bytes, so that
// one large strip still spreads over every core and needs no buffer larger
// than a band.
constexpr std::uint64_t kBandBytes = 1 << 20;

// The most bytes `n` bytes of compressed data can decode to: an LZW code
// takes at least 9 bits and yields at most 4096 bytes; a Deflate stream
// expands at most about 1032 to 1; a PackBits pair yields at most 128 bytes.
// A strip's output buffer never needs to be larger, whatever the header
// claims about the image.
std::uint64_t mostOutput(std::uint32_t code, std::uint64_t n) {
  switch (code) {
    case compression::kLzw:
      return mulSaturating(n * 8 / 9 + 1, 4096);
    case compression::kDeflate:
    case compression::kDeflateOld:
      return addSaturating(mulSaturating(n, 1032), 1024);
    default:  // PackBits
      return addSaturating(mulSaturating(n, 64), 128);
  }
}

// The source as the decoding threads see it: one read at a time, since a
// ByteSource is not promised to take reads from several threads at once;
// and never mapped. A mapped file's pages, once touched, would count against
// the process's memory on top of the four planes, while a strip read into a
// thread's buffer costs only a copy.
class SerialSource : public ByteSource {
 public:
  explicit SerialSource(ByteSource& source) : source_(source) {}
  std::uint64_t size() const override { return source_.size(); }
  Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_.readAt(offset, dst, got);
  }

 private:
  ByteSource& source_;
  std::mutex mutex_;
};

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
        t[a * 256 + v] = plateValuePremultiplied8(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(a));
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
      const std::uint8_t* alphaRow = alpha_.first != nullptr ? alpha_.first + r * alpha_.rowBytes : nullptr;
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
    if (!kPredictor && stride == 4 && f_.inks == 4) {
      std::uint8_t* c = out[0];
      std::uint8_t* m = out[1];
      std::uint8_t* y = out[2];
      std::uint8_t* k = out[3];
      for (std::size_t x = 0; x < cols_; ++x) {
        c[x] = static_cast<std::uint8_t>(255 - row[4 * x]);
        m[x] = static_cast<std::uint8_t>(255 - row[4 * x + 1]);
        y[x] = static_cast<std::uint8_t>(255 - row[4 * x + 2]);
        k[x] = static_cast<std::uint8_t>(255 - row[4 * x + 3]);
      }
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

// The compressions this reader decodes.
bool readsCompression(std::uint32_t code) {
  switch (code) {
    case compression::kNoneZero:
    case compression::kNone:
    case compression::kLzw:
    case compression::kDeflate:
    case compression::kDeflateOld:
    case compression::kPackBits:
      return true;
    default:
      return false;
  }
}

// Whether the Predictor tag counts for data of this compression. libtiff
// (and so ImageMagick) sets a predictor up only for the compressions that
// take one, LZW and Deflate among those read here; on uncompressed and
// PackBits data it ignores the tag, whatever its value.
bool predictorCounts(std::uint32_t code) {
  return code == compression::kLzw || code == compression::kDeflate || code == compression::kDeflateOld;
}

// The Predictor where it counts: 1 (none) or 2 (horizontal differencing)
// are read; any other value, 3 (floating point) among them, is refused, as
// libtiff refuses it, rather than read as if it were not there.
CmykRefusal checkPredictor(const Directory& directory, std::uint32_t code) {
  const Field& predictor = directory.field(tag::kPredictor);
  if (!predictorCounts(code) || !predictor.present) return CmykRefusal{};
  const std::uint32_t value = predictor.first();
  if (value == tiff::predictor::kNone || value == tiff::predictor::kHorizontal) return CmykRefusal{};
  return CmykRefusal{NotCmyk::kPredictor, value};
}

bool horizontalDifferencing(const Directory& directory, std::uint32_t code) {
  return predictorCounts(code) && directory.field(tag::kPredictor).first() == tiff::predictor::kHorizontal;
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
  CmykDecoder(ByteSource& source, unsigned threads)
      : source_(source), serial_(source), fileSize_(source.size()), threads_(threads) {}

  Error decode(const CmykBeforePixels& beforePixels, CmykImage* image, CmykRefusal* refusal);

 private:
  NotCmyk sniff();
  CmykRefusal classify() const;
  Error checkLayout();
  Error decodeItem(std::uint64_t block, std::uint64_t band, Worker& worker);
  Error runItems(std::uint64_t firstBlock, std::uint64_t blocks);
  Error decodePixels();
  const Field& field(std::uint16_t tag) const { return directory_.field(tag); }

  ByteSource& source_;
  SerialSource serial_;
  const std::uint64_t fileSize_;
  const unsigned threads_;
  Directory directory_;

  // The image as the checks leave it.
  std::uint64_t width_ = 0, height_ = 0;
  std::uint32_t compression_ = compression::kNone;
  bool reverseBits_ = false;
  RowSeparator::Format format_;
  bool planar_ = false;
  std::uint64_t planesRead_ = 1;                     // planes of blocks decoded: 1, 4 or 5
  std::uint64_t pixelBytes_ = 0;                     // bytes of one pixel within a block
  std::uint64_t rowBytes_ = 0;                       // bytes of one stored row of a block
  std::uint64_t bandRows_ = 0, bandsPerBlock_ = 0;   // how one block is cut into work items
  BlockGrid grid_;  // where the strips or tiles are
  std::uint8_t* planes_[4] = {};
  // A planar file's alpha plane, decoded before the inks when they are
  // premultiplied: bytesPerSample bytes a pixel.
  PixelBuffer alpha_;
};

NotCmyk CmykDecoder::sniff() {
  std::uint8_t head[12];
  std::size_t got = 0;
  if (!source_.readAt(0, head, &got).ok()) return NotCmyk::kNotTiff;
  return sniffFormat({head, std::min(got, sizeof head)});
}

// What the file is, told from its directory alone: the colour model first,
// then the inks, the sample format and size, the compression and the
// predictor.
CmykRefusal CmykDecoder::classify() const {
  const auto refuse = [](NotCmyk what, std::uint32_t detail = 0) { return CmykRefusal{what, detail}; };
  // Without PhotometricInterpretation a file is read as WhiteIsZero gray.
  const std::uint32_t model = field(tag::kPhotometricInterpretation).first(photometric::kWhiteIsZero);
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
    if (format.at(i) == tiff::sample_format::kFloat) return refuse(NotCmyk::kFloatSamples, format.at(i));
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
  if (!readsCompression(code)) return refuse(NotCmyk::kCompression, code);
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

  const std::uint32_t planarConfiguration = field(tag::kPlanarConfiguration).first(tiff::planar::kContiguous);
  if (planarConfiguration != tiff::planar::kContiguous && planarConfiguration != tiff::planar::kSeparate) {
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
  rowBytes_ = mulSaturating(grid_.blockWidth, pixelBytes_);
  bandRows_ = isUncompressed(compression_)
                  ? std::clamp<std::uint64_t>(kBandBytes / std::max<std::uint64_t>(rowBytes_, 1), 1,
                                              std::max<std::uint64_t>(grid_.blockHeight, 1))
                  : grid_.blockHeight;
  bandsPerBlock_ = std::max<std::uint64_t>(ceilDiv(std::min(grid_.blockHeight, height_), bandRows_), 1);
  return Error();
}

// One work item: a whole compressed strip or tile, or one band of rows of
// an uncompressed one.
Error CmykDecoder::decodeItem(std::uint64_t block, std::uint64_t band, Worker& worker) {
  const std::uint64_t plane = planar_ ? block / grid_.perPlane : 0;
  const std::uint64_t inPlane = block % grid_.perPlane;
  const BlockArea area = grid_.area(inPlane);
  const std::uint64_t x0 = area.x0, y0 = area.y0, usedCols = area.usedCols, usedRows = area.usedRows;
  const std::uint64_t rowBegin = band * bandRows_;
  if (rowBegin >= usedRows) return Error();
  const std::uint64_t rowEnd = std::min(usedRows, rowBegin + bandRows_);
  // The bytes the block's pixels inside the image need: every stored row up
  // to the last one, which is needed only as far as the image's edge.
  const std::uint64_t lastRow = usedCols * pixelBytes_;
  const std::uint64_t needed = addSaturating(mulSaturating(usedRows - 1, rowBytes_), lastRow);

  const auto index = static_cast<std::uint32_t>(block);
  BlockRequest request;
  request.compression = compression_;
  request.offset = grid_.offsets->at(index);
  request.byteCount = grid_.byteCounts->at(index);
  request.reverseBits = reverseBits_;

  // Where the rows go: the plate planes, or for the alpha plane of a planar
  // file the alpha buffer; and where a planar ink block finds its alpha.
  const std::uint64_t firstPixel = (y0 + rowBegin) * width_ + x0;
  const bool alphaPlane = planar_ && plane == 4;
  std::uint8_t* dst[4];
  std::size_t dstRowBytes = static_cast<std::size_t>(width_);
  RowSeparator::AlphaRows alphaRows;
  if (alphaPlane) {
    dst[0] = alpha_.mutableData() + firstPixel * format_.bytesPerSample;
    dstRowBytes = static_cast<std::size_t>(width_ * format_.bytesPerSample);
  } else {
    for (std::size_t k = 0; k < format_.inks; ++k) dst[k] = planes_[planar_ ? plane : k] + firstPixel;
    if (planar_ && format_.premultiplied) {
      alphaRows.first = alpha_.data() + firstPixel * format_.bytesPerSample;
      alphaRows.rowBytes = static_cast<std::size_t>(width_ * format_.bytesPerSample);
    }
  }

  std::uint64_t capacity;
  if (isUncompressed(compression_)) {
    if (request.offset > fileSize_ || request.byteCount > fileSize_ - request.offset) return endOfFile();
    if (request.byteCount < needed) return invalidFormat("not enough pixel data");
    // Only this band's rows are read.
    request.offset += rowBegin * rowBytes_;
    request.byteCount = (rowEnd - 1 - rowBegin) * rowBytes_ + lastRow;
    capacity = request.byteCount;
  } else {
    const std::uint64_t available =
        request.offset >= fileSize_ ? 0 : std::min(request.byteCount, fileSize_ - request.offset);
    capacity = std::min(needed, mostOutput(compression_, available));
  }
  if (capacity > std::numeric_limits<std::size_t>::max()) return invalidFormat("image too large");

  BlockOutput out;
  out.data = worker.output.ensure(static_cast<std::size_t>(capacity));
  if (out.data == nullptr) return outOfMemory();
  out.capacity = static_cast<std::size_t>(capacity);
  // Rows are separated as the decoder settles them, while they are still in
  // cache.
  RowSeparator rows(format_, alphaPlane ? RowSeparator::Target::kAlphaPlane : RowSeparator::Target::kPlates,
                    out.data, static_cast<std::size_t>(rowBytes_), static_cast<std::size_t>(usedCols), 0,
                    static_cast<std::size_t>(rowEnd - rowBegin), dst, dstRowBytes, alphaRows);
  out.onSettled = [](void* context, std::size_t n) { static_cast<RowSeparator*>(context)->settle(n); };
  out.context = &rows;
  Error err = worker.blocks.decode(request, out);
  if (!err.ok()) return err;
  if (out.produced < needed && !isUncompressed(compression_)) return invalidFormat("not enough pixel data");
  rows.finish();
  return Error();
}

// Runs the work items of `blocks` blocks from `firstBlock` on up to
// threads_ threads. Items are handed out in increasing order and every item
// below a failed one is still done, so the error reported is the first in
// file order, as a reader going one block at a time would report it.
Error CmykDecoder::runItems(std::uint64_t firstBlock, std::uint64_t blocks) {
  const std::uint64_t items = blocks * bandsPerBlock_;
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
  const auto threads =
      static_cast<unsigned>(std::min<std::uint64_t>(threads_ != 0 ? threads_ : availableCores(), items));
  parallelFor(threads, threads, [&](std::size_t) {
    // Memory a thread cannot get fails its item, never the process: an
    // exception must not leave the thread.
    std::uint64_t item = 0;
    try {
      Worker worker(serial_);
      for (;;) {
        item = next.fetch_add(1);
        if (item >= items || item > firstFailed.load()) return;
        Error err = decodeItem(firstBlock + item / bandsPerBlock_, item % bandsPerBlock_, worker);
        if (!err.ok()) fail(item, std::move(err));
      }
    } catch (const std::bad_alloc&) {
      fail(item, outOfMemory());
    }
  });
  return firstError;
}

// The pixels, once the planes are there: a planar file's alpha plane first
// when the inks are premultiplied, then the inks.
Error CmykDecoder::decodePixels() {
  if (planesRead_ == 5) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(width_ * height_, std::uint64_t{format_.bytesPerSample}, &bytes) ||
        bytes > std::numeric_limits<std::size_t>::max() ||
        !alpha_.allocate(static_cast<std::size_t>(bytes))) {
      return invalidFormat("image too large");
    }
    Error err = runItems(4 * grid_.perPlane, grid_.perPlane);
    if (!err.ok()) return err;
  }
  return runItems(0, grid_.perPlane * std::min<std::uint64_t>(planesRead_, 4));
}

Error CmykDecoder::decode(const CmykBeforePixels& beforePixels, CmykImage* image, CmykRefusal* refusal) {
  refusal->what = sniff();
  if (refusal->what != NotCmyk::kNone) return Error::failure("not a CMYK TIFF file");
  Error err = readDirectory(serial_, kConsulted, nullptr, &directory_);
  if (!err.ok()) return err;
  *refusal = classify();
  if (refusal->what != NotCmyk::kNone) return Error::failure("not a CMYK TIFF file");
  err = checkLayout();
  if (!err.ok()) return err;

  const auto width = static_cast<std::int64_t>(width_);
  const auto height = static_cast<std::int64_t>(height_);
  if (beforePixels) {
    err = beforePixels(width, height);
    if (!err.ok()) return err;
  }
  image->width = width;
  image->height = height;
  std::uint64_t size;
  if (__builtin_mul_overflow(width_, height_, &size) || size > std::numeric_limits<std::size_t>::max()) {
    return invalidFormat("image too large");
  }
  for (std::size_t k = 0; k < 4; ++k) {
    // Allocated once, pages untouched until the strips fill them.
    if (!image->planes[k].allocate(static_cast<std::size_t>(size))) {
      for (PixelBuffer& p : image->planes) p.reset();
      return invalidFormat("image too large");
    }
    planes_[k] = image->planes[k].mutableData();
  }
  err = decodePixels();
  alpha_.reset();
  if (!err.ok()) {
    for (PixelBuffer& p : image->planes) p.reset();
  }
  return err;
}

}  // namespace

NotCmyk sniffFormat(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  const auto at = [&](std::size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() &&
           std::memcmp(head.data() + offset, magic.data(), magic.size()) == 0;
  };
  const auto is = [&](std::string_view magic) { return at(0, magic); };
  if (is("II*\0"sv) || is("MM\0*"sv)) return NotCmyk::kNone;
  if (is("II+\0"sv) || is("MM\0+"sv)) return NotCmyk::kBigTiff;
  if (is("\xFF\xD8\xFF"sv)) return NotCmyk::kJpegFile;
  if (is("\x89PNG\r\n\x1A\n"sv)) return NotCmyk::kPngFile;
  if (is("%PDF-"sv)) return NotCmyk::kPdfFile;
  if (is("8BPS"sv)) return NotCmyk::kPsdFile;
  if (is("GIF87a"sv) || is("GIF89a"sv)) return NotCmyk::kGifFile;
  if (is("RIFF"sv) && at(8, "WEBP"sv)) return NotCmyk::kWebpFile;
  // "BM" alone begins too many things; a bitmap's next four bytes are its
  // size and the four after them are reserved as 0.
  if (is("BM"sv) && at(6, "\0\0\0\0"sv)) return NotCmyk::kBmpFile;
  return NotCmyk::kNotTiff;
}

Error decodeCmyk(ByteSource& source, const CmykBeforePixels& beforePixels, CmykImage* image,
                 CmykRefusal* refusal, unsigned threads) {
  *refusal = CmykRefusal{};
  // Memory the directory or a buffer cannot get ends the decoding with an
  // error, never the process.
  try {
    CmykDecoder decoder(source, threads);
    return decoder.decode(beforePixels, image, refusal);
  } catch (const std::bad_alloc&) {
    for (PixelBuffer& p : image->planes) p.reset();
    return outOfMemory();
  }
}

}  // namespace tiffin
