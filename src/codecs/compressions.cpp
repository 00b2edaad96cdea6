#include "codecs/compressions.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "base/checked_math.h"
#include "codecs/ccitt.h"
#include "codecs/inflate.h"
#include "codecs/lzma.h"
#include "codecs/lzw.h"
#include "codecs/packbits.h"
#include "codecs/tiff_jpeg.h"
#include "codecs/zstd.h"
#include "tiffformat/tiff_format.h"

namespace codecs {
namespace {

namespace c = tiff::compression;

// The project's own decoders, which write straight into the caller's
// buffer.
class Own final : public Decompressor {
 public:
  using Decode = Error (*)(CodedInput& in, BlockOutput& out);
  explicit Own(Decode function) : decode_(function) {}
  Error decode(CodedInput& in, BlockOutput& out) override { return decode_(in, out); }

 private:
  Decode decode_;
};

template <Error (*kDecode)(CodedInput&, BlockOutput&)>
std::unique_ptr<Decompressor> makeOwn(const BlockFormat&) {
  return std::unique_ptr<Decompressor>(new (std::nothrow) Own(kDecode));
}

// CCITT data, decoded from the block held whole: out.produced is the
// complete rows decoded times (width + 7) / 8, rows of packed bits, most
// significant first, 1 = black.
class Ccitt final : public Decompressor {
 public:
  Ccitt(CcittMode mode, const BlockFormat& format) : mode_(mode), format_(format) {}

  Error decode(CodedInput& in, BlockOutput& out) override {
    out.produced = 0;
    std::span<const std::uint8_t> data;
    std::vector<std::uint8_t> joined;
    if (Error err = whole(in, &data, &joined); !err.ok()) return err;
    const std::uint64_t width = format_.width;
    const std::uint64_t stride = width / 8 + (width % 8 != 0 ? 1 : 0);
    // Every coded row takes at least one bit, so no more rows than that can
    // come out of this data; asking for fewer keeps the buffer in bounds.
    const std::uint64_t rows =
        std::min<std::uint64_t>(format_.rows, std::uint64_t{data.size()} * 8 + 1);
    const std::uint64_t outSize = mulSaturating(rows, stride);
    std::int64_t rowsDecoded = 0;
    if (width > tiff::kMaxCcittWidth) {
      // Refused by the decoder before it writes anything.
      return decodeCcitt(data, mode_, format_.lsbFirst, static_cast<std::int64_t>(width),
                         static_cast<std::int64_t>(rows), {}, &rowsDecoded);
    }
    std::uint8_t* into = out.data;
    std::unique_ptr<std::uint8_t[]> separate;
    if (outSize > out.capacity) {
      // Only for data that is not 1 bit per pixel, which cannot have enough
      // bytes anyway; decoded apart to tell its own errors.
      if (outSize > std::numeric_limits<std::size_t>::max()) {
        return Error::failure("tiff: invalid format: image too large");
      }
      separate.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(outSize)]);
      if (!separate) return Error::outOfMemory();
      into = separate.get();
    }
    Error err = decodeCcitt(data, mode_, format_.lsbFirst, static_cast<std::int64_t>(width),
                            static_cast<std::int64_t>(rows),
                            {into, static_cast<std::size_t>(outSize)}, &rowsDecoded);
    if (!err.ok()) return err;
    out.produced = static_cast<std::uint64_t>(rowsDecoded) * stride;
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(out.produced, out.capacity));
    if (into != out.data && kept > 0) std::memcpy(out.data, into, kept);
    out.settle(kept);
    return Error();
  }

 private:
  // The block's coded bytes in one span: the input's one piece as it is
  // (the block decoder reads CCITT blocks whole), or the pieces joined.
  static Error whole(CodedInput& in, std::span<const std::uint8_t>* data,
                     std::vector<std::uint8_t>* joined) {
    std::span<const std::uint8_t> piece;
    if (Error err = in.next(&piece); !err.ok()) return err;
    *data = piece;
    for (;;) {
      if (Error err = in.next(&piece); !err.ok()) return err;
      if (piece.empty()) return Error();
      if (joined->empty()) joined->assign(data->begin(), data->end());
      joined->insert(joined->end(), piece.begin(), piece.end());
      *data = *joined;
    }
  }

  const CcittMode mode_;
  const BlockFormat format_;
};

template <CcittMode kMode>
std::unique_ptr<Decompressor> makeCcitt(const BlockFormat& format) {
  return std::unique_ptr<Decompressor>(new (std::nothrow) Ccitt(kMode, format));
}

std::unique_ptr<Decompressor> makeZstd(const BlockFormat&) { return makeZstdDecompressor(); }

std::unique_ptr<Decompressor> makeLzma(const BlockFormat&) { return makeLzmaDecompressor(); }

// A JPEG block is one JPEG datastream of the block's width and samples (one
// plane's sample when planar), its tables in JPEGTables when they are not in
// the block. The reader checks that the width fits.
std::unique_ptr<Decompressor> makeJpeg(const BlockFormat& format) {
  TiffJpegFormat jpeg;
  jpeg.tables.assign(format.tables.begin(), format.tables.end());
  jpeg.width = static_cast<std::uint32_t>(format.width);
  jpeg.components = format.components;
  return makeTiffJpegDecompressor(std::move(jpeg));
}

// The output bounds. An LZW code takes at least 9 bits and yields at most
// 4096 bytes; a Deflate stream expands at most about 1032 to 1; a PackBits
// pair yields at most 128 bytes; a zstd block of 4 bytes (an RLE block) at
// most 128 KiB; an LZMA2 chunk of at least 8 bytes at most 2 MiB. A JPEG
// datastream holds at most 65535 rows.
std::uint64_t lzwBound(std::uint64_t n, std::uint64_t) {
  return mulSaturating(n * 8 / 9 + 1, 4096);
}
std::uint64_t deflateBound(std::uint64_t n, std::uint64_t) {
  return addSaturating(mulSaturating(n, 1032), 1024);
}
std::uint64_t packBitsBound(std::uint64_t n, std::uint64_t) {
  return addSaturating(mulSaturating(n, 64), 128);
}
std::uint64_t zstdBound(std::uint64_t n, std::uint64_t) {
  return addSaturating(mulSaturating(n, 32768), 128 << 10);
}
std::uint64_t lzmaBound(std::uint64_t n, std::uint64_t) {
  return addSaturating(mulSaturating(n, 1 << 18), 2 << 20);
}
std::uint64_t jpegBound(std::uint64_t, std::uint64_t rowBytes) {
  return mulSaturating(rowBytes, 65535);
}

constexpr unsigned kBoth = kGrayReader | kCmykReader;

Compression row(std::uint32_t code, const char* name) {
  Compression r;
  r.code = code;
  r.name = name;
  return r;
}

Compression uncompressed(std::uint32_t code) {
  Compression r = row(code, "несжатые данные");
  r.readers = kBoth;
  r.uncompressed = true;
  return r;
}

Compression decoded(std::uint32_t code, const char* name, unsigned readers, bool predictor,
                    std::uint64_t (*bound)(std::uint64_t, std::uint64_t),
                    std::unique_ptr<Decompressor> (*make)(const BlockFormat&)) {
  Compression r = row(code, name);
  r.readers = readers;
  r.predictorCounts = predictor;
  r.mostOutput = bound;
  r.make = make;
  return r;
}

Compression ccitt(std::uint32_t code, const char* name,
                  std::unique_ptr<Decompressor> (*make)(const BlockFormat&)) {
  Compression r = decoded(code, name, kGrayReader, false, nullptr, make);
  r.wholeBlock = true;
  return r;
}

Compression jpeg() {
  Compression r = decoded(c::kJpeg, "JPEG", kCmykReader, false, jpegBound, makeJpeg);
  // 12-bit JPEG is not read.
  r.cmykBits = 8;
  return r;
}

const std::vector<Compression>& table() {
  static const std::vector<Compression> rows = {
      // What the CMYK reader decodes, in the order its refusal lists them.
      decoded(c::kLzw, "LZW", kBoth, true, lzwBound, makeOwn<decodeLzw>),
      decoded(c::kDeflate, "Deflate", kBoth, true, deflateBound, makeOwn<decodeDeflate>),
      decoded(c::kDeflateOld, "Deflate", kBoth, true, deflateBound, makeOwn<decodeDeflate>),
      decoded(c::kPackBits, "PackBits", kBoth, false, packBitsBound, makeOwn<decodePackBits>),
      decoded(c::kZstd, "ZSTD", kCmykReader, true, zstdBound, makeZstd),
      decoded(c::kLzma, "LZMA", kCmykReader, true, lzmaBound, makeLzma),
      jpeg(),
      uncompressed(c::kNone),
      uncompressed(c::kNoneZero),
      // Bilevel data: the gray reader's channel files only.
      row(c::kCcittRle, "CCITT RLE"),
      ccitt(c::kCcittGroup3, "CCITT Group 3", makeCcitt<CcittMode::kGroup3OneD>),
      ccitt(c::kCcittGroup4, "CCITT Group 4", makeCcitt<CcittMode::kGroup4>),
      // Known by name only, for the refusal line.
      row(c::kOldJpeg, "JPEG старого образца"),
      row(9, "JBIG (T.85)"),
      row(10, "JBIG (T.43)"),
      row(32766, "NeXT"),
      row(32771, "CCITT RLEW"),
      row(32809, "ThunderScan"),
      row(32895, "IT8 CT"),
      row(32896, "IT8 LW"),
      row(32897, "IT8 MP"),
      row(32898, "IT8 BL"),
      row(32908, "PixarFilm"),
      row(32909, "PixarLog"),
      row(32947, "Kodak DCS"),
      row(34661, "JBIG"),
      row(34676, "SGILog"),
      row(34677, "SGILog24"),
      row(34712, "JPEG 2000"),
      row(34887, "LERC"),
      row(34892, "JPEG (DNG)"),
      row(c::kWebp, "WebP"),
      row(50002, "JPEG XL"),
  };
  return rows;
}

}  // namespace

std::span<const Compression> compressions() { return table(); }

const Compression* findCompression(std::uint32_t code) {
  for (const Compression& r : table()) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

bool readsCompression(std::uint32_t code, Readers reader, std::uint32_t bits) {
  const Compression* r = findCompression(code);
  if (r == nullptr || (r->readers & reader) == 0) return false;
  return reader != kCmykReader || r->cmykBits == 0 || r->cmykBits == bits;
}

}  // namespace codecs
