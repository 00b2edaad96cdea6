#include "tiffin/tiff_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/checked_math.h"
#include "codecs/block_output.h"
#include "codecs/compressions.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/block_decoder.h"
#include "tiffin/directory.h"
#include "tiffin/messages.h"
#include "tiffin/pixel_rows.h"

namespace tiffin {
namespace {

// A buffer of more than a tebibyte is beyond every machine this runs on:
// asking for one is the file's fault ("image too large"); a smaller one
// that cannot be had is the machine's ("out of memory").
constexpr std::uint64_t kMostBufferBytes = std::uint64_t{1} << 40;

namespace tag = tiff::tag;
namespace photometric = tiff::photometric;

// The tags the reader consults; every other tag is skipped unread.
constexpr std::uint16_t kOwnTags[] = {tag::kT4Options, tag::kT6Options, tag::kColorMap};
constexpr auto kConsulted = withTags(kOwnTags);

// A ColorMap holds red, green and blue values for up to 256 colours.
constexpr std::uint32_t kMaxColors = 256;

// The checks of single entries, made in file order as each is read.
Error checkEntry(std::uint16_t t, const Field& f) {
  if (t == tag::kColorMap && (f.count % 3 != 0 || f.count == 0 || f.count > 3 * kMaxColors)) {
    return invalidFormat("bad ColorMap length");
  }
  if (t == tag::kSampleFormat) {
    for (std::uint32_t v = 0; v < f.count; ++v) {
      if (f.at(v) != tiff::sample_format::kUnsigned) return unsupportedFeature("sample format");
    }
  }
  return Error();
}

// One strip or tile: where its pixels land and how many bytes they need.
struct Block {
  std::uint64_t index = 0;
  std::uint64_t x0 = 0, y0 = 0;  // top-left pixel in the image
  std::uint64_t width = 0;       // pixels per stored row
  std::uint64_t rows = 0;        // stored rows
  std::uint64_t usedCols = 0;    // columns inside the image
  std::uint64_t usedRows = 0;    // rows inside the image
  std::uint64_t rowBytes = 0;    // bytes per stored row
  std::uint64_t needed = 0;      // bytes up to the last pixel inside the image
};

class Decoder {
 public:
  explicit Decoder(ByteSource& source) : source_(source), blockDecoder_(source) {}

  Error decode(Image* image, const BeforePixels& beforePixels);

 private:
  Error checkImage();
  bool readWhole(Image* image, Error* err);
  Block block(std::uint64_t index) const;
  Error decodeBlock(const Block& b, Image* image);
  Error checkPaletteIndices(const Block& b, const std::uint8_t* data, std::uint64_t produced);
  void unpackGray(const Block& b, const std::uint8_t* data, Image* image);

  const Field& field(std::uint16_t t) const { return directory_.field(t); }

  ByteSource& source_;
  Directory directory_;
  BlockDecoder blockDecoder_;

  // The image as the checks leave it.
  RasterKind kind_ = RasterKind::kGray8;
  std::uint64_t width_ = 0, height_ = 0;
  std::uint32_t bitsPerSample_ = 1;
  std::uint32_t samples_ = 1;
  std::uint32_t photometric_ = photometric::kWhiteIsZero;
  std::uint32_t compression_ = 0;
  std::uint32_t predictor_ = 0;
  std::uint32_t colorCount_ = 0;
  bool lsbFirst_ = false;
  BlockGrid grid_;  // where the strips or tiles are

  PixelBuffer scratch_;
};

Error Decoder::checkImage() {
  width_ = field(tag::kImageWidth).first();
  height_ = field(tag::kImageLength).first();
  const Field& bps = field(tag::kBitsPerSample);
  if (bps.present) {
    samples_ = bps.count;
    bitsPerSample_ = bps.first();
  } else {
    samples_ = 1;
    bitsPerSample_ = 1;
  }
  photometric_ = field(tag::kPhotometricInterpretation).first();
  compression_ = field(tag::kCompression).first();
  predictor_ = field(tag::kPredictor).first();
  lsbFirst_ = field(tag::kFillOrder).first() == tiff::fill_order::kLsbFirst;
  colorCount_ = field(tag::kColorMap).size() / 3;

  switch (bitsPerSample_) {
    case 0:
      return invalidFormat("BitsPerSample must not be 0");
    case 1:
    case 8:
    case 16:
      break;
    default:
      return unsupportedFeature("BitsPerSample of " + std::to_string(bitsPerSample_));
  }

  switch (photometric_) {
    case photometric::kWhiteIsZero:
    case photometric::kBlackIsZero:
      kind_ = bitsPerSample_ == 16 ? RasterKind::kGray16 : RasterKind::kGray8;
      break;
    case photometric::kPalette:
      kind_ = RasterKind::kPaletted;
      break;
    case photometric::kRgb: {
      const std::uint32_t want = bitsPerSample_ == 16 ? 16 : 8;
      for (std::uint32_t i = 0; i < bps.count; ++i) {
        if (bps.at(i) != want) {
          return invalidFormat(want == 16 ? "wrong number of samples for 16bit RGB"
                                          : "wrong number of samples for 8bit RGB");
        }
      }
      const std::uint32_t extra = field(tag::kExtraSamples).first();
      const bool alpha = extra == tiff::extra_samples::kAssociatedAlpha ||
                         extra == tiff::extra_samples::kUnassociatedAlpha;
      if (!(samples_ == 3 || (samples_ == 4 && alpha))) {
        return invalidFormat("wrong number of samples for RGB");
      }
      kind_ = want == 16 ? RasterKind::kRgb16 : RasterKind::kRgb8;
      break;
    }
    default:
      return unsupportedFeature("color model");
  }

  if (photometric_ != photometric::kRgb && samples_ > 1) return unsupportedFeature("extra samples");

  if (Error err = blockGridOf(directory_, width_, height_, &grid_); !err.ok()) return err;
  if (grid_.offsets->size() < grid_.perPlane || grid_.byteCounts->size() < grid_.perPlane) {
    return invalidFormat("inconsistent header");
  }
  return Error();
}

Block Decoder::block(std::uint64_t index) const {
  Block b;
  b.index = index;
  const BlockArea area = grid_.area(index);
  b.x0 = area.x0;
  b.y0 = area.y0;
  b.width = grid_.blockWidth;
  b.rows = grid_.blockHeight;
  b.usedCols = area.usedCols;
  b.usedRows = area.usedRows;
  const std::uint64_t bitsPerPixel = std::uint64_t{samples_} * bitsPerSample_;
  b.rowBytes = ceilDiv(b.width * bitsPerPixel, 8);
  b.needed = addSaturating(mulSaturating(b.usedRows - 1, b.rowBytes),
                           ceilDiv(b.usedCols * bitsPerPixel, 8));
  return b;
}

// A raster that is already in the file, byte for byte: 8-bit BlackIsZero,
// uncompressed, no predictor, and strips that lie back to back, each one
// starting where the rows of the one before end (as magick writes its
// channel files). Such a raster is read whole, in one request, straight into
// the raster: a few large reads instead of one per strip. Every strip must
// also be whole and within the file, so that a file the strip loop would
// refuse takes that loop and fails there as always. Returns false, having
// read nothing, for any other file.
bool Decoder::readWhole(Image* image, Error* err) {
  if (kind_ != RasterKind::kGray8 || bitsPerSample_ != 8 ||
      photometric_ != photometric::kBlackIsZero || grid_.tiled || !isUncompressed(compression_) ||
      predictor_ == tiff::predictor::kHorizontal) {
    return false;
  }
  const std::uint64_t fileSize = directory_.fileSize;
  const std::uint64_t start = grid_.offsets->at(0);
  std::uint64_t next = start;
  for (std::uint64_t i = 0; i < grid_.perPlane; ++i) {
    const Block b = block(i);
    const std::uint64_t offset = grid_.offsets->at(static_cast<std::uint32_t>(i));
    const std::uint64_t byteCount = grid_.byteCounts->at(static_cast<std::uint32_t>(i));
    if (offset != next || offset > fileSize || byteCount > fileSize - offset ||
        byteCount < b.needed) {
      return false;
    }
    next = offset + b.needed;
  }
  // The strips lie within the file, so width * height bytes from `start` do;
  // a file that has shrunk since it was opened reads short.
  std::span<std::uint8_t> raster(image->pixels.mutableData(), image->pixels.size());
  std::size_t got = 0;
  *err = source_.readAt(start, raster, &got);
  if (err->ok() && got < raster.size()) *err = endOfFile();
  return true;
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
        index = load16(row + 2 * x, directory_.bigEndian);
      }
      if (index >= colorCount_) return invalidFormat("invalid color index");
    }
  }
  return Error();
}

void Decoder::unpackGray(const Block& b, const std::uint8_t* data, Image* image) {
  const bool invert = photometric_ == photometric::kWhiteIsZero;
  std::uint8_t* raster = image->pixels.mutableData();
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
  if (!codecs::readsCompression(compression_, codecs::kGrayReader))
    return unsupportedCompression(compression_);
  BlockRequest request;
  request.compression = compression_;
  request.offset = grid_.offsets->at(static_cast<std::uint32_t>(b.index));
  request.byteCount = grid_.byteCounts->at(static_cast<std::uint32_t>(b.index));
  request.width = b.width;
  request.rows = b.usedRows;
  request.lsbFirst = lsbFirst_;

  const bool gray8 = kind_ == RasterKind::kGray8;
  const bool paletted = kind_ == RasterKind::kPaletted;
  const bool predict = predictor_ == tiff::predictor::kHorizontal && (gray8 || paletted);
  const bool mustSeePixels = gray8 || paletted;

  // 8-bit gray strips go straight into the raster: their rows are raster
  // rows. Everything else goes through the scratch buffer first; the kinds
  // whose pixels are not kept are only counted.
  BlockOutput out;
  const bool direct = gray8 && !grid_.tiled && bitsPerSample_ == 8;
  if (direct) {
    out.data = image->pixels.mutableData() + b.y0 * width_;
    out.capacity = static_cast<std::size_t>(b.needed);
  } else if (mustSeePixels) {
    // Uncompressed data needs no more room than the file holds for it.
    std::uint64_t room = b.needed;
    if (isUncompressed(compression_)) {
      const std::uint64_t fileSize = directory_.fileSize;
      if (request.offset > fileSize || request.byteCount > fileSize - request.offset) {
        return endOfFile();
      }
      room = std::min(room, request.byteCount);
    }
    if (room > kMostBufferBytes) return invalidFormat("image too large");
    if (scratch_.size() < room && !scratch_.allocate(static_cast<std::size_t>(room))) {
      return Error::outOfMemory();
    }
    out.data = scratch_.mutableData();
    out.capacity = static_cast<std::size_t>(room);
  }

  // Decoding stops once the block's pixels are there, however far its
  // stream runs on (several strips may even share one stream).
  out.wanted = b.needed;
  RowFinisher finisher(out.data, static_cast<std::size_t>(b.rowBytes),
                       static_cast<std::size_t>(b.usedRows), predict ? bitsPerSample_ : 0,
                       directory_.bigEndian, direct && photometric_ == photometric::kWhiteIsZero);
  if (mustSeePixels) finisher.attachTo(&out);
  Error err = blockDecoder_.decode(request, out);
  if (!err.ok()) return err;
  const std::uint64_t produced = out.produced;
  if (predictor_ == tiff::predictor::kHorizontal && bitsPerSample_ == 1) {
    return unsupportedFeature("horizontal predictor with 1 BitsPerSample");
  }
  if (paletted) {
    finisher.finishPartialRow(static_cast<std::size_t>(std::min(produced, b.needed)));
    err = checkPaletteIndices(b, out.data, produced);
    if (!err.ok()) return err;
  }
  if (produced < b.needed) return invalidFormat("not enough pixel data");
  if (gray8 && !direct) {
    finisher.finishPartialRow(static_cast<std::size_t>(b.needed));
    unpackGray(b, out.data, image);
  }
  return Error();
}

Error Decoder::decode(Image* image, const BeforePixels& beforePixels) {
  image->pixels.reset();
  Error err = readDirectory(source_, kConsulted, checkEntry, &directory_);
  if (!err.ok()) return err;
  err = checkImage();
  if (!err.ok()) return err;
  if (beforePixels) {
    err = beforePixels(ImageInfo{kind_, width_, height_});
    if (!err.ok()) return err;
  }

  image->kind = kind_;
  image->width = static_cast<std::int64_t>(width_);
  image->height = static_cast<std::int64_t>(height_);
  if (kind_ == RasterKind::kGray8) {
    // Allocated once, pages untouched until the strips fill them.
    std::uint64_t size;
    if (__builtin_mul_overflow(width_, height_, &size) ||
        size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        size > kMostBufferBytes) {
      return invalidFormat("image too large");
    }
    if (!image->pixels.allocate(static_cast<std::size_t>(size))) return Error::outOfMemory();
  }
  if (width_ == 0 || height_ == 0) return Error();

  if (readWhole(image, &err)) {
    if (!err.ok()) image->pixels.reset();
    return err;
  }
  for (std::uint64_t i = 0; i < grid_.perPlane; ++i) {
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
