#include "tiffin/cmyk_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "tiffin/block_output.h"
#include "tiffin/inflate.h"
#include "tiffin/lzw.h"
#include "tiffin/packbits.h"

namespace tiffin {
namespace {

// The tags this reader consults; every other tag is skipped unread.
enum Tag : std::uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kPredictor = 317,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kInkSet = 332,
  kExtraSamples = 338,
  kSampleFormat = 339,
};

constexpr std::uint16_t kConsulted[] = {
    kImageWidth,  kImageLength,    kBitsPerSample,  kCompression,  kPhotometric,
    kStripOffsets, kSamplesPerPixel, kRowsPerStrip,  kStripByteCounts, kPlanarConfiguration,
    kPredictor,   kTileWidth,      kTileLength,     kTileOffsets,  kTileByteCounts,
    kInkSet,      kExtraSamples,   kSampleFormat,
};
constexpr std::size_t kConsultedCount = sizeof kConsulted / sizeof kConsulted[0];

int consultedIndex(std::uint16_t tag) {
  for (std::size_t i = 0; i < kConsultedCount; ++i) {
    if (kConsulted[i] == tag) return static_cast<int>(i);
  }
  return -1;
}

enum FieldType : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

enum Compression : std::uint32_t {
  kNone0 = 0,
  kNone = 1,
  kLzw = 5,
  kOldJpeg = 6,
  kJpeg = 7,
  kDeflate = 8,
  kDeflateOld = 32946,
  kPackBits = 32773,
};

constexpr std::uint64_t kMaxFieldBytes = 2147483647;
// Uncompressed strips are cut into bands of about this many bytes, so that
// one large strip still spreads over every core and needs no buffer larger
// than a band.
constexpr std::uint64_t kBandBytes = 1 << 20;

Error invalid(const std::string& detail) { return Error::failure("tiff: invalid format: " + detail); }
Error unsupported(const std::string& detail) {
  return Error::failure("tiff: unsupported feature: " + detail);
}
Error eof() { return Error::failure("EOF"); }

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// a * b, or the largest value when that overflows: a length that large can
// never be supplied and fails the checks that follow.
std::uint64_t mulSaturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}
std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

// The most bytes `n` bytes of compressed data can decode to: an LZW code
// takes at least 9 bits and yields at most 4096 bytes; a Deflate stream
// expands at most about 1032 to 1; a PackBits pair yields at most 128 bytes.
// A strip's output buffer never needs to be larger, whatever the header
// claims about the image.
std::uint64_t mostOutput(std::uint32_t compression, std::uint64_t n) {
  switch (compression) {
    case kLzw:
      return mulSaturating(n * 8 / 9 + 1, 4096);
    case kDeflate:
    case kDeflateOld:
      return addSaturating(mulSaturating(n, 1032), 1024);
    default:  // kPackBits
      return addSaturating(mulSaturating(n, 64), 128);
  }
}

// One consulted IFD entry: its values as they stand in the file.
struct Field {
  bool present = false;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bytes;
  bool bigEndian = false;

  std::uint32_t at(std::uint32_t i) const {
    const std::uint8_t* p;
    switch (type) {
      case kByte:
        return bytes[i];
      case kShort:
        p = bytes.data() + std::size_t{i} * 2;
        return bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
      default:
        p = bytes.data() + std::size_t{i} * 4;
        return bigEndian ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                            std::uint32_t{p[2]} << 8 | p[3])
                         : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[1]} << 8 | p[0]);
    }
  }
  // The first value; `fallback` when the tag is absent, 0 when it has no
  // values.
  std::uint32_t first(std::uint32_t fallback = 0) const {
    if (!present) return fallback;
    return count > 0 ? at(0) : 0;
  }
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
  Scratch input;   // compressed data, or one band of uncompressed rows
  Scratch output;  // one decompressed strip or tile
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
    while (next_ < end_ && next_ * rowBytes_ + lastRowBytes_ <= n) separate(next_++);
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
        std::uint16_t v = kBigEndian ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                                     : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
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
      : source_(source), fileSize_(source.size()), threads_(threads) {}

  Error decode(const CmykBeforePixels& beforePixels, CmykImage* image, CmykRefusal* refusal);

 private:
  Error read(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got);
  Error readExact(std::uint64_t offset, std::span<std::uint8_t> dst);
  Error readHeader(std::uint64_t* ifdOffset, CmykRefusal* refusal);
  Error readIfd(std::uint64_t offset);
  Error readEntry(const std::uint8_t* entry, Field* field);
  CmykRefusal classify() const;
  Error checkLayout();
  Error decodeItem(std::uint64_t item, Worker& worker);
  Error runItems();
  // Reads the bytes [offset, offset + n) of the file into `into`. The range
  // lies inside the file. Even a mapped file is read, not used in place:
  // its pages would count against the process's memory on top of the four
  // planes, while a strip or band read into a worker's buffer costs only a
  // copy.
  Error bytesAt(std::uint64_t offset, std::size_t n, Scratch& into, const std::uint8_t** data);

  std::uint16_t read16(const std::uint8_t* p) const {
    return bigEndian_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                      : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t read32(const std::uint8_t* p) const {
    return bigEndian_ ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                         std::uint32_t{p[2]} << 8 | p[3])
                      : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                         std::uint32_t{p[1]} << 8 | p[0]);
  }
  const Field& field(Tag tag) const { return fields_[consultedIndex(tag)]; }

  ByteSource& source_;
  std::mutex sourceMutex_;
  const std::uint64_t fileSize_;
  const unsigned threads_;
  bool bigEndian_ = false;
  Field fields_[kConsultedCount];

  // The image as the checks leave it.
  std::uint64_t width_ = 0, height_ = 0;
  std::uint32_t compression_ = kNone;
  RowSeparator::Format format_;
  bool planar_ = false;
  std::uint64_t pixelBytes_ = 0;    // bytes of one pixel within a block
  std::uint64_t blockWidth_ = 0, blockHeight_ = 0;  // tile size, or image width and rows per strip
  std::uint64_t across_ = 0, perPlane_ = 0;          // blocks across, blocks per plane
  std::uint64_t rowBytes_ = 0;                       // bytes of one stored row of a block
  std::uint64_t bandRows_ = 0, bandsPerBlock_ = 0;   // how one block is cut into work items
  const Field* offsets_ = nullptr;
  const Field* byteCounts_ = nullptr;
  std::uint8_t* planes_[4] = {};
};

Error CmykDecoder::read(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) {
  // The source is not promised to take reads from several threads at once.
  std::lock_guard<std::mutex> lock(sourceMutex_);
  return source_.readAt(offset, dst, got);
}

Error CmykDecoder::readExact(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (offset > fileSize_ || dst.size() > fileSize_ - offset) return eof();
  if (dst.empty()) return Error();
  std::size_t got = 0;
  Error err = read(offset, dst, &got);
  if (!err.ok()) return err;
  if (got < dst.size()) return eof();
  return Error();
}

Error CmykDecoder::bytesAt(std::uint64_t offset, std::size_t n, Scratch& into,
                           const std::uint8_t** data) {
  std::uint8_t* p = into.ensure(n);
  *data = p;
  if (n == 0) return Error();
  std::size_t got = 0;
  Error err = read(offset, {p, n}, &got);
  if (!err.ok()) return err;
  if (got < n) return Error::failure("unexpected EOF");
  return Error();
}

Error CmykDecoder::readHeader(std::uint64_t* ifdOffset, CmykRefusal* refusal) {
  std::uint8_t header[8];
  std::size_t got = 0;
  Error err = read(0, header, &got);
  if (!err.ok()) return err;
  const auto starts = [&](const char* magic) { return got >= 4 && std::memcmp(header, magic, 4) == 0; };
  if (starts("II*\0")) {
    bigEndian_ = false;
  } else if (starts("MM\0*")) {
    bigEndian_ = true;
  } else {
    refusal->what = starts("II+\0") || starts("MM\0+") ? NotCmyk::kBigTiff : NotCmyk::kNotTiff;
    return Error::failure("not a CMYK TIFF file");
  }
  if (got < sizeof header) return Error::failure("unexpected EOF");
  *ifdOffset = read32(header + 4);
  return Error();
}

Error CmykDecoder::readEntry(const std::uint8_t* entry, Field* f) {
  const std::uint16_t type = read16(entry + 2);
  const std::uint32_t count = read32(entry + 4);
  std::uint64_t typeSize;
  switch (type) {
    case kByte:
      typeSize = 1;
      break;
    case kShort:
      typeSize = 2;
      break;
    case kLong:
      typeSize = 4;
      break;
    case kAscii:
    case kRational:
      return unsupported("data type");
    default:
      return unsupported("IFD entry datatype");
  }
  const std::uint64_t size = typeSize * count;
  if (size > kMaxFieldBytes) return invalid("IFD data too large");
  f->present = true;
  f->type = type;
  f->count = count;
  f->bigEndian = bigEndian_;
  if (size <= 4) {
    // Values of up to four bytes stand in the entry itself.
    f->bytes.assign(entry + 8, entry + 8 + size);
    return Error();
  }
  const std::uint64_t offset = read32(entry + 8);
  // Checked before the vector is sized, so a claimed length never takes
  // memory that the file cannot back.
  if (offset > fileSize_ || size > fileSize_ - offset) return eof();
  f->bytes.resize(size);
  return readExact(offset, f->bytes);
}

Error CmykDecoder::readIfd(std::uint64_t offset) {
  std::uint8_t countBytes[2];
  Error err = readExact(offset, countBytes);
  if (!err.ok()) return err;
  const std::uint16_t n = read16(countBytes);
  std::vector<std::uint8_t> entries(std::size_t{n} * 12);
  err = readExact(offset + 2, entries);
  if (!err.ok()) return err;

  int previousTag = -1;
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint8_t* entry = entries.data() + std::size_t{i} * 12;
    const std::uint16_t tag = read16(entry);
    const int index = consultedIndex(tag);
    if (index >= 0) {
      Field& f = fields_[index];
      f = Field();
      err = readEntry(entry, &f);
      if (!err.ok()) return err;
    }
    if (static_cast<int>(tag) <= previousTag) {
      return invalid("tags are not sorted in ascending order");
    }
    previousTag = tag;
  }
  return Error();
}

// What the file is, told from its directory alone: the colour model first,
// then the inks, the sample format and size, and the compression.
CmykRefusal CmykDecoder::classify() const {
  const auto refuse = [](NotCmyk what, std::uint32_t detail = 0) { return CmykRefusal{what, detail}; };
  // Without PhotometricInterpretation a file is read as WhiteIsZero gray.
  const std::uint32_t photometric = field(kPhotometric).first(0);
  switch (photometric) {
    case 0:
    case 1:
      return refuse(NotCmyk::kGray);
    case 2:
      return refuse(NotCmyk::kRgb);
    case 3:
      return refuse(NotCmyk::kPalette);
    case 4:
      return refuse(NotCmyk::kTransparencyMask);
    case 5:
      break;
    case 6:
      return refuse(NotCmyk::kYCbCr);
    case 8:
    case 9:
    case 10:
      return refuse(NotCmyk::kLab);
    default:
      return refuse(NotCmyk::kOtherColorModel, photometric);
  }
  const Field& inkSet = field(kInkSet);
  if (inkSet.present && inkSet.first() != 1) return refuse(NotCmyk::kInkSet, inkSet.first());

  const Field& format = field(kSampleFormat);
  for (std::uint32_t i = 0; i < format.count; ++i) {
    if (format.at(i) == 3) return refuse(NotCmyk::kFloatSamples, 3);
  }
  for (std::uint32_t i = 0; i < format.count; ++i) {
    if (format.at(i) != 1) return refuse(NotCmyk::kOtherSampleFormat, format.at(i));
  }

  // Without BitsPerSample a sample is one bit.
  const Field& bps = field(kBitsPerSample);
  const std::uint32_t bits = bps.first(1);
  for (std::uint32_t i = 1; i < bps.count; ++i) {
    if (bps.at(i) != bits) return refuse(NotCmyk::kMixedBitDepth);
  }
  if (bits != 8 && bits != 16) return refuse(NotCmyk::kBitDepth, bits);

  const std::uint32_t samples = field(kSamplesPerPixel).first(bps.present ? bps.count : 1);
  const std::uint32_t extra = field(kExtraSamples).present ? field(kExtraSamples).count : 0;
  const std::uint32_t inks = samples > extra ? samples - extra : 0;
  if (inks != 4) return refuse(NotCmyk::kInkCount, inks);

  const std::uint32_t compression = field(kCompression).first(kNone);
  switch (compression) {
    case kNone0:
    case kNone:
    case kLzw:
    case kDeflate:
    case kDeflateOld:
    case kPackBits:
      break;
    case kOldJpeg:
    case kJpeg:
      return refuse(NotCmyk::kJpeg, compression);
    default:
      return refuse(NotCmyk::kOtherCompression, compression);
  }
  return CmykRefusal{};
}

Error CmykDecoder::checkLayout() {
  width_ = field(kImageWidth).first();
  height_ = field(kImageLength).first();
  compression_ = field(kCompression).first(kNone);
  const Field& bps = field(kBitsPerSample);
  const std::uint32_t samples = field(kSamplesPerPixel).first(bps.count);
  format_.bytesPerSample = bps.first() / 8;
  format_.bigEndian = bigEndian_;
  format_.predictor = field(kPredictor).first() == 2;

  const std::uint32_t planarConfiguration = field(kPlanarConfiguration).first(1);
  if (planarConfiguration != 1 && planarConfiguration != 2) {
    return unsupported("PlanarConfiguration " + std::to_string(planarConfiguration));
  }
  planar_ = planarConfiguration == 2;
  format_.stride = planar_ ? 1 : samples;
  format_.inks = planar_ ? 1 : 4;
  pixelBytes_ = std::uint64_t{format_.stride} * format_.bytesPerSample;

  const bool tiled = field(kTileWidth).first() != 0;
  if (tiled) {
    blockWidth_ = field(kTileWidth).first();
    blockHeight_ = field(kTileLength).first();
    if (blockWidth_ < 8 || blockHeight_ < 8) return invalid("tile size is too small");
    across_ = ceilDiv(width_, blockWidth_);
    perPlane_ = across_ * ceilDiv(height_, blockHeight_);
    offsets_ = &field(kTileOffsets);
    byteCounts_ = &field(kTileByteCounts);
  } else {
    const std::uint64_t rowsPerStrip = field(kRowsPerStrip).first();
    blockWidth_ = width_;
    blockHeight_ = rowsPerStrip == 0 ? height_ : rowsPerStrip;
    across_ = 1;
    perPlane_ = rowsPerStrip == 0 ? 1 : ceilDiv(height_, rowsPerStrip);
    offsets_ = &field(kStripOffsets);
    byteCounts_ = &field(kStripByteCounts);
  }
  // Planar files keep each sample's plane of strips or tiles after the one
  // before; only the four ink planes are read.
  const std::uint64_t blocks = perPlane_ * (planar_ ? 4 : 1);
  const auto have = [](const Field* f) { return f->present ? std::uint64_t{f->count} : 0; };
  if (have(offsets_) < blocks || have(byteCounts_) < blocks) {
    return invalid("inconsistent header");
  }
  rowBytes_ = mulSaturating(blockWidth_, pixelBytes_);
  const bool compressed = compression_ != kNone && compression_ != kNone0;
  bandRows_ = compressed ? blockHeight_
                         : std::clamp<std::uint64_t>(kBandBytes / std::max<std::uint64_t>(rowBytes_, 1),
                                                     1, std::max<std::uint64_t>(blockHeight_, 1));
  bandsPerBlock_ = ceilDiv(std::min(blockHeight_, height_), bandRows_);
  return Error();
}

// One work item: a whole compressed strip or tile, or one band of rows of
// an uncompressed one.
Error CmykDecoder::decodeItem(std::uint64_t item, Worker& worker) {
  const std::uint64_t block = item / bandsPerBlock_;
  const std::uint64_t band = item % bandsPerBlock_;
  const std::uint64_t plane = planar_ ? block / perPlane_ : 0;
  const std::uint64_t inPlane = block % perPlane_;
  const std::uint64_t x0 = (inPlane % across_) * blockWidth_;
  const std::uint64_t y0 = (inPlane / across_) * blockHeight_;
  const std::uint64_t usedCols = std::min(blockWidth_, width_ - x0);
  const std::uint64_t usedRows = std::min(blockHeight_, height_ - y0);
  const std::uint64_t rowBegin = band * bandRows_;
  if (rowBegin >= usedRows) return Error();
  const std::uint64_t rowEnd = std::min(usedRows, rowBegin + bandRows_);
  // The bytes the block's pixels inside the image need: every stored row up
  // to the last one, which is needed only as far as the image's edge.
  const std::uint64_t lastRow = usedCols * pixelBytes_;
  const std::uint64_t needed = addSaturating(mulSaturating(usedRows - 1, rowBytes_), lastRow);

  const auto index = static_cast<std::uint32_t>(block);
  const std::uint64_t offset = offsets_->at(index);
  const std::uint64_t byteCount = byteCounts_->at(index);

  std::uint8_t* dst[4];
  for (std::size_t k = 0; k < format_.inks; ++k) {
    dst[k] = planes_[planar_ ? plane : k] + y0 * width_ + x0;
  }

  if (compression_ == kNone || compression_ == kNone0) {
    if (offset > fileSize_ || byteCount > fileSize_ - offset) return eof();
    if (byteCount < needed) return invalid("not enough pixel data");
    // Only this band's rows are read.
    const std::uint64_t start = offset + rowBegin * rowBytes_;
    const std::uint64_t n = (rowEnd - 1 - rowBegin) * rowBytes_ + lastRow;
    const std::uint8_t* data = nullptr;
    Error err = bytesAt(start, static_cast<std::size_t>(n), worker.input, &data);
    if (!err.ok()) return err;
    for (std::size_t k = 0; k < format_.inks; ++k) dst[k] += rowBegin * width_;
    RowSeparator rows(format_, data, static_cast<std::size_t>(rowBytes_),
                      static_cast<std::size_t>(usedCols), 0, static_cast<std::size_t>(rowEnd - rowBegin),
                      dst, static_cast<std::size_t>(width_));
    rows.finish();
    return Error();
  }

  // Compressed data is read up to the end of the file at most; data cut
  // short by the end of the file then ends early inside the decompressor.
  const std::uint64_t available = offset >= fileSize_ ? 0 : std::min(byteCount, fileSize_ - offset);
  const std::uint8_t* in = nullptr;
  Error err = bytesAt(offset, static_cast<std::size_t>(available), worker.input, &in);
  if (!err.ok()) return err;
  const std::uint64_t capacity = std::min(needed, mostOutput(compression_, available));
  if (capacity > std::numeric_limits<std::size_t>::max()) return invalid("image too large");

  BlockOutput out;
  out.data = worker.output.ensure(static_cast<std::size_t>(capacity));
  out.capacity = static_cast<std::size_t>(capacity);
  // Rows are separated as the decompressor settles them, while they are
  // still in cache.
  RowSeparator rows(format_, out.data, static_cast<std::size_t>(rowBytes_),
                    static_cast<std::size_t>(usedCols), 0, static_cast<std::size_t>(usedRows), dst,
                    static_cast<std::size_t>(width_));
  out.onSettled = [](void* context, std::size_t n) { static_cast<RowSeparator*>(context)->settle(n); };
  out.context = &rows;
  const std::span<const std::uint8_t> data(in, static_cast<std::size_t>(available));
  switch (compression_) {
    case kLzw:
      err = decodeLzw(data, out);
      break;
    case kDeflate:
    case kDeflateOld:
      err = decodeDeflate(data, out);
      break;
    default:  // kPackBits
      err = decodePackBits(data, out);
      break;
  }
  if (!err.ok()) return err;
  if (out.produced < needed) return invalid("not enough pixel data");
  rows.finish();
  return Error();
}

// Runs every work item on up to threads_ threads. Items are handed out in
// increasing order and every item below a failed one is still done, so the
// error reported is the first in file order, as a reader going one block at
// a time would report it.
Error CmykDecoder::runItems() {
  const std::uint64_t items = perPlane_ * (planar_ ? 4 : 1) * bandsPerBlock_;
  // Each thread pulls items itself, with its own buffers, for as long as
  // there are any.
  const auto threads =
      static_cast<unsigned>(std::min<std::uint64_t>(threads_ != 0 ? threads_ : availableCores(), items));

  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> firstFailed{std::numeric_limits<std::uint64_t>::max()};
  std::mutex errorMutex;
  Error firstError;
  const auto work = [&] {
    Worker worker;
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
  };
  parallelFor(threads, threads, [&](std::size_t) { work(); });
  return firstError;
}

Error CmykDecoder::decode(const CmykBeforePixels& beforePixels, CmykImage* image, CmykRefusal* refusal) {
  std::uint64_t ifdOffset = 0;
  Error err = readHeader(&ifdOffset, refusal);
  if (!err.ok()) return err;
  err = readIfd(ifdOffset);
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
    return invalid("image too large");
  }
  for (std::size_t k = 0; k < 4; ++k) {
    // Allocated once, pages untouched until the strips fill them.
    if (!image->planes[k].allocate(static_cast<std::size_t>(size))) {
      for (PixelBuffer& p : image->planes) p.reset();
      return invalid("image too large");
    }
    planes_[k] = image->planes[k].data();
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
