#include "sources/refusal.h"

#include <gtest/gtest.h>

#include <string>

namespace sources {
namespace {

// The compression sentences name the file's compression from the table of
// compressions and list what is read from it, in the words operators know.
TEST(RefusalTest, CompressionSentencesComeFromTheTable) {
  const std::string readable =
      "из сжатий читаются LZW, Deflate, PackBits, ZSTD, LZMA и JPEG (8 бит на канал), а также "
      "несжатые данные";
  struct Case {
    std::uint32_t code;
    std::string want;
  };
  const Case cases[] = {
      {4, "это CMYK TIFF со сжатием CCITT Group 4 (код 4); " + readable},
      {6, "это CMYK TIFF со сжатием JPEG старого образца (код 6); " + readable},
      {7, "это CMYK TIFF со сжатием JPEG (код 7); " + readable},
      {50002, "это CMYK TIFF со сжатием JPEG XL (код 50002); " + readable},
      {12345, "это CMYK TIFF с неизвестным сжатием (код 12345); " + readable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, describeRefusal({NotCmyk::kCompression, c.code})) << c.code;
  }
}

TEST(RefusalTest, SentencesCarryTheirDetail) {
  struct Case {
    CmykRefusal refusal;
    const char* want;
  };
  const Case cases[] = {
      {{NotCmyk::kPngFile, 0}, "это файл PNG, а не TIFF или JPEG"},
      {{NotCmyk::kInkCount, 3}, "это многокрасочный TIFF (красок: 3, а не 4)"},
      {{NotCmyk::kTooManyExtraSamples, 61},
       "это CMYK TIFF со слишком многими дополнительными каналами (каналов: 61, допускается не "
       "больше 60)"},
      {{NotCmyk::kPredictor, 3},
       "это CMYK TIFF с предиктором для чисел с плавающей точкой (Predictor 3)"},
      {{NotCmyk::kPredictor, 7}, "это CMYK TIFF с неизвестным предиктором (Predictor 7)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, describeRefusal(c.refusal)) << c.want;
}

}  // namespace
}  // namespace sources
