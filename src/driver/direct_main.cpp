// platesep-direct: the same seven plates as platesep, read straight from a
// CMYK TIFF file instead of from channel files that ImageMagick splits off.
// It runs no magick and writes no channel files; for any other input format
// the operator uses platesep.
//
// The run driver: command line, reading the CMYK image, then the plate
// stage's redistribution and writing, and the closing banner.
#include <memory>
#include <string>
#include <vector>

#include "base/quote.h"
#include "driver/run.h"
#include "plates/plate_build.h"
#include "platform/platform.h"
#include "runtime/log.h"
#include "runtime/options.h"
#include "tiffin/cmyk_reader.h"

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

// Reads the CMYK image into the four channel rasters, C, M, Y, K, each in
// the plates' values. A file that cannot be used ends the run here, before
// any plate file is touched.
std::array<GrayRaster, 4> readCmykImage(const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file;
  if (Error err = platform::openForReading(path, &file); !err.ok()) {
    fatal("Не удалось открыть файл " + quote(path) + ": " + err.message());
  }
  // The plate format's 16-bit size fields are checked from the header,
  // before a single pixel is decoded.
  const tiffin::CmykBeforePixels checkSize = [](std::int64_t width, std::int64_t height) {
    if (width > kMaxPlateSide || height > kMaxPlateSide) {
      return Error::failure("размер изображения " + std::to_string(width) + "x" + std::to_string(height) +
                            " превышает предел формата пластин 65535x65535");
    }
    return Error();
  };
  tiffin::CmykImage image;
  tiffin::CmykRefusal refusal;
  const Error err = tiffin::decodeCmyk(*file, checkSize, &image, &refusal);
  if (refusal.what != tiffin::NotCmyk::kNone) {
    fatal("Файл " + quote(path) + ": " + describe(refusal) +
          ". platesep-direct читает только CMYK TIFF с 8 или 16 битами на канал; другие форматы "
          "обрабатывает platesep (через ImageMagick).");
  }
  if (!err.ok()) fatal("Не удалось прочитать CMYK-изображение " + quote(path) + ": " + err.message());
  file->close();

  std::array<GrayRaster, 4> channels;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    channels[i].width = image.width;
    channels[i].height = image.height;
    channels[i].pixels = std::move(image.planes[i]);
  }
  return channels;
}

int run(const std::vector<std::string>& arguments) {
  FlagSet flags(arguments.empty() ? std::string() : arguments[0]);
  flags.addInt("t", 0, "threshold (0-20)");
  parseCommandLineOrExit(flags, arguments);

  if (flags.positional().empty()) {
    platform::writeStandardOutput("Usage:  [-t N] <input_file>\n");
    return 1;
  }
  const std::string inputPath = flags.positional()[0];
  const std::int64_t t = flags.intValue("t");

  logLine("Входной файл: " + inputPath);
  logLine("Порог (0-20): " + std::to_string(t));
  const std::uint8_t inkThreshold = inkThresholdFor(t);

  logLine("Этап 1: Чтение CMYK-изображения...");
  std::array<GrayRaster, 4> channels = readCmykImage(inputPath);

  const Error err = redistributeAndWritePlates(channels, inputPath, inkThreshold);
  if (!err.ok()) fatal("Ошибка при обработке и сохранении файлов: " + err.message());

  const std::string rule(54, '=');
  logLine(rule);
  logLine("7 итоговых файлов-пластин успешно созданы.");
  logLine(rule);
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows hands the command line over as UTF-16; the platform layer turns it
// into UTF-8 words.
int wmain(int, wchar_t**) { return run(platform::commandLineArguments(0, nullptr)); }
#else
int main(int argc, char** argv) { return run(platform::commandLineArguments(argc, argv)); }
#endif
