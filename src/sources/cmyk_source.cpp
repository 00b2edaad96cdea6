#include "sources/cmyk_source.h"

#include "sources/file_kind.h"
#include "sources/jpeg_source.h"
#include "sources/tiff_cmyk.h"

namespace sources {
namespace {

// What a file of another format is, for its refusal.
NotCmyk refusalOf(FileKind kind) {
  switch (kind) {
    case FileKind::kPng:
      return NotCmyk::kPngFile;
    case FileKind::kPdf:
      return NotCmyk::kPdfFile;
    case FileKind::kPsd:
      return NotCmyk::kPsdFile;
    case FileKind::kGif:
      return NotCmyk::kGifFile;
    case FileKind::kBmp:
      return NotCmyk::kBmpFile;
    case FileKind::kWebp:
      return NotCmyk::kWebpFile;
    default:
      return NotCmyk::kNotTiff;
  }
}

}  // namespace

Error openCmykSource(ByteSource& source, const bands::BeforePixels& beforePixels,
                     const CmykSourceOptions& options,
                     std::unique_ptr<bands::CmykBandSource>* bands, CmykRefusal* refusal) {
  *refusal = CmykRefusal{};
  FileKind kind = FileKind::kUnknown;
  if (Error err = kindOfSource(source, &kind); !err.ok()) return err;
  switch (kind) {
    case FileKind::kTiff:
    case FileKind::kBigTiff:
      return openTiffCmykBands(source, beforePixels, bands, refusal, options.threads);
    case FileKind::kJpeg: {
      JpegFileOptions jpegOptions;
      jpegOptions.maxMemory = options.maxJpegMemory;
      return openJpegBands(source, beforePixels, jpegOptions, bands, refusal);
    }
    default:
      refusal->what = refusalOf(kind);
      return Error::failure("not a CMYK image file");
  }
}

}  // namespace sources
