// The CMYK reader: decodes the first image of a CMYK TIFF file straight into
// four plate planes, one byte per pixel in the plates' own convention (255 =
// no ink, 0 = full ink), the same values that ImageMagick's negated channel
// splits hold. Strips and tiles are decoded side by side on every core; the
// interleaved samples are separated as each strip or tile is decoded, so the
// image is never held interleaved as a whole.
//
// Accepted: PhotometricInterpretation Separated with four ink samples
// (InkSet CMYK or absent), followed by any number of declared extra samples
// (alpha, unspecified), which are skipped; 8 or 16 bits per sample, unsigned
// integers; contiguous or planar; strips or tiles; uncompressed, LZW,
// Deflate (8 and 32946) or PackBits, with or without horizontal
// differencing; either byte order. Everything else is refused, with what the
// file is, before any pixel memory is taken.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "base/byte_io.h"
#include "base/error.h"
#include "platform/pixel_buffer.h"

namespace tiffin {

// What a file is, when it is not a CMYK image this reader takes.
enum class NotCmyk {
  kNone,              // accepted
  kNotTiff,           // not a TIFF file at all
  kBigTiff,
  kGray,              // WhiteIsZero or BlackIsZero (also when not stated)
  kRgb,
  kPalette,
  kTransparencyMask,
  kYCbCr,
  kLab,               // CIELab, ICCLab, ITULab
  kOtherColorModel,   // detail: the PhotometricInterpretation value
  kInkSet,            // Separated, but its inks are not CMYK; detail: InkSet
  kInkCount,          // Separated with other than four ink samples; detail: the ink count
  kFloatSamples,      // SampleFormat 3
  kOtherSampleFormat, // signed or undefined samples; detail: SampleFormat
  kBitDepth,          // detail: bits per sample
  kMixedBitDepth,     // samples of different sizes
  kJpeg,              // Compression 6 or 7
  kOtherCompression,  // detail: the Compression value
};

struct CmykRefusal {
  NotCmyk what = NotCmyk::kNone;
  std::uint32_t detail = 0;
};

struct CmykImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  // The plate value of every pixel of each ink, indexed by Ink (C, M, Y, K):
  // width * height bytes each, row after row from the top, no gap between
  // rows. For 8-bit samples the value is 255 - sample; for 16-bit samples
  // see plateValue16.
  std::array<PixelBuffer, 4> planes;
};

// Called once the file is known to be a CMYK image of this size and before
// any pixel memory is taken or any pixel read; an error it returns ends the
// decoding with that error.
using CmykBeforePixels = std::function<Error(std::int64_t width, std::int64_t height)>;

// Decodes `source` into *image. Reads of `source` are never made from two
// threads at once. On failure returns an error, and when the file is not a
// CMYK image this reader takes, also sets *refusal (the error then only
// names the refusal in English). Decoding errors are the TIFF reader's
// ("tiff: invalid format: ...", "tiff: unsupported feature: ...", "EOF",
// "unexpected EOF", "lzw: ...", "zlib: ...", "flate: ...", a read error of
// the source); of several faulty strips or tiles, the first in file order
// is reported. `threads` = 0 uses every core.
Error decodeCmyk(ByteSource& source, const CmykBeforePixels& beforePixels, CmykImage* image,
                 CmykRefusal* refusal, unsigned threads = 0);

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

}  // namespace tiffin
