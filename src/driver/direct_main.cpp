// platesep-direct: the same seven plates as platesep, read straight from a
// CMYK TIFF file instead of from channel files that ImageMagick splits off.
// It runs no magick and writes no channel files; for any other input format
// the operator uses platesep.
//
// The run driver: command line, reading the CMYK image, the plate writing
// that platesep shares, and the closing banner. Every failure ends the
// process here, with one fatal line and status 1.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/gray_view.h"
#include "base/quote.h"
#include "driver/program_entry.h"
#include "driver/run.h"
#include "plates/plate_writing.h"
#include "platform/platform.h"
#include "runtime/log.h"
#include "tiffin/cmyk_reader.h"
#include "tiffout/tiff_writer.h"

namespace {

// What the file is, in the words of a pre-press operator, for a file that is
// not a CMYK TIFF this program reads.
std::string describe(const tiffin::CmykRefusal& refusal) {
  const std::string detail = std::to_string(refusal.detail);
  switch (refusal.what) {
    case tiffin::NotCmyk::kNotTiff:
      return "это не TIFF";
    case tiffin::NotCmyk::kBigTiff:
      return "это BigTIFF";
    case tiffin::NotCmyk::kGray:
      return "это изображение в градациях серого, а не CMYK";
    case tiffin::NotCmyk::kRgb:
      return "это изображение RGB, а не CMYK";
    case tiffin::NotCmyk::kPalette:
      return "это изображение с палитрой, а не CMYK";
    case tiffin::NotCmyk::kTransparencyMask:
      return "это маска прозрачности, а не CMYK";
    case tiffin::NotCmyk::kYCbCr:
      return "это изображение YCbCr, а не CMYK";
    case tiffin::NotCmyk::kLab:
      return "это изображение Lab, а не CMYK";
    case tiffin::NotCmyk::kOtherColorModel:
      return "это изображение в цветовой модели с кодом " + detail + ", а не CMYK";
    case tiffin::NotCmyk::kInkSet:
      return "это многокрасочный TIFF (набор красок не CMYK)";
    case tiffin::NotCmyk::kInkCount:
      return "это многокрасочный TIFF (красок: " + detail + ", а не 4)";
    case tiffin::NotCmyk::kFloatSamples:
      return "это CMYK TIFF с отсчётами в формате с плавающей точкой";
    case tiffin::NotCmyk::kOtherSampleFormat:
      return "это CMYK TIFF с отсчётами в формате с кодом " + detail;
    case tiffin::NotCmyk::kBitDepth:
      return "это CMYK TIFF с глубиной " + detail + " бит на канал";
    case tiffin::NotCmyk::kMixedBitDepth:
      return "это CMYK TIFF с разной глубиной у каналов";
    case tiffin::NotCmyk::kJpeg:
      return "это CMYK TIFF со сжатием JPEG";
    case tiffin::NotCmyk::kOtherCompression:
      return "это CMYK TIFF с неподдерживаемым сжатием (код " + detail + ")";
    case tiffin::NotCmyk::kNone:
      break;
  }
  return "это не CMYK TIFF";
}

// Reads the CMYK image at `path` into four plate planes. A file that cannot
// be used is refused before any plate file is touched; the error is then the
// whole line that ends the run.
Error readCmykImage(const std::string& path, tiffin::CmykImage* image) {
  std::unique_ptr<platform::ReadableFile> file;
  if (Error err = platform::openForReading(path, &file); !err.ok()) {
    return Error::failure("Не удалось открыть файл " + quote(path) + ": " + err.message());
  }
  // The plate format's 16-bit size fields are checked from the header,
  // before a single pixel is decoded or any memory taken for the planes.
  const tiffin::CmykBeforePixels checkSize = [](std::int64_t width, std::int64_t height) {
    return checkPlateSize(width, height);
  };
  tiffin::CmykRefusal refusal;
  const Error err = tiffin::decodeCmyk(*file, checkSize, image, &refusal);
  // A failure to close a file only read from loses nothing.
  file->close();
  if (refusal.what != tiffin::NotCmyk::kNone) {
    return Error::failure("Файл " + quote(path) + ": " + describe(refusal) +
                          ". platesep-direct читает только CMYK TIFF с 8 или 16 битами на канал; "
                          "другие форматы обрабатывает platesep (через ImageMagick).");
  }
  if (!err.ok()) {
    return Error::failure("Не удалось прочитать CMYK-изображение " + quote(path) + ": " + err.message());
  }
  return Error();
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) {
  // No presence check: this program runs no magick.
  const RunStart start = startRun(arguments);
  if (!start.proceed) return start.exitStatus;
  const std::string& inputPath = start.settings.inputPath;

  logLine("Этап 1: Чтение CMYK-изображения...");
  tiffin::CmykImage image;
  if (const Error err = readCmykImage(inputPath, &image); !err.ok()) fatal(err.message());

  std::array<GrayView, 4> channels;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    channels[i] = GrayView{image.width, image.height, image.planes[i].data()};
  }
  // The yellow is redistributed band by band while its plates are written;
  // the two stages keep their lines, in their order, as in platesep.
  logLine("Этап 2: Перераспределение желтого канала...");
  logLine("Этап 3: Запись 7 финальных файлов-пластин...");
  if (const Error err = writePlates(channels, inputPath, start.settings.inkThreshold); !err.ok()) {
    fatal(platesFailure(err).message());
  }

  logClosingBanner();
  return 0;
}
