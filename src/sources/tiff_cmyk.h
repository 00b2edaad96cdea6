// The CMYK reader: decodes the first image of a CMYK TIFF or BigTIFF file,
// a band of rows at a time, into four ink planes, one byte per pixel in the
// plates' own convention (255 = no ink, 0 = full ink), the same values that
// ImageMagick's negated channel splits hold. The strips or tiles of a band
// are decoded side by side on every core; the interleaved samples are
// separated as each strip or tile is decoded, so the image is never held
// interleaved as a whole, and a band source never holds more than a band or
// two.
//
// Accepted: PhotometricInterpretation Separated with four ink samples
// (InkSet CMYK or absent), followed by up to kMaxExtraSamples declared extra
// samples; 8 or 16 bits per sample, unsigned integers; contiguous or planar;
// strips or tiles; uncompressed, LZW, Deflate (8 and 32946), PackBits, ZSTD
// or LZMA, with or without horizontal differencing, or JPEG (7, 8-bit
// samples, the tables in JPEGTables or in each block); bits stored either
// way round (FillOrder); either byte order. An associated (premultiplied)
// alpha is divided out of the inks as ImageMagick does when it reads the
// file; every other extra sample is skipped. Everything else is refused, with what the
// file is, before any pixel memory is taken. Telling a TIFF file from other
// formats is for the layer above (sources/file_kind.h): here a file that is
// not TIFF fails as the directory reader says.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "bands/cmyk_bands.h"
#include "base/byte_io.h"
#include "base/error.h"
#include "platform/pixel_buffer.h"
#include "sources/refusal.h"

namespace sources {

// The most extra samples a file may declare after its four inks. CMYK files
// carry an alpha and a few spot channels at most (Photoshop keeps up to 56
// channels in all); a header that claims thousands only makes a decoder
// handle rows of megabytes for nothing the plates use.
inline constexpr std::uint32_t kMaxExtraSamples = 60;

struct CmykImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  // The plate value of every pixel of each ink, indexed by Ink (C, M, Y, K):
  // width * height bytes each, row after row from the top, no gap between
  // rows. For 8-bit samples the value is 255 - sample; for 16-bit samples
  // see plateValue16; with an associated alpha, see plateValuePremultiplied8
  // and plateValuePremultiplied16.
  std::array<PixelBuffer, 4> planes;
};

// Decodes `source` into *image, band after band as openTiffCmykBands reads
// them. On failure returns an error, and when the file is not a CMYK image
// this reader takes, also sets *refusal (the error then only names the
// refusal in English). Decoding errors are the TIFF reader's ("tiff:
// invalid format: ...", "tiff: unsupported feature: ...", "EOF", "unexpected
// EOF", "lzw: ...", "zlib: ...", "flate: ...", "zstd: ...", "lzma: ...",
// "jpeg: ...", a read error of the source);
// of several faulty strips or tiles, the first in reading order is
// reported. `threads` = 0 uses every core.
Error decodeCmyk(ByteSource& source, const bands::BeforePixels& beforePixels, CmykImage* image,
                 CmykRefusal* refusal, unsigned threads = 0);

// Reads the directory of `source` and checks it as decodeCmyk does (with
// the same refusals and errors, and `beforePixels`), then hands back the
// image as a band source: each band decoded when it is asked for, the
// strips or tiles of a band side by side on `threads` threads (0: every
// core), a compressed block taller than a band a band at a time. Memory
// depends on the width and the file's strip or tile size, never on the
// height. `source` must outlive *bands, and take reads from several threads
// at once (the platform's files do). Of
// several faulty blocks the first in reading order is reported: bands from
// the top; within a band a planar file's planes in ink order, each from
// top to bottom and left to right. A band holds about `bandBytes` of
// decoded samples (0: 8 MiB), or whole rows of blocks where they are
// shorter.
Error openTiffCmykBands(ByteSource& source, const bands::BeforePixels& beforePixels,
                        std::unique_ptr<bands::CmykBandSource>* bands, CmykRefusal* refusal,
                        unsigned threads = 0, std::uint64_t bandBytes = 0);

// The plate value of a 16-bit sample v: the 8-bit value ImageMagick writes
// when it negates that channel and stores it at depth 8. ImageMagick (6,
// Q16) negates at 16 bits, 65535 - v exactly, and reduces a 16-bit value q
// to 8 bits by truncation, floor(q / 257); so floor((65535 - v) / 257),
// which is 255 - ceil(v / 257). Checked against its output for all 65536
// values. Reducing first and negating after (an image converted to 8 bits,
// then split) gives 255 - floor(v / 257) instead: one level more wherever v
// is not a multiple of 257.
inline std::uint8_t plateValue16(std::uint16_t v) {
  return static_cast<std::uint8_t>((65535u - v) / 257u);
}

// A premultiplied 16-bit ink value `v` with its alpha `a` (both on the
// 0..65535 scale), divided by the alpha as ImageMagick (6, Q16) does when it
// reads a file whose extra sample is an associated alpha: v / (a / 65535)
// in double precision, with its own steps (the reciprocal of a / 65535
// first, 10^12 for an alpha of 0), clamped to 0..65535 and rounded half up.
// So an ink at alpha 0 reads as full ink, and an ink above its alpha as
// 65535. Checked against its output for every 8-bit pair and a million
// 16-bit pairs.
inline std::uint16_t unpremultiply(std::uint16_t v, std::uint16_t a) {
  const double scaled = (1.0 / 65535.0) * a;
  const double gamma = scaled >= 1e-12 ? 1.0 / scaled : 1e12;
  const double x = gamma * v;
  if (x <= 0) return 0;
  if (x >= 65535) return 65535;
  return static_cast<std::uint16_t>(x + 0.5);
}

// The plate value of a premultiplied 8-bit ink `v` with alpha `a`.
// ImageMagick reads both onto its 16-bit scale (times 257), divides, negates
// at 16 bits and writes the 8-bit channel file rounding to nearest, as
// (q + 128 - (q + 128) / 256) / 256.
inline std::uint8_t plateValuePremultiplied8(std::uint8_t v, std::uint8_t a) {
  const unsigned q = 65535u - unpremultiply(static_cast<std::uint16_t>(v * 257u),
                                            static_cast<std::uint16_t>(a * 257u));
  return static_cast<std::uint8_t>((q + 128 - ((q + 128) >> 8)) >> 8);
}

// The plate value of a premultiplied 16-bit ink `v` with alpha `a`: the
// divided value reduced to 8 bits as plateValue16 reduces a sample.
inline std::uint8_t plateValuePremultiplied16(std::uint16_t v, std::uint16_t a) {
  return plateValue16(unpremultiply(v, a));
}

}  // namespace sources
