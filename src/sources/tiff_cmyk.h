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
// file (sources/cmyk_rows.h); every other extra sample is skipped.
// Everything else is refused, with what the file is, before any pixel
// memory is taken (sources/cmyk_classify.h). Telling a TIFF file from other
// formats is for the layer above (sources/file_kind.h): here a file that is
// not TIFF fails as the directory reader says.
#pragma once

#include <cstdint>
#include <memory>

#include "bands/cmyk_bands.h"
#include "base/byte_io.h"
#include "base/error.h"
#include "sources/refusal.h"

namespace sources {

// Reads the directory of `source` and checks it: a file that is not a CMYK
// image this reader takes fails with *refusal set (see classifyCmyk; the
// error then only names the refusal in English), a file of that size calls
// `beforePixels` before any pixel memory is taken. Then hands back the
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
// shorter. Errors are the TIFF reader's ("tiff: invalid format: ...",
// "tiff: unsupported feature: ...", "EOF", "unexpected EOF", "lzw: ...",
// "zlib: ...", "flate: ...", "zstd: ...", "lzma: ...", "jpeg: ...", "out of
// memory", a read error of the source).
Error openTiffCmykBands(ByteSource& source, const bands::BeforePixels& beforePixels,
                        std::unique_ptr<bands::CmykBandSource>* bands, CmykRefusal* refusal,
                        unsigned threads = 0, std::uint64_t bandBytes = 0);

}  // namespace sources
