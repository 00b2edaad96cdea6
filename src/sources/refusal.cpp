#include "sources/refusal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/compressions.h"
#include "sources/cmyk_classify.h"

namespace sources {
namespace {

// The compressions the CMYK reader takes, as the table lists them: "LZW,
// Deflate, PackBits, ZSTD, LZMA и JPEG (8 бит на канал), а также несжатые
// данные".
std::string readableCompressions() {
  std::vector<std::string> names;
  std::string uncompressed;
  for (const codecs::Compression& c : codecs::compressions()) {
    if ((c.readers & codecs::kCmykReader) == 0) continue;
    if (c.uncompressed) {
      uncompressed = c.name;
      continue;
    }
    std::string name = c.name;
    if (c.cmykBits != 0) name += " (" + std::to_string(c.cmykBits) + " бит на канал)";
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? " и " : ", ";
    list += names[i];
  }
  return list + ", а также " + uncompressed;
}

// The colour modes of Photoshop files, as Photoshop names them.
std::string psdModeName(std::uint32_t mode) {
  switch (mode) {
    case 0:
      return "в битовом режиме (Bitmap)";
    case 1:
      return "в градациях серого (Grayscale)";
    case 2:
      return "с индексированными цветами (Indexed Color)";
    case 3:
      return "в режиме RGB";
    case 7:
      return "в многоканальном режиме (Multichannel)";
    case 8:
      return "в режиме дуплекса (Duotone)";
    case 9:
      return "в режиме Lab";
    default:
      return "в цветовом режиме с кодом " + std::to_string(mode);
  }
}

}  // namespace

std::string describeRefusal(const CmykRefusal& refusal) {
  const std::string detail = std::to_string(refusal.detail);
  switch (refusal.what) {
    case NotCmyk::kNotTiff:
      return "это не TIFF и не JPEG";
    case NotCmyk::kPngFile:
      return "это файл PNG, а не TIFF или JPEG";
    case NotCmyk::kPdfFile:
      return "это файл PDF, а не TIFF или JPEG";
    case NotCmyk::kPsdFile:
      return "это файл Photoshop (PSD), а не TIFF или JPEG";
    case NotCmyk::kGifFile:
      return "это файл GIF, а не TIFF или JPEG";
    case NotCmyk::kBmpFile:
      return "это файл BMP, а не TIFF или JPEG";
    case NotCmyk::kWebpFile:
      return "это файл WebP, а не TIFF или JPEG";
    case NotCmyk::kGray:
      return "это изображение в градациях серого, а не CMYK";
    case NotCmyk::kOtherJpegColor:
      return "это файл JPEG не в цветовой модели CMYK";
    case NotCmyk::kRgb:
      return "это изображение RGB, а не CMYK";
    case NotCmyk::kPalette:
      return "это изображение с палитрой, а не CMYK";
    case NotCmyk::kTransparencyMask:
      return "это маска прозрачности, а не CMYK";
    case NotCmyk::kYCbCr:
      return "это изображение YCbCr, а не CMYK";
    case NotCmyk::kLab:
      return "это изображение Lab, а не CMYK";
    case NotCmyk::kOtherColorModel:
      return "это изображение в цветовой модели с кодом " + detail + ", а не CMYK";
    case NotCmyk::kInkSet:
      return "это многокрасочный TIFF (набор красок не CMYK)";
    case NotCmyk::kInkCount:
      return "это многокрасочный TIFF (красок: " + detail + ", а не 4)";
    case NotCmyk::kFloatSamples:
      return "это CMYK TIFF с отсчётами в формате с плавающей точкой";
    case NotCmyk::kOtherSampleFormat:
      return "это CMYK TIFF с отсчётами в формате с кодом " + detail;
    case NotCmyk::kBitDepth:
      return "это CMYK TIFF с глубиной " + detail + " бит на канал";
    case NotCmyk::kMixedBitDepth:
      return "это CMYK TIFF с разной глубиной у каналов";
    case NotCmyk::kTooManyExtraSamples:
      return "это CMYK TIFF со слишком многими дополнительными каналами (каналов: " + detail +
             ", допускается не больше " + std::to_string(kMaxExtraSamples) + ")";
    case NotCmyk::kCompression: {
      const codecs::Compression* c = codecs::findCompression(refusal.detail);
      const char* name = c != nullptr ? c->name : nullptr;
      return std::string("это CMYK TIFF ") +
             (name != nullptr ? std::string("со сжатием ") + name
                              : std::string("с неизвестным сжатием")) +
             " (код " + detail + "); из сжатий читаются " + readableCompressions();
    }
    case NotCmyk::kPredictor:
      return refusal.detail == 3
                 ? "это CMYK TIFF с предиктором для чисел с плавающей точкой (Predictor 3)"
                 : "это CMYK TIFF с неизвестным предиктором (Predictor " + detail + ")";
    case NotCmyk::kPsdColorMode:
      return "это файл Photoshop " + psdModeName(refusal.detail) + ", а не CMYK";
    case NotCmyk::kPsdBitDepth:
      return "это файл Photoshop CMYK с глубиной " + detail + " бит на канал";
    case NotCmyk::kPsdCompression:
      return "это файл Photoshop с неизвестным сжатием изображения (код " + detail + ")";
    case NotCmyk::kPsdBlankComposite:
      // Photoshop saves the merged picture only with Maximize
      // Compatibility; without it the composite is blank, and its plates
      // would be white.
      return "в файле Photoshop нет сведённого изображения (файл сохранён без «Максимальной "
             "совместимости»), пластины были бы пустыми";
    case NotCmyk::kNone:
      break;
  }
  return "это не CMYK TIFF";
}

namespace {

// A colour conversion: the image's own colours into the shop's CMYK, which
// calls for the shop's profile. Without one, a CMYK image made by formula
// (and platesep, which lets ImageMagick split what it is given, makes four
// equal plates of a gray image) prints wrong.
constexpr const char* kColourConversion =
    "Нужно цветоделение в CMYK с профилем типографии, которого не делают ни platesep-direct, ни "
    "platesep, например: convert ВХОД -profile ПРОФИЛЬ_ВХОДА.icc -profile CMYK_ТИПОГРАФИИ.icc "
    "-compress lzw ВЫХОД.tif, затем platesep-direct ВЫХОД.tif.";

}  // namespace

std::string refusalAdvice(const CmykRefusal& refusal) {
  switch (refusal.what) {
    case NotCmyk::kNotTiff:
      return "Сохраните его как CMYK TIFF (8 или 16 бит на канал) в программе, которая его "
             "открывает.";
    case NotCmyk::kPdfFile:
      return "Растрируйте его в CMYK TIFF с разрешением работы через Ghostscript: gs "
             "-sDEVICE=tiff32nc -r300 -o ВЫХОД.tif ВХОД.pdf, затем platesep-direct ВЫХОД.tif.";
    case NotCmyk::kPsdFile:
      return "Сохраните сведённое CMYK-изображение как TIFF: convert 'ВХОД.psd[0]' -compress lzw "
             "ВЫХОД.tif, затем platesep-direct ВЫХОД.tif.";
    case NotCmyk::kPngFile:
    case NotCmyk::kGifFile:
    case NotCmyk::kBmpFile:
    case NotCmyk::kWebpFile:
    case NotCmyk::kGray:
    case NotCmyk::kOtherJpegColor:
    case NotCmyk::kRgb:
    case NotCmyk::kPalette:
    case NotCmyk::kYCbCr:
    case NotCmyk::kLab:
    case NotCmyk::kOtherColorModel:
      return kColourConversion;
    case NotCmyk::kTransparencyMask:
      return "Маска — не изображение для печати: пластины из неё не делаются.";
    case NotCmyk::kInkSet:
    case NotCmyk::kInkCount:
      return "Сохраните его как CMYK в программе, в которой он сделан: как свести плашечные "
             "краски в CMYK, знает только она.";
    case NotCmyk::kFloatSamples:
    case NotCmyk::kOtherSampleFormat:
      return "Переведите отсчёты в целые 16 бит: convert ВХОД.tif -define quantum:format=unsigned "
             "-depth 16 -compress lzw ВЫХОД.tif, затем platesep-direct ВЫХОД.tif.";
    case NotCmyk::kBitDepth:
    case NotCmyk::kMixedBitDepth:
      return "Переведите его в 16 бит на канал: convert ВХОД.tif -depth 16 -compress lzw "
             "ВЫХОД.tif, затем platesep-direct ВЫХОД.tif.";
    case NotCmyk::kTooManyExtraSamples:
      return "Сохраните его без лишних дополнительных каналов в программе, в которой он сделан.";
    case NotCmyk::kCompression:
      return "Пережмите его в LZW: tiffcp -c lzw ВХОД.tif ВЫХОД.tif, затем platesep-direct "
             "ВЫХОД.tif (если это сжатие читает libtiff, верные пластины из файла делает и "
             "platesep).";
    case NotCmyk::kPredictor:
      return "Сохраните его без этого предиктора в программе, в которой он сделан.";
    case NotCmyk::kPsdBlankComposite:
      return "Сохраните файл в Photoshop с включённой «Максимальной совместимостью» (Maximize "
             "Compatibility) или выполните сведение слоёв (Flatten Image) и сохраните его снова.";
    case NotCmyk::kPsdColorMode:
    case NotCmyk::kPsdBitDepth:
    case NotCmyk::kPsdCompression:
      // platesep cannot take these either: its channel files would keep the
      // .psd extension and could not be read as TIFF.
      return "Из файлов Photoshop (PSD, PSB) platesep-direct читает только CMYK с 8 или 16 битами "
             "на канал; переведите изображение в CMYK или сохраните его как CMYK TIFF.";
    case NotCmyk::kNone:
      break;
  }
  return "";
}

const char* refusalCode(NotCmyk what) {
  switch (what) {
    case NotCmyk::kNotTiff:
      return "unknown-format";
    case NotCmyk::kPngFile:
      return "png";
    case NotCmyk::kPdfFile:
      return "pdf";
    case NotCmyk::kPsdFile:
      return "psd";
    case NotCmyk::kGifFile:
      return "gif";
    case NotCmyk::kBmpFile:
      return "bmp";
    case NotCmyk::kWebpFile:
      return "webp";
    case NotCmyk::kGray:
    case NotCmyk::kOtherJpegColor:
    case NotCmyk::kRgb:
    case NotCmyk::kPalette:
    case NotCmyk::kYCbCr:
    case NotCmyk::kLab:
    case NotCmyk::kOtherColorModel:
      return "not-cmyk";
    case NotCmyk::kTransparencyMask:
      return "mask";
    case NotCmyk::kInkSet:
    case NotCmyk::kInkCount:
      return "multichannel";
    case NotCmyk::kFloatSamples:
    case NotCmyk::kOtherSampleFormat:
      return "sample-format";
    case NotCmyk::kBitDepth:
    case NotCmyk::kMixedBitDepth:
      return "bit-depth";
    case NotCmyk::kTooManyExtraSamples:
      return "extra-channels";
    case NotCmyk::kCompression:
      return "compression";
    case NotCmyk::kPredictor:
      return "predictor";
    case NotCmyk::kPsdColorMode:
      return "not-cmyk";
    case NotCmyk::kPsdBitDepth:
      return "bit-depth";
    case NotCmyk::kPsdCompression:
      return "compression";
    case NotCmyk::kPsdBlankComposite:
      return "no-composite";
    case NotCmyk::kNone:
      break;
  }
  return "not-cmyk";
}

}  // namespace sources
