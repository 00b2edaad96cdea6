#include "tiffin/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tiffin/block_output.h"
#include "tiffin/ccitt.h"
#include "tiffin/inflate.h"
#include "tiffin/lzw.h"
#include "tiffin/packbits.h"
#include "tiffin/pixel_rows.h"

namespace tiffin {
namespace {

// The tags the reader consults; every other tag is skipped unread.
enum Tag : std::uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kStripOffsets = 273,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kT4Options = 292,
  kT6Options = 293,
  kPredictor = 317,
  kColorMap = 320,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kExtraSamples = 338,
  kSampleFormat = 339,
};

constexpr std::uint16_t kConsulted[] = {
    kImageWidth,  kImageLength,     kBitsPerSample, kCompression, kPhotometric,
    kFillOrder,   kStripOffsets,    kRowsPerStrip,  kStripByteCounts, kT4Options,
    kT6Options,   kPredictor,       kColorMap,      kTileWidth,   kTileLength,
    kTileOffsets, kTileByteCounts,  kExtraSamples,  kSampleFormat,
};
constexpr std::size_t kConsultedCount = sizeof kConsulted / sizeof kConsulted[0];

int consultedIndex(std::uint16_t tag) {
  for (std::size_t i = 0; i < kConsultedCount; ++i) {
    if (kConsulted[i] == tag) return static_cast<int>(i);
  }
  return -1;
}

enum FieldType : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

enum Photometric : std::uint32_t { kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2, kPalette = 3 };

enum Compression : std::uint32_t {
  kNone0 = 0,
  kNone = 1,
  kCcittGroup3 = 3,
  kCcittGroup4 = 4,
  kLzw = 5,
  kDeflate = 8,
  kDeflateOld = 32946,
  kPackBits = 32773,
};

constexpr std::uint64_t kMaxFieldBytes = 2147483647;
// The widest CCITT row the decoder takes.
constexpr std::uint64_t kMaxCcittWidth = 1048576;

Error invalid(const std::string& detail) {
  return Error::failure("tiff: invalid format: " + detail);
}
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
  // The first value; `fallback` when the tag is absent or has no values.
  std::uint32_t first(std::uint32_t fallback = 0) const {
    if (!present) return fallback;
    return count > 0 ? at(0) : 0;
  }
};

// A growable byte buffer that leaves new bytes uninitialised: strips are
// read and decompressed into it and every byte used is written first.
class ByteBuffer {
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

// One strip or tile: where its pixels land and how many bytes they need.
struct Block {
  std::uint64_t index = 0;
  std::uint64_t x0 = 0, y0 = 0;    // top-left pixel in the image
  std::uint64_t width = 0;         // pixels per stored row
  std::uint64_t rows = 0;          // stored rows
  std::uint64_t usedCols = 0;      // columns inside the image
  std::uint64_t usedRows = 0;      // rows inside the image
  std::uint64_t rowBytes = 0;      // bytes per stored row
  std::uint64_t needed = 0;        // bytes up to the last pixel inside the image
};

class Decoder {
 public:
  explicit Decoder(ByteSource& source) : source_(source), fileSize_(source.size()) {}

  Error decode(Image* image, const BeforePixels& beforePixels);

 private:
  Error readExact(std::uint64_t offset, std::span<std::uint8_t> dst);
  Error readHeader(std::uint64_t* ifdOffset);
  Error readIfd(std::uint64_t offset);
  Error readEntry(const std::uint8_t* entry, Field* field);
  Error checkImage();
  Block block(std::uint64_t index) const;
  Error decodeBlock(const Block& b, Image* image);
  Error decompress(const Block& b, std::uint32_t compression, std::uint64_t offset,
                   std::uint64_t byteCount, std::uint8_t* into, std::size_t capacity,
                   RowFinisher* finisher, std::uint64_t* produced);
  Error checkPaletteIndices(const Block& b, const std::uint8_t* data, std::uint64_t produced);
  void unpackGray(const Block& b, const std::uint8_t* data, Image* image);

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
  const std::uint64_t fileSize_;
  bool bigEndian_ = false;
  Field fields_[kConsultedCount];

  // The image as the checks leave it.
  RasterKind kind_ = RasterKind::kGray8;
  std::uint64_t width_ = 0, height_ = 0;
  std::uint32_t bitsPerSample_ = 1;
  std::uint32_t samples_ = 1;
  std::uint32_t photometric_ = kWhiteIsZero;
  std::uint32_t predictor_ = 0;
  std::uint32_t colorCount_ = 0;
  bool tiled_ = false;
  std::uint64_t blockWidth_ = 0, blockHeight_ = 0;  // tile size, or rows per strip
  std::uint64_t across_ = 0, blocks_ = 0;
  const Field* offsets_ = nullptr;
  const Field* byteCounts_ = nullptr;

  ByteBuffer input_;
  PixelBuffer scratch_;
};

Error Decoder::readExact(std::uint64_t offset, std::span<std::uint8_t> dst) {
  if (offset > fileSize_ || dst.size() > fileSize_ - offset) return eof();
  if (dst.empty()) return Error();
  std::size_t got = 0;
  Error err = source_.readAt(offset, dst, &got);
  if (!err.ok()) return err;
  if (got < dst.size()) return eof();
  return Error();
}

Error Decoder::readHeader(std::uint64_t* ifdOffset) {
  std::uint8_t header[8];
  std::size_t got = 0;
  Error err = source_.readAt(0, header, &got);
  if (!err.ok()) return err;
  if (got < sizeof header) return Error::failure("unexpected EOF");
  if (header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0) {
    bigEndian_ = false;
  } else if (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42) {
    bigEndian_ = true;
  } else {
    return invalid("malformed header");
  }
  *ifdOffset = read32(header + 4);
  return Error();
}

Error Decoder::readEntry(const std::uint8_t* entry, Field* f) {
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

Error Decoder::readIfd(std::uint64_t offset) {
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
      if (tag == kColorMap && (f.count % 3 != 0 || f.count == 0 || f.count > 3 * 256)) {
        return invalid("bad ColorMap length");
      }
      if (tag == kSampleFormat) {
        for (std::uint32_t v = 0; v < f.count; ++v) {
          if (f.at(v) != 1) return unsupported("sample format");
        }
      }
    }
    if (static_cast<int>(tag) <= previousTag) {
      return invalid("tags are not sorted in ascending order");
    }
    previousTag = tag;
  }
  return Error();
}

Error Decoder::checkImage() {
  width_ = field(kImageWidth).first();
  height_ = field(kImageLength).first();
  const Field& bps = field(kBitsPerSample);
  if (bps.present) {
    samples_ = bps.count;
    bitsPerSample_ = bps.first();
  } else {
    samples_ = 1;
    bitsPerSample_ = 1;
  }
  photometric_ = field(kPhotometric).first();
  predictor_ = field(kPredictor).first();
  colorCount_ = field(kColorMap).present ? field(kColorMap).count / 3 : 0;

  switch (bitsPerSample_) {
    case 0:
      return invalid("BitsPerSample must not be 0");
    case 1:
    case 8:
    case 16:
      break;
    default:
      return unsupported("BitsPerSample of " + std::to_string(bitsPerSample_));
  }

  switch (photometric_) {
    case kWhiteIsZero:
    case kBlackIsZero:
      kind_ = bitsPerSample_ == 16 ? RasterKind::kGray16 : RasterKind::kGray8;
      break;
    case kPalette:
      kind_ = RasterKind::kPaletted;
      break;
    case kRgb: {
      const std::uint32_t want = bitsPerSample_ == 16 ? 16 : 8;
      for (std::uint32_t i = 0; i < bps.count; ++i) {
        if (bps.at(i) != want) {
          return invalid(want == 16 ? "wrong number of samples for 16bit RGB"
                                    : "wrong number of samples for 8bit RGB");
        }
      }
      const std::uint32_t extra = field(kExtraSamples).first();
      if (!(samples_ == 3 || (samples_ == 4 && (extra == 1 || extra == 2)))) {
        return invalid("wrong number of samples for RGB");
      }
      kind_ = want == 16 ? RasterKind::kRgb16 : RasterKind::kRgb8;
      break;
    }
    default:
      return unsupported("color model");
  }

  if (photometric_ != kRgb && samples_ > 1) return unsupported("extra samples");

  tiled_ = field(kTileWidth).first() != 0;
  if (tiled_) {
    blockWidth_ = field(kTileWidth).first();
    blockHeight_ = field(kTileLength).first();
    if (blockWidth_ < 8 || blockHeight_ < 8) return invalid("tile size is too small");
    across_ = ceilDiv(width_, blockWidth_);
    blocks_ = across_ * ceilDiv(height_, blockHeight_);
    offsets_ = &field(kTileOffsets);
    byteCounts_ = &field(kTileByteCounts);
  } else {
    const std::uint64_t rowsPerStrip = field(kRowsPerStrip).first();
    blockWidth_ = width_;
    blockHeight_ = rowsPerStrip == 0 ? height_ : rowsPerStrip;
    across_ = 1;
    blocks_ = rowsPerStrip == 0 ? 1 : ceilDiv(height_, rowsPerStrip);
    offsets_ = &field(kStripOffsets);
    byteCounts_ = &field(kStripByteCounts);
  }
  const auto have = [](const Field* f) { return f->present ? std::uint64_t{f->count} : 0; };
  if (have(offsets_) < blocks_ || have(byteCounts_) < blocks_) {
    return invalid("inconsistent header");
  }
  return Error();
}

Block Decoder::block(std::uint64_t index) const {
  Block b;
  b.index = index;
  b.x0 = (index % across_) * blockWidth_;
  b.y0 = (index / across_) * blockHeight_;
  b.width = blockWidth_;
  b.rows = blockHeight_;
  b.usedCols = std::min(blockWidth_, width_ - b.x0);
  b.usedRows = std::min(blockHeight_, height_ - b.y0);
  const std::uint64_t bitsPerPixel = std::uint64_t{samples_} * bitsPerSample_;
  b.rowBytes = ceilDiv(b.width * bitsPerPixel, 8);
  b.needed = addSaturating(mulSaturating(b.usedRows - 1, b.rowBytes),
                           ceilDiv(b.usedCols * bitsPerPixel, 8));
  return b;
}

Error Decoder::decompress(const Block& b, std::uint32_t compression, std::uint64_t offset,
                          std::uint64_t byteCount, std::uint8_t* into, std::size_t capacity,
                          RowFinisher* finisher, std::uint64_t* produced) {
  *produced = 0;
  if (compression == kNone || compression == kNone0) {
    if (offset > fileSize_ || byteCount > fileSize_ - offset) return eof();
    // The bytes past what the pixels need are never read; a strip too short
    // is read as far as it goes and found short by the caller.
    const std::size_t n = static_cast<std::size_t>(std::min({b.needed, byteCount, std::uint64_t{capacity}}));
    if (n > 0) {
      Error err = readExact(offset, {into, n});
      if (!err.ok()) return err;
      if (finisher != nullptr) finisher->settle(n);
    }
    *produced = byteCount;
    return Error();
  }

  // Compressed data is read up to the end of the file at most; data cut
  // short by the end of the file then ends early inside the decompressor.
  const std::uint64_t available =
      offset >= fileSize_ ? 0 : std::min(byteCount, fileSize_ - offset);
  std::uint8_t* in = input_.ensure(static_cast<std::size_t>(available));
  if (available > 0) {
    std::size_t got = 0;
    Error err = source_.readAt(offset, {in, static_cast<std::size_t>(available)}, &got);
    if (!err.ok()) return err;
    if (got < available) return Error::failure("unexpected EOF");
  }
  const std::span<const std::uint8_t> data(in, static_cast<std::size_t>(available));

  if (compression == kCcittGroup3 || compression == kCcittGroup4) {
    const CcittMode mode =
        compression == kCcittGroup3 ? CcittMode::kGroup3OneD : CcittMode::kGroup4;
    const bool lsbFirst = field(kFillOrder).first() == 2;
    const std::uint64_t stride = ceilDiv(b.width, 8);
    // Every coded row takes at least one bit, so no more rows than that can
    // come out of this data; asking for fewer keeps the buffer in bounds.
    const std::uint64_t rows = std::min<std::uint64_t>(b.usedRows, available * 8 + 1);
    const std::uint64_t outSize = mulSaturating(rows, stride);
    std::uint8_t* out = into;
    PixelBuffer separate;
    std::int64_t rowsDecoded = 0;
    if (b.width > kMaxCcittWidth) {
      // Refused by the decoder before it writes anything.
      return decodeCcitt(data, mode, lsbFirst, static_cast<std::int64_t>(b.width),
                         static_cast<std::int64_t>(rows), {}, &rowsDecoded);
    }
    if (outSize > capacity) {
      // Only for data that is not 1 bit per pixel, which cannot have enough
      // bytes anyway; decoded apart to tell its own errors.
      if (outSize > std::numeric_limits<std::size_t>::max() ||
          !separate.allocate(static_cast<std::size_t>(outSize))) {
        return invalid("image too large");
      }
      out = separate.data();
    }
    Error err = decodeCcitt(data, mode, lsbFirst, static_cast<std::int64_t>(b.width),
                            static_cast<std::int64_t>(rows),
                            {out, static_cast<std::size_t>(outSize)}, &rowsDecoded);
    if (!err.ok()) return err;
    *produced = static_cast<std::uint64_t>(rowsDecoded) * stride;
    if (out != into && capacity > 0) {
      std::memcpy(into, out, static_cast<std::size_t>(std::min<std::uint64_t>(*produced, capacity)));
    }
    if (finisher != nullptr) {
      finisher->settle(static_cast<std::size_t>(std::min<std::uint64_t>(*produced, capacity)));
    }
    return Error();
  }

  BlockOutput out;
  out.data = into;
  out.capacity = capacity;
  if (finisher != nullptr) {
    out.onSettled = [](void* context, std::size_t n) {
      static_cast<RowFinisher*>(context)->settle(n);
    };
    out.context = finisher;
  }
  Error err;
  switch (compression) {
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
  *produced = out.produced;
  return err;
}

Error Decoder::checkPaletteIndices(const Block& b, const std::uint8_t* data,
                                   std::uint64_t produced) {
  const std::uint64_t have = std::min(produced, b.needed);
  for (std::uint64_t r = 0; r < b.usedRows; ++r) {
    const std::uint8_t* row = data + r * b.rowBytes;
    const std::uint64_t rowStart = r * b.rowBytes;
    if (rowStart >= have) break;
    const std::uint64_t rowHave = have - rowStart;
    for (std::uint64_t x = 0; x < b.usedCols; ++x) {
      std::uint32_t index;
      if (bitsPerSample_ == 1) {
        if (x / 8 >= rowHave) return Error();
        index = (row[x / 8] >> (7 - x % 8)) & 1;
      } else if (bitsPerSample_ == 8) {
        if (x >= rowHave) return Error();
        index = row[x];
      } else {
        if (2 * x + 2 > rowHave) return Error();
        index = read16(row + 2 * x);
      }
      if (index >= colorCount_) return invalid("invalid color index");
    }
  }
  return Error();
}

void Decoder::unpackGray(const Block& b, const std::uint8_t* data, Image* image) {
  const bool invert = photometric_ == kWhiteIsZero;
  std::uint8_t* raster = image->pixels.data();
  for (std::uint64_t r = 0; r < b.usedRows; ++r) {
    const std::uint8_t* row = data + r * b.rowBytes;
    std::uint8_t* dst = raster + (b.y0 + r) * width_ + b.x0;
    const std::size_t n = static_cast<std::size_t>(b.usedCols);
    if (bitsPerSample_ == 1) {
      expandBits(row, dst, n, invert);
    } else if (invert) {
      copyInverted(row, dst, n);
    } else {
      std::memcpy(dst, row, n);
    }
  }
}

Error Decoder::decodeBlock(const Block& b, Image* image) {
  const std::uint32_t compression = field(kCompression).first();
  switch (compression) {
    case kNone0:
    case kNone:
    case kCcittGroup3:
    case kCcittGroup4:
    case kLzw:
    case kDeflate:
    case kDeflateOld:
    case kPackBits:
      break;
    default:
      return unsupported("compression value " + std::to_string(compression));
  }
  const std::uint64_t offset = offsets_->at(static_cast<std::uint32_t>(b.index));
  const std::uint64_t byteCount = byteCounts_->at(static_cast<std::uint32_t>(b.index));

  const bool gray8 = kind_ == RasterKind::kGray8;
  const bool paletted = kind_ == RasterKind::kPaletted;
  const bool predict = predictor_ == 2 && (gray8 || paletted);
  const bool mustSeePixels = gray8 || paletted;

  // 8-bit gray strips go straight into the raster: their rows are raster
  // rows. Everything else goes through the scratch buffer first; the kinds
  // whose pixels are not kept are only counted.
  std::uint8_t* into = nullptr;
  std::size_t capacity = 0;
  const bool direct = gray8 && !tiled_ && bitsPerSample_ == 8;
  if (direct) {
    into = image->pixels.data() + b.y0 * width_;
    capacity = static_cast<std::size_t>(b.needed);
  } else if (mustSeePixels) {
    // Uncompressed data needs no more room than the file holds for it.
    std::uint64_t room = b.needed;
    if (compression == kNone || compression == kNone0) {
      if (offset > fileSize_ || byteCount > fileSize_ - offset) return eof();
      room = std::min(room, byteCount);
    }
    if (room > std::numeric_limits<std::size_t>::max()) return invalid("image too large");
    if (scratch_.size() < room && !scratch_.allocate(static_cast<std::size_t>(room))) {
      return invalid("image too large");
    }
    into = scratch_.data();
    capacity = static_cast<std::size_t>(room);
  }

  RowFinisher finisher(into, static_cast<std::size_t>(b.rowBytes),
                       static_cast<std::size_t>(b.usedRows), predict ? bitsPerSample_ : 0,
                       bigEndian_, direct && photometric_ == kWhiteIsZero);
  std::uint64_t produced = 0;
  Error err = decompress(b, compression, offset, byteCount, into, capacity,
                         mustSeePixels ? &finisher : nullptr, &produced);
  if (!err.ok()) return err;
  if (predictor_ == 2 && bitsPerSample_ == 1) {
    return unsupported("horizontal predictor with 1 BitsPerSample");
  }
  if (paletted) {
    finisher.finishPartialRow(static_cast<std::size_t>(std::min(produced, b.needed)));
    err = checkPaletteIndices(b, into, produced);
    if (!err.ok()) return err;
  }
  if (produced < b.needed) return invalid("not enough pixel data");
  if (gray8 && !direct) {
    finisher.finishPartialRow(static_cast<std::size_t>(b.needed));
    unpackGray(b, into, image);
  }
  return Error();
}

Error Decoder::decode(Image* image, const BeforePixels& beforePixels) {
  image->pixels.reset();
  std::uint64_t ifdOffset = 0;
  Error err = readHeader(&ifdOffset);
  if (!err.ok()) return err;
  err = readIfd(ifdOffset);
  if (!err.ok()) return err;
  err = checkImage();
  if (!err.ok()) return err;
  if (beforePixels) {
    err = beforePixels(ImageInfo{kind_, width_, height_});
    if (!err.ok()) return err;
  }

  image->kind = kind_;
  image->left = 0;
  image->top = 0;
  image->right = static_cast<std::int64_t>(width_);
  image->bottom = static_cast<std::int64_t>(height_);
  image->pixels.reset();
  if (kind_ == RasterKind::kGray8) {
    // Allocated once, pages untouched until the strips fill them.
    std::uint64_t size;
    if (__builtin_mul_overflow(width_, height_, &size) ||
        size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        size > std::numeric_limits<std::size_t>::max() ||
        !image->pixels.allocate(static_cast<std::size_t>(size))) {
      return invalid("image too large");
    }
  }
  if (width_ == 0 || height_ == 0) return Error();

  for (std::uint64_t i = 0; i < blocks_; ++i) {
    err = decodeBlock(block(i), image);
    if (!err.ok()) {
      image->pixels.reset();
      return err;
    }
  }
  return Error();
}

}  // namespace

Error decode(ByteSource& source, Image* image, const BeforePixels& beforePixels) {
  Decoder decoder(source);
  return decoder.decode(image, beforePixels);
}

}  // namespace tiffin
