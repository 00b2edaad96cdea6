#include "sources/cmyk_source.h"

#include "sources/file_kind.h"
#include "sources/jpeg_source.h"
#include "sources/tiff_cmyk.h"

namespace sources {
namespace {

// The files of other formats, told by their first bytes, and their
// refusals; any other file is neither TIFF nor JPEG.
struct OtherFormat {
  FileKind kind;
  NotCmyk refusal;
};
constexpr OtherFormat kOtherFormats[] = {
    {FileKind::kPng, NotCmyk::kPngFile}, {FileKind::kPdf, NotCmyk::kPdfFile},
    {FileKind::kPsd, NotCmyk::kPsdFile}, {FileKind::kGif, NotCmyk::kGifFile},
    {FileKind::kBmp, NotCmyk::kBmpFile}, {FileKind::kWebp, NotCmyk::kWebpFile},
};

NotCmyk refusalOf(FileKind kind) {
  for (const OtherFormat& f : kOtherFormats) {
    if (f.kind == kind) return f.refusal;
  }
  return NotCmyk::kNotTiff;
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
