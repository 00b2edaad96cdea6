// CMYK JPEG files (.jpg, .jpeg, or any name) as a source of bands of rows
// for the plates: the width and height, then the next rows as four ink
// planes in plate values (255 = no ink), top to bottom, decoded with
// libjpeg-turbo (through the session of codecs/jpeg_session.h).
//
// The values are those ImageMagick 6 gives when it reads the file (the
// plates that platesep makes of the TIFF that ImageMagick writes from it,
// measured on files from ImageMagick, GraphicsMagick, Pillow, libvips and
// libjpeg): the accurate integer DCT, smooth upsampling, YCCK turned into
// CMYK, and every CMYK JPEG taken in Adobe's inverted convention, where a
// sample is 255 for no ink, with or without Adobe's APP14 marker. So a
// sample as decoded is the plate value itself.
//
// Memory: for a baseline (single-scan) file, a few rows of the image. A
// progressive or other multi-scan file is held whole by libjpeg while it
// decodes, as coefficients: 2 bytes a sample, 8 bytes a pixel for CMYK;
// JpegFileOptions::maxMemory caps that. Used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "bands/cmyk_bands.h"
#include "base/byte_io.h"
#include "base/error.h"
#include "sources/refusal.h"

namespace sources {

// What a JPEG file holds, told from its header: its components and the
// colour space libjpeg infers from its markers (JFIF, Adobe APP14).
enum class JpegColor {
  kCmyk,   // four components, no transform
  kYcck,   // four components, Adobe transform 2: CMYK to the plates
  kGray,   // one component
  kRgb,    // three components, YCbCr or RGB
  kOther,  // two components, or four of an unknown transform
};

struct JpegFileOptions {
  // The most memory libjpeg may take for one image, in bytes (0: no
  // limit). Above it, a multi-scan file is refused ("jpeg: image needs
  // more memory than the limit of N MiB") before the memory is taken.
  std::uint64_t maxMemory = 0;
};

class JpegFile {
 public:
  virtual ~JpegFile() = default;

  virtual std::int64_t width() const = 0;
  virtual std::int64_t height() const = 0;
  virtual JpegColor color() const = 0;
  virtual bool progressive() const = 0;

  // Decodes the next `rows` rows, or as many as remain, into the four
  // planes in the order C, M, Y, K: row r of this call, pixel x, goes to
  // planes[k][r * stride + x]. The last rows of the image are followed by a
  // check of the rest of the file up to its end marker. Errors: "jpeg: "
  // and libjpeg's text for damaged data (its warnings of corrupt data
  // among them, since the pixels would not be the file's), "unexpected EOF"
  // when the file ends early, a read error of the source unchanged. After
  // an error the file gives no more rows.
  virtual Error readRows(std::size_t rows, const std::array<std::uint8_t*, 4>& planes,
                         std::size_t stride) = 0;
};

// Reads the header of the JPEG file in `source`, which must outlive *file,
// whatever its colour model: (*file)->color() tells it. Only a CMYK (or
// YCCK) file gives rows; readRows of any other fails with "not a CMYK JPEG
// file". Errors: "jpeg: " and libjpeg's text ("jpeg: Not a JPEG file:
// starts with 0x.. 0x..", "jpeg: Unsupported JPEG data precision 12",
// ...), "unexpected EOF", a read error of the source unchanged. Only the
// header is read.
Error openJpegFile(ByteSource& source, const JpegFileOptions& options,
                   std::unique_ptr<JpegFile>* file);

// Opens the JPEG file in `source` as bands of plate values, `beforePixels`
// called with its size first. A file of another colour model fails with
// *refusal set (kGray, kRgb, kOtherJpegColor: refused as a TIFF file of
// that model is) and the error "not a CMYK JPEG file"; other errors as
// openJpegFile's, "out of memory" when a band cannot get its memory.
Error openJpegBands(ByteSource& source, const bands::BeforePixels& beforePixels,
                    const JpegFileOptions& options, std::unique_ptr<bands::CmykBandSource>* bands,
                    CmykRefusal* refusal);

}  // namespace sources
