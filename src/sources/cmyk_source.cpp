#include "sources/cmyk_source.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "codecs/jpeg_file.h"
#include "sources/file_kind.h"
#include "sources/psd_source.h"

namespace sources {
namespace {

using tiffin::NotCmyk;

// A band of a JPEG file holds about this many bytes of plate values. libjpeg
// decodes on one thread, so a band needs only be large enough for the
// writing of one band to overlap the decoding of the next.
constexpr std::uint64_t kJpegBandBytes = std::uint64_t{4} << 20;

// The bands of a JPEG file: rows as libjpeg decodes them, already in plate
// values.
class JpegBands final : public tiffin::CmykBandSource {
 public:
  explicit JpegBands(std::unique_ptr<codecs::JpegFile> file) : file_(std::move(file)) {
    const auto rowBytes = static_cast<std::uint64_t>(file_->width()) * 4;
    bandRows_ = static_cast<std::int64_t>(std::clamp<std::uint64_t>(
        kJpegBandBytes / rowBytes, 1, static_cast<std::uint64_t>(file_->height())));
  }
  std::int64_t width() const override { return file_->width(); }
  std::int64_t height() const override { return file_->height(); }
  std::int64_t bandRows() const override { return bandRows_; }
  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    try {
      return file_->readRows(static_cast<std::size_t>(rows), inks,
                             static_cast<std::size_t>(file_->width()));
    } catch (const std::bad_alloc&) {
      return Error::failure("out of memory");
    }
  }

 private:
  std::unique_ptr<codecs::JpegFile> file_;
  std::int64_t bandRows_ = 1;
};

// What a file of another format is, for its refusal.
NotCmyk refusalOf(FileKind kind) {
  switch (kind) {
    case FileKind::kPng:
      return NotCmyk::kPngFile;
    case FileKind::kPdf:
      return NotCmyk::kPdfFile;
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

// A JPEG file of another colour model, refused as a TIFF file of that
// model is.
NotCmyk refusalOf(codecs::JpegColor color) {
  switch (color) {
    case codecs::JpegColor::kGray:
      return NotCmyk::kGray;
    case codecs::JpegColor::kRgb:
      return NotCmyk::kRgb;
    default:
      return NotCmyk::kOtherJpegColor;
  }
}

Error openJpeg(ByteSource& source, const tiffin::CmykBeforePixels& beforePixels,
               const CmykSourceOptions& options, std::unique_ptr<tiffin::CmykBandSource>* bands,
               tiffin::CmykRefusal* refusal) {
  codecs::JpegFileOptions jpegOptions;
  jpegOptions.maxMemory = options.maxJpegMemory;
  std::unique_ptr<codecs::JpegFile> file;
  codecs::JpegColor color = codecs::JpegColor::kOther;
  const Error err = codecs::openJpegFile(source, jpegOptions, &file, &color);
  if (!err.ok()) {
    if (file == nullptr && color != codecs::JpegColor::kCmyk && color != codecs::JpegColor::kYcck &&
        err.message() == "not a CMYK JPEG file") {
      refusal->what = refusalOf(color);
    }
    return err;
  }
  if (beforePixels) {
    if (Error sizeErr = beforePixels(file->width(), file->height()); !sizeErr.ok()) return sizeErr;
  }
  *bands = std::make_unique<JpegBands>(std::move(file));
  return Error();
}

}  // namespace

Error openCmykSource(ByteSource& source, const tiffin::CmykBeforePixels& beforePixels,
                     const CmykSourceOptions& options,
                     std::unique_ptr<tiffin::CmykBandSource>* bands, tiffin::CmykRefusal* refusal) {
  *refusal = tiffin::CmykRefusal{};
  FileKind kind = FileKind::kUnknown;
  if (Error err = kindOfSource(source, &kind); !err.ok()) return err;
  switch (kind) {
    case FileKind::kTiff:
    case FileKind::kBigTiff:
      return tiffin::openCmykBands(source, beforePixels, bands, refusal, options.threads);
    case FileKind::kJpeg:
      try {
        return openJpeg(source, beforePixels, options, bands, refusal);
      } catch (const std::bad_alloc&) {
        return Error::failure("out of memory");
      }
    case FileKind::kPsd:
      return openPsdBands(source, beforePixels, bands, refusal, options.threads);
    default:
      refusal->what = refusalOf(kind);
      return Error::failure("not a CMYK image file");
  }
}

}  // namespace sources
