/*
 * Chooses a reader by the file's kind and hands back its plate values as a band source. TIFF and
 * JPEG sources are opened first and then wrapped with facts read from the same file, while a
 * Photoshop source is returned as its reader made it. Any other kind ends in a refusal.
 */
#include "sources/cmyk_source.h"

#include <memory>
#include <new>
#include <utility>
#include "sources/file_kind.h"

#include "sources/image_facts.h"
#include "sources/jpeg_source.h"
#include "sources/psd_source.h"
#include "sources/tiff_cmyk.h"

namespace sources {
namespace {

// A band source with the facts read from its file beside the pixels.
class WithFacts final : public bands::CmykBandSource {
 public:
  // Takes ownership of the opened source. Size and band calls pass straight through to it; facts()
  // alone is answered from the stored copy.
  WithFacts(std::unique_ptr<bands::CmykBandSource> inner, bands::ImageFacts facts)
      : inner_(std::move(inner)), facts_(std::move(facts)) {}
  std::int64_t width() const override { return inner_->width(); }
  std::int64_t height() const override { return inner_->height(); }
  std::int64_t bandRows() const override { return inner_->bandRows(); }
  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    return inner_->readBand(rows, inks);
  }
  bands::ImageFacts facts() const override { return facts_; }

 private:
  std::unique_ptr<bands::CmykBandSource> inner_;
  bands::ImageFacts facts_;
};

// Gives an opened source its file's facts.
Error withFacts(Error opened, bands::ImageFacts (*read)(ByteSource&), ByteSource& source,
                std::unique_ptr<bands::CmykBandSource>* bands) {
  // A failed open is passed on unchanged, so facts are read just for files that opened.
  if (!opened.ok() || *bands == nullptr) return opened;
  try {
    *bands = std::make_unique<WithFacts>(std::move(*bands), read(source));
  } catch (const std::bad_alloc&) {
    return Error::outOfMemory();
  }
  return Error();
}

// The files of other formats, told by their first bytes, and their
// refusals; any other file is none of TIFF, JPEG and Photoshop.
struct OtherFormat {
  FileKind kind;
  NotCmyk refusal;
};
constexpr OtherFormat kOtherFormats[] = {
    {FileKind::kPng, NotCmyk::kPngFile},   {FileKind::kPdf, NotCmyk::kPdfFile},
    {FileKind::kGif, NotCmyk::kGifFile},   {FileKind::kBmp, NotCmyk::kBmpFile},
    {FileKind::kWebp, NotCmyk::kWebpFile},
};

// A kind without an entry in the table, the unknown one included, is refused as kNotTiff.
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
  // A read error returns with *refusal still cleared, which tells it apart from a refused format.
  if (Error err = kindOfSource(source, &kind); !err.ok()) return err;
  switch (kind) {
    case FileKind::kTiff:
    case FileKind::kBigTiff:
      // The open call is an argument, so it has finished before withFacts looks at *bands.
      return withFacts(openTiffCmykBands(source, beforePixels, bands, refusal, options.threads),
                       tiffFacts, source, bands);
    case FileKind::kJpeg: {
      // The memory limit applies to this branch alone, and the thread count is not used by it.
      JpegFileOptions jpegOptions;
      jpegOptions.maxMemory = options.maxJpegMemory;
      return withFacts(openJpegBands(source, beforePixels, jpegOptions, bands, refusal), jpegFacts,
                       source, bands);
    }
    case FileKind::kPsd:
      return openPsdBands(source, beforePixels, bands, refusal, options.threads);
    default:
      refusal->what = refusalOf(kind);
      return Error::failure("not a CMYK image file");
  }
}

}  // namespace sources
