#include "sources/refusal.h"

#include "sources/tiff_cmyk.h"

namespace sources {
namespace {

// The names of the TIFF compressions an operator may meet, by Compression
// value; null for a value not in the table.
const char* compressionName(std::uint32_t code) {
  switch (code) {
    case 2:
      return "CCITT RLE";
    case 3:
      return "CCITT Group 3";
    case 4:
      return "CCITT Group 4";
    case 6:
      return "JPEG старого образца";
    case 7:
      return "JPEG";
    case 9:
      return "JBIG (T.85)";
    case 10:
      return "JBIG (T.43)";
    case 32766:
      return "NeXT";
    case 32771:
      return "CCITT RLEW";
    case 32809:
      return "ThunderScan";
    case 32895:
      return "IT8 CT";
    case 32896:
      return "IT8 LW";
    case 32897:
      return "IT8 MP";
    case 32898:
      return "IT8 BL";
    case 32908:
      return "PixarFilm";
    case 32909:
      return "PixarLog";
    case 32947:
      return "Kodak DCS";
    case 34661:
      return "JBIG";
    case 34676:
      return "SGILog";
    case 34677:
      return "SGILog24";
    case 34712:
      return "JPEG 2000";
    case 34887:
      return "LERC";
    case 34892:
      return "JPEG (DNG)";
    case 34925:
      return "LZMA";
    case 50000:
      return "ZSTD";
    case 50001:
      return "WebP";
    case 50002:
      return "JPEG XL";
    default:
      return nullptr;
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
      const char* name = compressionName(refusal.detail);
      return std::string("это CMYK TIFF ") +
             (name != nullptr ? std::string("со сжатием ") + name
                              : std::string("с неизвестным сжатием")) +
             " (код " + detail +
             "); из сжатий читаются LZW, Deflate, PackBits, ZSTD, LZMA и JPEG "
             "(8 бит на канал), а также несжатые данные";
    }
    case NotCmyk::kPredictor:
      return refusal.detail == 3
                 ? "это CMYK TIFF с предиктором для чисел с плавающей точкой (Predictor 3)"
                 : "это CMYK TIFF с неизвестным предиктором (Predictor " + detail + ")";
    case NotCmyk::kNone:
      break;
  }
  return "это не CMYK TIFF";
}

}  // namespace sources
