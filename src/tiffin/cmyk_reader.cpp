#include "tiffin/cmyk_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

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
    tag::kPhotometricInterpretation,         tag::kStripOffsets,         tag::kSamplesPerPixel,
    tag::kRowsPerStrip,  tag::kStripByteCounts, tag::kPlanarConfiguration, tag::kPredictor,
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
  std::uint8_t* ensure(std::size_t n) {
    if (n > capacity_) {
      data_.reset(new std::uint8_t[n]);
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

// Separates rows of one strip or tile into the plate planes: adds the
// horizontal differences back when the file has them, takes each ink's
// sample and turns it into its plate value. Rows are independent of each
// other, so they can be done in any grouping.
class RowSeparator {
 public:
  struct Format {
    unsigned bytesPerSample = 1;  // 1 or 2
    bool bigEndian = false;
    bool predictor = false;
    std::size_t stride = 4;  // samples per pixel in the block
    std::size_t inks = 4;    // ink samples at the start of each pixel: 4, or 1 when planar
  };

  RowSeparator(const Format& format, const std::uint8_t* data, std::size_t rowBytes,
               std::size_t cols, std::size_t rowBegin, std::size_t rowEnd,
               std::uint8_t* const* firstRowDst, std::size_t dstStride)
      : f_(format),
        data_(data),
        rowBytes_(rowBytes),
        cols_(cols),
        next_(rowBegin),
        end_(rowEnd),
        dstStride_(dstStride) {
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
  void separate(std::size_t r) {
    const std::uint8_t* row = data_ + r * rowBytes_;
    std::uint8_t* out[4];
    for (std::size_t k = 0; k < f_.inks; ++k) out[k] = dst_[k] + r * dstStride_;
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

  Format f_;
  const std::uint8_t* data_;
  std::size_t rowBytes_;
  std::size_t cols_;
  std::size_t lastRowBytes_ = 0;
  std::size_t next_;
  std::size_t end_;
  std::uint8_t* dst_[4] = {};
  std::size_t dstStride_;
};

class CmykDecoder {
 public:
  CmykDecoder(ByteSource& source, unsigned threads)
      : source_(source), serial_(source), fileSize_(source.size()), threads_(threads) {}

  Error decode(const CmykBeforePixels& beforePixels, CmykImage* image, CmykRefusal* refusal);

 private:
  NotCmyk sniff();
  CmykRefusal classify() const;
  Error checkLayout();
  Error decodeItem(std::uint64_t item, Worker& worker);
  Error runItems();
  const Field& field(std::uint16_t tag) const { return directory_.field(tag); }

  ByteSource& source_;
  SerialSource serial_;
  const std::uint64_t fileSize_;
  const unsigned threads_;
  Directory directory_;

  // The image as the checks leave it.
  std::uint64_t width_ = 0, height_ = 0;
  std::uint32_t compression_ = compression::kNone;
  RowSeparator::Format format_;
  bool planar_ = false;
  std::uint64_t pixelBytes_ = 0;                     // bytes of one pixel within a block
  std::uint64_t rowBytes_ = 0;                       // bytes of one stored row of a block
  std::uint64_t bandRows_ = 0, bandsPerBlock_ = 0;   // how one block is cut into work items
  BlockGrid grid_;  // where the strips or tiles are
  std::uint8_t* planes_[4] = {};
};

// Tells a file that is no TIFF at all, or a BigTIFF, from its first four
// bytes; the directory reader would only call either malformed.
NotCmyk CmykDecoder::sniff() {
  std::uint8_t magic[4];
  std::size_t got = 0;
  if (!source_.readAt(0, magic, &got).ok() || got < sizeof magic) return NotCmyk::kNotTiff;
  const auto is = [&](const char* m) { return std::memcmp(magic, m, 4) == 0; };
  if (is("II*\0") || is("MM\0*")) return NotCmyk::kNone;
  if (is("II+\0") || is("MM\0+")) return NotCmyk::kBigTiff;
  return NotCmyk::kNotTiff;
}

// What the file is, told from its directory alone: the colour model first,
// then the inks, the sample format and size, and the compression.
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

  const std::uint32_t code = field(tag::kCompression).first(compression::kNone);
  switch (code) {
    case compression::kNoneZero:
    case compression::kNone:
    case compression::kLzw:
    case compression::kDeflate:
    case compression::kDeflateOld:
    case compression::kPackBits:
      break;
    case compression::kOldJpeg:
    case compression::kJpeg:
      return refuse(NotCmyk::kJpeg, code);
    default:
      return refuse(NotCmyk::kOtherCompression, code);
  }
  return CmykRefusal{};
}

Error CmykDecoder::checkLayout() {
  width_ = field(tag::kImageWidth).first();
  height_ = field(tag::kImageLength).first();
  compression_ = field(tag::kCompression).first(compression::kNone);
  const Field& bps = field(tag::kBitsPerSample);
  const std::uint32_t samples = field(tag::kSamplesPerPixel).first(bps.count);
  format_.bytesPerSample = bps.first() / 8;
  format_.bigEndian = directory_.bigEndian;
  format_.predictor = field(tag::kPredictor).first() == tiff::predictor::kHorizontal;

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
  // before; only the four ink planes are read.
  const std::uint64_t blocks = grid_.perPlane * (planar_ ? 4 : 1);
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
Error CmykDecoder::decodeItem(std::uint64_t item, Worker& worker) {
  const std::uint64_t block = item / bandsPerBlock_;
  const std::uint64_t band = item % bandsPerBlock_;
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

  std::uint8_t* dst[4];
  for (std::size_t k = 0; k < format_.inks; ++k) {
    dst[k] = planes_[planar_ ? plane : k] + (y0 + rowBegin) * width_ + x0;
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
  out.capacity = static_cast<std::size_t>(capacity);
  // Rows are separated as the decoder settles them, while they are still in
  // cache.
  RowSeparator rows(format_, out.data, static_cast<std::size_t>(rowBytes_),
                    static_cast<std::size_t>(usedCols), 0, static_cast<std::size_t>(rowEnd - rowBegin),
                    dst, static_cast<std::size_t>(width_));
  out.onSettled = [](void* context, std::size_t n) { static_cast<RowSeparator*>(context)->settle(n); };
  out.context = &rows;
  Error err = worker.blocks.decode(request, out);
  if (!err.ok()) return err;
  if (out.produced < needed && !isUncompressed(compression_)) return invalidFormat("not enough pixel data");
  rows.finish();
  return Error();
}

// Runs every work item on up to threads_ threads. Items are handed out in
// increasing order and every item below a failed one is still done, so the
// error reported is the first in file order, as a reader going one block at
// a time would report it.
Error CmykDecoder::runItems() {
  const std::uint64_t items = grid_.perPlane * (planar_ ? 4 : 1) * bandsPerBlock_;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> firstFailed{std::numeric_limits<std::uint64_t>::max()};
  std::mutex errorMutex;
  Error firstError;
  // Each thread pulls items itself, with its own buffers, for as long as
  // there are any.
  const auto threads =
      static_cast<unsigned>(std::min<std::uint64_t>(threads_ != 0 ? threads_ : availableCores(), items));
  parallelFor(threads, threads, [&](std::size_t) {
    Worker worker(serial_);
    for (;;) {
      const std::uint64_t item = next.fetch_add(1);
      if (item >= items || item > firstFailed.load()) return;
      Error err = decodeItem(item, worker);
      if (!err.ok()) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (item < firstFailed.load()) {
          firstFailed.store(item);
          firstError = std::move(err);
        }
      }
    }
  });
  return firstError;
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
  if (size == 0) return Error();
  err = runItems();
  if (!err.ok()) {
    for (PixelBuffer& p : image->planes) p.reset();
  }
  return err;
}

}  // namespace

Error decodeCmyk(ByteSource& source, const CmykBeforePixels& beforePixels, CmykImage* image,
                 CmykRefusal* refusal, unsigned threads) {
  *refusal = CmykRefusal{};
  CmykDecoder decoder(source, threads);
  return decoder.decode(beforePixels, image, refusal);
}

}  // namespace tiffin
