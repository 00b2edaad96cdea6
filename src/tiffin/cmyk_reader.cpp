#include "tiffin/cmyk_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "base/bytes.h"
#include "base/checked_math.h"
#include "base/parallel.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/block_decoder.h"
#include "tiffin/block_output.h"
#include "tiffin/block_stream.h"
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

// The source as the decoding threads see it: read by positional reads from
// several threads at once, with no lock, and never mapped. A mapped file
// another program cuts short (a scan still being copied in) would end the
// run with a bus error instead of a read error; and a mapped file's pages,
// once touched, count against the process's memory.
class UnmappedSource : public ByteSource {
 public:
  explicit UnmappedSource(ByteSource& source) : source_(source) {}
  std::uint64_t size() const override { return source_.size(); }
  Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
    return source_.readAt(offset, dst, got);
  }

 private:
  ByteSource& source_;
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
  CmykDecoder(ByteSource& source, unsigned threads, std::uint64_t bandBytes = kBandBytes)
      : source_(source), unmapped_(source), fileSize_(source.size()), threads_(threads), bandBytes_(bandBytes) {}

  // Reads and checks the directory; `beforePixels` then sees the size.
  Error open(const CmykBeforePixels& beforePixels, CmykRefusal* refusal);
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
  NotCmyk sniff();
  CmykRefusal classify() const;
  Error checkLayout();
  Error decodeItem(const Item& item, std::uint64_t y0, std::uint8_t* const* inks, Worker& worker);
  Error runItems(const std::vector<Item>& items, std::uint64_t y0, std::uint8_t* const* inks);
  BlockRequest request(std::uint64_t block) const;
  const Field& field(std::uint16_t tag) const { return directory_.field(tag); }

  ByteSource& source_;
  UnmappedSource unmapped_;
  const std::uint64_t fileSize_;
  const unsigned threads_;
  const std::uint64_t bandBytes_;
  Directory directory_;

  // The image as the checks leave it.
  std::uint64_t width_ = 0, height_ = 0;
  std::uint32_t compression_ = compression::kNone;
  RowSeparator::Format format_;
  bool planar_ = false;
  std::uint64_t pixelBytes_ = 0;   // bytes of one pixel within a block
  std::uint64_t rowBytes_ = 0;     // bytes of one stored row of a block
  std::uint64_t itemRows_ = 0;     // rows of an uncompressed block per work item
  std::uint64_t bandRows_ = 0;     // image rows per band
  bool streamed_ = false;          // compressed blocks decoded a band at a time
  BlockGrid grid_;  // where the strips or tiles are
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
  itemRows_ = std::clamp<std::uint64_t>(kItemBytes / std::max<std::uint64_t>(rowBytes_, 1), 1,
                                        std::max<std::uint64_t>(grid_.blockHeight, 1));

  // Bands: whole rows of blocks where they are short enough, so that every
  // block is decoded in one go; else rows enough for kBandBytes, the tall
  // blocks under them decoded a band at a time (uncompressed ones are read
  // a band at a time anyway).
  const std::uint64_t imageRowBytes = mulSaturating(mulSaturating(width_, pixelBytes_), planar_ ? 4 : 1);
  const std::uint64_t target = std::max<std::uint64_t>(bandBytes_ / std::max<std::uint64_t>(imageRowBytes, 1), 1);
  const std::uint64_t blockRows = std::max<std::uint64_t>(std::min(grid_.blockHeight, height_), 1);
  const std::uint64_t sideBySide = grid_.across * (planar_ ? 4 : 1);
  if (isUncompressed(compression_)) {
    bandRows_ = blockRows <= target ? blockRows * (target / blockRows) : target;
  } else if (blockRows <= target || sideBySide > kMostStreams) {
    bandRows_ = blockRows * std::max<std::uint64_t>(target / blockRows, 1);
  } else {
    bandRows_ = target;
    streamed_ = true;
  }
  bandRows_ = std::min(bandRows_, std::max<std::uint64_t>(height_, 1));
  return Error();
}

BlockRequest CmykDecoder::request(std::uint64_t block) const {
  const auto index = static_cast<std::uint32_t>(block);
  BlockRequest r;
  r.compression = compression_;
  r.offset = grid_.offsets->at(index);
  r.byteCount = grid_.byteCounts->at(index);
  return r;
}

// One work item: a whole compressed block, the rows of a band from a
// block decoded a band at a time, or a run of rows of an uncompressed one.
// Its rows go to the band's ink buffers, whose first row is image row y0.
Error CmykDecoder::decodeItem(const Item& item, std::uint64_t y0, std::uint8_t* const* inks, Worker& worker) {
  const std::uint64_t plane = planar_ ? item.block / grid_.perPlane : 0;
  const std::uint64_t inPlane = item.block % grid_.perPlane;
  const std::uint64_t x0 = (inPlane % grid_.across) * grid_.blockWidth;
  const std::uint64_t blockY0 = (inPlane / grid_.across) * grid_.blockHeight;
  const std::uint64_t usedCols = std::min(grid_.blockWidth, width_ - x0);
  const std::uint64_t usedRows = std::min(grid_.blockHeight, height_ - blockY0);
  const std::uint64_t rowBegin = item.rowBegin;
  const std::uint64_t rowEnd = item.rowEnd;
  // The bytes the block's pixels inside the image need: every stored row up
  // to the last one, which is needed only as far as the image's edge.
  const std::uint64_t lastRow = usedCols * pixelBytes_;
  const std::uint64_t needed = addSaturating(mulSaturating(usedRows - 1, rowBytes_), lastRow);

  std::uint8_t* dst[4];
  for (std::size_t k = 0; k < format_.inks; ++k) {
    dst[k] = inks[planar_ ? plane : k] + (blockY0 + rowBegin - y0) * width_ + x0;
  }
  const auto separator = [&](const std::uint8_t* data) {
    return RowSeparator(format_, data, static_cast<std::size_t>(rowBytes_), static_cast<std::size_t>(usedCols), 0,
                        static_cast<std::size_t>(rowEnd - rowBegin), dst, static_cast<std::size_t>(width_));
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
    const std::uint64_t available = r.offset >= fileSize_ ? 0 : std::min(r.byteCount, fileSize_ - r.offset);
    capacity = std::min(needed, mostOutput(compression_, available));
  }
  if (capacity > std::numeric_limits<std::size_t>::max()) return invalidFormat("image too large");

  BlockOutput out;
  out.data = worker.output.ensure(static_cast<std::size_t>(capacity));
  out.capacity = static_cast<std::size_t>(capacity);
  // Decoding stops once the block's pixels are there, however far its
  // stream runs on (several strips may even share one stream).
  out.wanted = isUncompressed(compression_) ? capacity : needed;
  // Rows are separated as the decoder settles them, while they are still in
  // cache.
  RowSeparator rows = separator(out.data);
  out.onSettled = [](void* context, std::size_t n) { static_cast<RowSeparator*>(context)->settle(n); };
  out.context = &rows;
  Error err = worker.blocks.decode(r, out);
  if (!err.ok()) return err;
  if (out.produced < needed && !isUncompressed(compression_)) return invalidFormat("not enough pixel data");
  rows.finish();
  return Error();
}

// Runs a band's work items on up to threads_ threads. Items are handed out
// in increasing order and every item below a failed one is still done, so
// the error reported is the first in reading order.
Error CmykDecoder::runItems(const std::vector<Item>& items, std::uint64_t y0, std::uint8_t* const* inks) {
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> firstFailed{std::numeric_limits<std::uint64_t>::max()};
  std::mutex errorMutex;
  Error firstError;
  // Each thread pulls items itself, with its own buffers, for as long as
  // there are any.
  const auto threads = static_cast<unsigned>(
      std::min<std::uint64_t>(threads_ != 0 ? threads_ : availableCores(), items.size()));
  parallelFor(threads, threads, [&](std::size_t) {
    Worker worker(unmapped_);
    for (;;) {
      const std::uint64_t i = next.fetch_add(1);
      if (i >= items.size() || i > firstFailed.load()) return;
      Error err = decodeItem(items[i], y0, inks, worker);
      if (!err.ok()) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (i < firstFailed.load()) {
          firstFailed.store(i);
          firstError = std::move(err);
        }
      }
    }
  });
  return firstError;
}

Error CmykDecoder::ask(Streamed& s, std::uint64_t rowBegin, std::uint64_t rowEnd) {
  s.rows.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>((rowEnd - rowBegin) * rowBytes_)]);
  if (!s.rows) return invalidFormat("image too large");
  s.rowBegin = rowBegin;
  s.rowEnd = rowEnd;
  s.stream->start(rowEnd - rowBegin, s.rows.get());
  return Error();
}

// The work of one band in reading order: plane by plane (ink order, for a
// planar file), within a plane from top to bottom and left to right.
Error CmykDecoder::readBand(std::uint64_t y0, std::uint64_t rows, std::uint8_t* const* inks) {
  const std::uint64_t blockRows = grid_.blockHeight;
  const std::uint64_t y1 = y0 + rows;
  std::vector<Item> items;
  for (std::uint64_t plane = 0; plane < (planar_ ? 4u : 1u); ++plane) {
    for (std::uint64_t br = y0 / blockRows; br * blockRows < y1; ++br) {
      const std::uint64_t blockY0 = br * blockRows;
      const std::uint64_t usedRows = std::min(blockRows, height_ - blockY0);
      const std::uint64_t r0 = std::max(y0, blockY0) - blockY0;
      const std::uint64_t r1 = std::min(y1, blockY0 + usedRows) - blockY0;
      for (std::uint64_t across = 0; across < grid_.across; ++across) {
        const std::uint64_t block = plane * grid_.perPlane + br * grid_.across + across;
        if (isUncompressed(compression_)) {
          for (std::uint64_t r = r0; r < r1; r += itemRows_) {
            items.push_back({block, r, std::min(r1, r + itemRows_), nullptr, nullptr});
          }
        } else if (!streamed_) {
          items.push_back({block, r0, r1, nullptr, nullptr});
        } else {
          Streamed& st = streams_[block];
          if (!st.stream) st.stream = std::make_unique<BlockStream>(unmapped_, request(block), rowBytes_, usedRows);
          // The band before asked for these rows already, unless this is
          // the block's first band.
          if (!st.rows || st.rowBegin != r0 || st.rowEnd != r1) {
            if (Error err = ask(st, r0, r1); !err.ok()) return err;
          }
          items.push_back({block, r0, r1, st.stream.get(), st.rows.get()});
        }
      }
    }
  }
  // Keeps the rows of this band's streams while they are separated.
  std::vector<std::unique_ptr<std::uint8_t[]>> taken;
  Error err = runItems(items, y0, inks);
  if (!streamed_ || !err.ok()) return err;

  // Each block decoded a band at a time goes on with the next band's rows
  // while this band is written, or is done with.
  const std::uint64_t nextRows = std::min(bandRows_, height_ - std::min(height_, y1));
  for (const Item& item : items) {
    const std::uint64_t inPlane = item.block % grid_.perPlane;
    const std::uint64_t blockY0 = (inPlane / grid_.across) * blockRows;
    const std::uint64_t usedRows = std::min(blockRows, height_ - blockY0);
    Streamed& st = streams_[item.block];
    taken.push_back(std::move(st.rows));
    if (item.rowEnd == usedRows) {
      streams_.erase(item.block);
      continue;
    }
    const std::uint64_t next = std::min(y1 + nextRows, blockY0 + usedRows) - blockY0;
    if (Error e = ask(st, item.rowEnd, next); !e.ok()) return e;
  }
  return Error();
}

Error CmykDecoder::open(const CmykBeforePixels& beforePixels, CmykRefusal* refusal) {
  refusal->what = sniff();
  if (refusal->what != NotCmyk::kNone) return Error::failure("not a CMYK TIFF file");
  Error err = readDirectory(unmapped_, kConsulted, nullptr, &directory_);
  if (!err.ok()) return err;
  *refusal = classify();
  if (refusal->what != NotCmyk::kNone) return Error::failure("not a CMYK TIFF file");
  err = checkLayout();
  if (!err.ok()) return err;
  if (beforePixels) return beforePixels(static_cast<std::int64_t>(width_), static_cast<std::int64_t>(height_));
  return Error();
}

// The bands of a TIFF file, for the plates to be made from.
class TiffCmykBands final : public CmykBandSource {
 public:
  explicit TiffCmykBands(std::unique_ptr<CmykDecoder> decoder) : decoder_(std::move(decoder)) {}
  std::int64_t width() const override { return static_cast<std::int64_t>(decoder_->width()); }
  std::int64_t height() const override { return static_cast<std::int64_t>(decoder_->height()); }
  std::int64_t bandRows() const override { return static_cast<std::int64_t>(decoder_->bandRows()); }
  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    Error err = decoder_->readBand(next_, static_cast<std::uint64_t>(rows), inks.data());
    next_ += static_cast<std::uint64_t>(rows);
    return err;
  }

 private:
  std::unique_ptr<CmykDecoder> decoder_;
  std::uint64_t next_ = 0;
};

}  // namespace

Error decodeCmyk(ByteSource& source, const CmykBeforePixels& beforePixels, CmykImage* image,
                 CmykRefusal* refusal, unsigned threads) {
  *refusal = CmykRefusal{};
  CmykDecoder decoder(source, threads);
  if (Error err = decoder.open(beforePixels, refusal); !err.ok()) return err;
  const std::uint64_t width = decoder.width();
  const std::uint64_t height = decoder.height();
  image->width = static_cast<std::int64_t>(width);
  image->height = static_cast<std::int64_t>(height);
  std::uint64_t size;
  if (__builtin_mul_overflow(width, height, &size) || size > std::numeric_limits<std::size_t>::max()) {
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
  for (std::uint64_t y = 0; y < height; y += decoder.bandRows()) {
    std::uint8_t* const band[4] = {planes[0] + y * width, planes[1] + y * width, planes[2] + y * width,
                                   planes[3] + y * width};
    if (Error err = decoder.readBand(y, std::min(decoder.bandRows(), height - y), band); !err.ok()) {
      for (PixelBuffer& p : image->planes) p.reset();
      return err;
    }
  }
  return Error();
}

Error openCmykBands(ByteSource& source, const CmykBeforePixels& beforePixels,
                    std::unique_ptr<CmykBandSource>* bands, CmykRefusal* refusal, unsigned threads,
                    std::uint64_t bandBytes) {
  *refusal = CmykRefusal{};
  auto decoder = std::make_unique<CmykDecoder>(source, threads, bandBytes != 0 ? bandBytes : kBandBytes);
  if (Error err = decoder->open(beforePixels, refusal); !err.ok()) return err;
  *bands = std::make_unique<TiffCmykBands>(std::move(decoder));
  return Error();
}

}  // namespace tiffin
