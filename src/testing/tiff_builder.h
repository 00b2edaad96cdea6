// Test helpers for the TIFF reader: a ByteSource over memory, a builder for
// small, possibly malformed TIFF files, and reference encoders (LZW,
// PackBits) for the decompressors' inputs. Header-only; tests only.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/memory_io.h"
#include "tiffformat/tiff_format.h"

namespace testsupport {

// Builds a TIFF file: the 8-byte header, then the data blocks in the order
// added, then the first IFD with its entries in the order added (not sorted,
// so tests can break the order), then the values that do not fit an entry.
// With `bigTiff`, the same as a BigTIFF file: a 16-byte header, 64-bit
// counts and offsets, 20-byte entries, values of up to 8 bytes within them.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false, bool bigTiff = false)
      : big_(bigEndian), bigTiff_(bigTiff) {}

  // Appends a block of data and returns its offset in the file.
  std::uint32_t block(const Bytes& data) {
    const auto offset = static_cast<std::uint32_t>(headerSize() + blocks_.size());
    blocks_.insert(blocks_.end(), data.begin(), data.end());
    return offset;
  }

  TiffBuilder& tag(std::uint16_t tag, std::uint16_t type, std::vector<std::uint32_t> values) {
    return tag64(tag, type, std::vector<std::uint64_t>(values.begin(), values.end()));
  }
  // Values of 64 bits, for LONG8 and IFD8 entries.
  TiffBuilder& tag64(std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> values) {
    entries_.push_back({tag, type, values.size(), std::move(values), false, 0});
    return *this;
  }
  // One SHORT value, or a LONG when it does not fit a SHORT.
  TiffBuilder& tag(std::uint16_t tag, std::uint32_t value) {
    return this->tag(tag, value > 0xFFFF ? tiff::type::kLong : tiff::type::kShort, {value});
  }
  // An entry written as given: count and the raw value/offset field (the
  // first 4 bytes of it in a BigTIFF file, unless the value needs more).
  TiffBuilder& rawTag(std::uint16_t tag, std::uint16_t type, std::uint64_t count,
                      std::uint64_t valueOrOffset) {
    entries_.push_back({tag, type, count, {}, true, valueOrOffset});
    return *this;
  }
  // Adds a block per strip and the StripOffsets/StripByteCounts entries.
  TiffBuilder& strips(const std::vector<Bytes>& data,
                      std::uint16_t offsetsTag = tiff::tag::kStripOffsets,
                      std::uint16_t countsTag = tiff::tag::kStripByteCounts) {
    std::vector<std::uint32_t> offsets, counts;
    for (const Bytes& d : data) {
      offsets.push_back(block(d));
      counts.push_back(static_cast<std::uint32_t>(d.size()));
    }
    tag(offsetsTag, tiff::type::kLong, offsets);
    tag(countsTag, tiff::type::kLong, counts);
    return *this;
  }
  TiffBuilder& tiles(const std::vector<Bytes>& data) {
    return strips(data, tiff::tag::kTileOffsets, tiff::tag::kTileByteCounts);
  }

  // Offset the header points at; by default the IFD built here.
  TiffBuilder& ifdOffset(std::uint64_t offset) {
    forcedIfd_ = true;
    ifd_ = offset;
    return *this;
  }
  // Appends raw bytes after everything else (a second IFD, say).
  TiffBuilder& trailer(const Bytes& bytes) {
    trailer_ = bytes;
    return *this;
  }

  // The offset at which trailer bytes will start.
  std::uint32_t trailerOffset() const {
    const std::size_t field = bigTiff_ ? tiff::big::kValueFieldSize : tiff::kValueFieldSize;
    std::size_t extra = 0;
    for (const Entry& e : entries_) {
      const std::size_t size = valueSize(e);
      if (!e.raw && size > field) extra += size + (size & 1);
    }
    if (bigTiff_) {
      return static_cast<std::uint32_t>(tiff::big::kHeaderSize + blocks_.size() +
                                        (blocks_.size() & 1) + tiff::big::kEntryCountSize +
                                        tiff::big::kEntrySize * entries_.size() +
                                        tiff::big::kNextDirectorySize + extra);
    }
    return static_cast<std::uint32_t>(tiff::kHeaderSize + blocks_.size() + (blocks_.size() & 1) +
                                      tiff::kEntryCountSize + tiff::kEntrySize * entries_.size() +
                                      tiff::kNextDirectorySize + extra);
  }

  Bytes build() const {
    if (bigTiff_) return buildBig();
    Bytes out;
    const std::uint8_t mark = big_ ? tiff::kBigEndianMark : tiff::kLittleEndianMark;
    out = {mark, mark};
    put16(out, tiff::kVersion);
    const std::size_t ifdAt = tiff::kHeaderSize + blocks_.size() + (blocks_.size() & 1);
    put32(out, forcedIfd_ ? static_cast<std::uint32_t>(ifd_) : static_cast<std::uint32_t>(ifdAt));
    out.insert(out.end(), blocks_.begin(), blocks_.end());
    if (blocks_.size() & 1) out.push_back(0);

    Bytes values;
    const std::size_t valuesAt = ifdAt + tiff::kEntryCountSize +
                                 tiff::kEntrySize * entries_.size() + tiff::kNextDirectorySize;
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    for (const Entry& e : entries_) {
      put16(out, e.tag);
      put16(out, e.type);
      put32(out, static_cast<std::uint32_t>(e.count));
      if (e.raw) {
        put32(out, static_cast<std::uint32_t>(e.rawValue));
        continue;
      }
      Bytes v = valueBytes(e);
      if (v.size() <= tiff::kValueFieldSize) {
        v.resize(tiff::kValueFieldSize, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        put32(out, static_cast<std::uint32_t>(valuesAt + values.size()));
        values.insert(values.end(), v.begin(), v.end());
        if (values.size() & 1) values.push_back(0);
      }
    }
    put32(out, 0);  // no next IFD
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), trailer_.begin(), trailer_.end());
    return out;
  }

  void put16(Bytes& b, std::uint16_t v) const {
    if (big_) {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    } else {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  void put32(Bytes& b, std::uint32_t v) const {
    if (big_) {
      put16(b, static_cast<std::uint16_t>(v >> 16));
      put16(b, static_cast<std::uint16_t>(v));
    } else {
      put16(b, static_cast<std::uint16_t>(v));
      put16(b, static_cast<std::uint16_t>(v >> 16));
    }
  }
  void put64(Bytes& b, std::uint64_t v) const {
    if (big_) {
      put32(b, static_cast<std::uint32_t>(v >> 32));
      put32(b, static_cast<std::uint32_t>(v));
    } else {
      put32(b, static_cast<std::uint32_t>(v));
      put32(b, static_cast<std::uint32_t>(v >> 32));
    }
  }

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint64_t count;
    std::vector<std::uint64_t> values;
    bool raw;
    std::uint64_t rawValue;
  };

  std::size_t headerSize() const { return bigTiff_ ? tiff::big::kHeaderSize : tiff::kHeaderSize; }

  Bytes buildBig() const {
    namespace big = tiff::big;
    const std::uint8_t mark = big_ ? tiff::kBigEndianMark : tiff::kLittleEndianMark;
    Bytes out = {mark, mark};
    put16(out, big::kVersion);
    put16(out, big::kOffsetSize);
    put16(out, 0);
    const std::size_t ifdAt = big::kHeaderSize + blocks_.size() + (blocks_.size() & 1);
    put64(out, forcedIfd_ ? ifd_ : ifdAt);
    out.insert(out.end(), blocks_.begin(), blocks_.end());
    if (blocks_.size() & 1) out.push_back(0);

    Bytes values;
    const std::size_t valuesAt =
        ifdAt + big::kEntryCountSize + big::kEntrySize * entries_.size() + big::kNextDirectorySize;
    put64(out, entries_.size());
    for (const Entry& e : entries_) {
      put16(out, e.tag);
      put16(out, e.type);
      put64(out, e.count);
      if (e.raw) {
        put64(out, e.rawValue);
        continue;
      }
      Bytes v = valueBytes(e);
      if (v.size() <= big::kValueFieldSize) {
        v.resize(big::kValueFieldSize, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        put64(out, valuesAt + values.size());
        values.insert(values.end(), v.begin(), v.end());
        if (values.size() & 1) values.push_back(0);
      }
    }
    put64(out, 0);  // no next IFD
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), trailer_.begin(), trailer_.end());
    return out;
  }
  // An entry's values as the file holds them. A RATIONAL is x / 1; in a
  // classic file the 8-byte integer types get the same 8 bytes, since tests
  // there only need their size.
  Bytes valueBytes(const Entry& e) const {
    Bytes v;
    for (std::uint64_t x : e.values) {
      switch (tiff::fieldTypeSize(e.type)) {
        case 1:
          v.push_back(static_cast<std::uint8_t>(x));
          break;
        case 2:
          put16(v, static_cast<std::uint16_t>(x));
          break;
        case 8:
          if (bigTiff_ && (e.type == tiff::type::kLong8 || e.type == tiff::type::kSLong8 ||
                           e.type == tiff::type::kIfd8)) {
            put64(v, x);
          } else {
            put32(v, static_cast<std::uint32_t>(x));
            put32(v, 1);
          }
          break;
        default:
          put32(v, static_cast<std::uint32_t>(x));
      }
    }
    return v;
  }
  // The bytes an entry's values take; an unknown type as 4 bytes a value.
  static std::size_t valueSize(const Entry& e) {
    const std::uint32_t size = tiff::fieldTypeSize(e.type);
    return (size != 0 ? size : 4) * e.values.size();
  }

  bool big_;
  bool bigTiff_;
  Bytes blocks_;
  std::vector<Entry> entries_;
  bool forcedIfd_ = false;
  std::uint64_t ifd_ = 0;
  Bytes trailer_;
};

// A CMYK TIFF as other programs' tests start from: 8-bit samples,
// contiguous, uncompressed, one strip, `pixels` holding C, M, Y, K for each
// pixel in turn.
inline Bytes uncompressedCmykTiff(std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
  namespace tag = tiff::tag;
  TiffBuilder b;
  const std::uint32_t strip = b.block(pixels);
  b.tag(tag::kImageWidth, width);
  b.tag(tag::kImageLength, height);
  b.tag(tag::kBitsPerSample, tiff::type::kShort, {8, 8, 8, 8});
  b.tag(tag::kCompression, tiff::compression::kNone);
  b.tag(tag::kPhotometricInterpretation, tiff::photometric::kSeparated);
  b.tag(tag::kStripOffsets, tiff::type::kLong, {strip});
  b.tag(tag::kSamplesPerPixel, 4);
  b.tag(tag::kRowsPerStrip, height);
  b.tag(tag::kStripByteCounts, tiff::type::kLong, {static_cast<std::uint32_t>(pixels.size())});
  b.tag(tag::kPlanarConfiguration, tiff::planar::kContiguous);
  return b.build();
}

// CMYK pixels that look like a scan: smooth shapes in each ink, with a
// little noise, so that both lossless and lossy coders meet what they meet
// in print work.
inline Bytes scanLikeCmyk(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
  Bytes out(std::size_t{width} * height * 4);
  std::uint32_t state = seed;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 29) - 4;
      const int c = static_cast<int>((x * 255) / (width > 1 ? width - 1 : 1));
      const int m = static_cast<int>((y * 255) / (height > 1 ? height - 1 : 1));
      const int dx = static_cast<int>(x) - static_cast<int>(width / 2);
      const int dy = static_cast<int>(y) - static_cast<int>(height / 2);
      const int yellow = dx * dx + dy * dy < static_cast<int>(width * height / 8) ? 230 : 20;
      const int k = (x / 8 + y / 8) % 5 == 0 ? 200 : 0;
      for (int v : {c, m, yellow, k})
        out[i++] = static_cast<std::uint8_t>(std::clamp(v + noise, 0, 255));
    }
  }
  return out;
}

// Reference TIFF LZW encoder: 9- to 12-bit codes, MSB first, a Clear code
// first and whenever the table fills up, EndOfInformation last. The encoder
// widens its codes once its table reaches 512, 1024 or 2048 entries; the
// decoder, one entry behind, widens at 511, 1023 and 2047 ("early change").
// `withEnd` = false leaves out EndOfInformation.
inline Bytes encodeLzw(std::span<const std::uint8_t> in, bool withEnd = true) {
  Bytes out;
  std::uint64_t acc = 0;
  int accBits = 0;
  int width = 9;
  auto emit = [&](std::uint32_t code) {
    acc = (acc << width) | code;
    accBits += width;
    while (accBits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (accBits - 8)));
      accBits -= 8;
    }
  };
  // Dictionary as (prefix code, byte) -> code in a flat table.
  std::vector<std::int32_t> dict(4096 * 256, -1);
  std::uint32_t next = 258;
  emit(256);
  std::int64_t w = -1;
  for (std::uint8_t c : in) {
    if (w < 0) {
      w = c;
      continue;
    }
    const std::int32_t found = dict[static_cast<std::size_t>(w) * 256 + c];
    if (found >= 0) {
      w = found;
      continue;
    }
    emit(static_cast<std::uint32_t>(w));
    dict[static_cast<std::size_t>(w) * 256 + c] = static_cast<std::int32_t>(next);
    ++next;
    if (next == (1u << width) && width < 12) ++width;
    if (next == 4094) {
      emit(256);
      std::fill(dict.begin(), dict.end(), -1);
      next = 258;
      width = 9;
    }
    w = c;
  }
  if (w >= 0) {
    emit(static_cast<std::uint32_t>(w));
    ++next;
    if (next == (1u << width) && width < 12) ++width;
  }
  if (withEnd) emit(257);
  if (accBits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - accBits)));
  return out;
}

// PackBits: literal runs only, up to 128 bytes each.
inline Bytes encodePackBits(std::span<const std::uint8_t> in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); i += 128) {
    const std::size_t n = std::min<std::size_t>(128, in.size() - i);
    out.push_back(static_cast<std::uint8_t>(n - 1));
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
               in.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  return out;
}

// A zlib stream of `in` as zlib's compress2 writes it at `level`, or with
// another of zlib's strategies (Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, ...).
inline Bytes encodeDeflate(std::span<const std::uint8_t> in, int level = 6,
                           int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zlib stream of `runs` * 258 + 1 zero bytes, at two bits per 258 bytes
// (zlib's own encoder needs eight times that, and seconds for a gigabyte):
// one dynamic block whose literal/length code gives the length 258 one
// bit, and the literal 0 and end of block two; a single distance code
// (distance 1) of one bit. A literal 0, then `runs` matches of 258.
inline Bytes zeroDeflateStream(std::uint64_t runs) {
  Bytes out = {0x78, 0x01};
  std::uint64_t acc = 0;
  unsigned bits = 0;
  const auto put = [&](std::uint32_t value, unsigned n) {  // least significant bit first
    acc |= std::uint64_t{value} << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  // A Huffman code goes out most significant bit first.
  const auto code = [&](std::uint32_t c, unsigned n) {
    for (unsigned i = n; i-- > 0;) put(c >> i & 1, 1);
  };
  put(1, 1);   // final block
  put(2, 2);   // dynamic codes
  put(29, 5);  // 286 literal/length codes
  put(0, 5);   // 1 distance code
  put(14, 4);  // 18 code length codes, in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  const unsigned codeLengthLengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (unsigned len : codeLengthLengths) put(len, 3);
  // Code length codes: 18 -> 0, 1 -> 10, 2 -> 11.
  const auto length = [&](unsigned l) { code(l == 1 ? 2 : 3, 2); };
  const auto zeros = [&](unsigned n) {  // 11 to 138 zero lengths
    code(0, 1);
    put(n - 11, 7);
  };
  length(2);   // literal 0
  zeros(138);  // 1..138
  zeros(117);  // 139..255
  length(2);   // 256, end of block
  zeros(28);   // 257..284
  length(1);   // 285, length 258
  length(1);   // distance code 0
  // Literal/length codes: 285 -> 0, 0 -> 10, 256 -> 11; distance 0 -> 0.
  code(2, 2);
  for (std::uint64_t i = 0; i < runs; ++i) put(0, 2);
  code(3, 2);
  if (bits > 0) put(0, 8 - bits);
  // Adler-32 of n zeros: a stays 1, b adds it n times.
  const std::uint64_t n = runs * 258 + 1;
  const auto adler = static_cast<std::uint32_t>((n % 65521) << 16 | 1);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

// `raw` in the TIFF compression `code` (LZW, either Deflate code, or
// PackBits as literal runs); any other code leaves it as it is.
inline Bytes encodeFor(std::uint32_t code, std::span<const std::uint8_t> raw) {
  switch (code) {
    case tiff::compression::kLzw:
      return encodeLzw(raw);
    case tiff::compression::kDeflate:
    case tiff::compression::kDeflateOld:
      return encodeDeflate(raw);
    case tiff::compression::kPackBits:
      return encodePackBits(raw);
    default:
      return Bytes(raw.begin(), raw.end());
  }
}

}  // namespace testsupport
