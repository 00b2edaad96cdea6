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

std::string refusalAdvice(const CmykRefusal& refusal) {
  switch (refusal.what) {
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
    default:
      return "platesep-direct читает только CMYK TIFF с 8 или 16 битами на канал, CMYK JPEG и "
             "CMYK PSD; другие форматы обрабатывает platesep (через ImageMagick).";
  }
}

}  // namespace sources
