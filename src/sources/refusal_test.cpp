/*
 * Checks the wording and codes of refusals as an operator or a report would see them. Two tests
 * compare whole sentences, one for compressions and one for other kinds with various details. The
 * last walks the enum from its first refusal to its last and holds each kind to the same rules,
 * then checks which kinds share advice and what the answers are for kNone.
 */
#include "sources/refusal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sources {
namespace {

// The compression sentences name the file's compression from the table of
// compressions and list what is read from it, in the words operators know.
TEST(RefusalTest, CompressionSentencesComeFromTheTable) {
  // Fixes the order, the separators, the JPEG limit and the closing uncompressed item, so a change
  // to what the CMYK reader takes has to be made here too.
  const std::string readable =
      "из сжатий читаются LZW, Deflate, PackBits, ZSTD, LZMA и JPEG (8 бит на канал), а также "
      "несжатые данные";
  struct Case {
    std::uint32_t code;
    std::string want;
  };
  // Code 7 is told as refused although JPEG is in the list: describeRefusal words a refusal and
  // does not judge whether it was right. Code 12345 takes the path where the table has no entry.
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
  // The cases cover fixed text, a "{}" filled in and text made by a function. 61 is one above the
  // limit the sentence states, and modes 9 and 5 are a named and an unnamed one.
  const Case cases[] = {
      {{NotCmyk::kPngFile, 0}, "это файл PNG, а не TIFF или JPEG"},
      {{NotCmyk::kInkCount, 3}, "это многокрасочный TIFF (красок: 3, а не 4)"},
      {{NotCmyk::kTooManyExtraSamples, 61},
       "это CMYK TIFF со слишком многими дополнительными каналами (каналов: 61, допускается не "
       "больше 60)"},
      {{NotCmyk::kPredictor, 3},
       "это CMYK TIFF с предиктором для чисел с плавающей точкой (Predictor 3)"},
      {{NotCmyk::kPredictor, 7}, "это CMYK TIFF с неизвестным предиктором (Predictor 7)"},
      {{NotCmyk::kOtherColorModel, 32844},
       "это изображение в цветовой модели с кодом 32844, а не CMYK"},
      {{NotCmyk::kBitDepth, 12}, "это CMYK TIFF с глубиной 12 бит на канал"},
      {{NotCmyk::kPsdColorMode, 9}, "это файл Photoshop в режиме Lab, а не CMYK"},
      {{NotCmyk::kPsdColorMode, 5}, "это файл Photoshop в цветовом режиме с кодом 5, а не CMYK"},
      {{NotCmyk::kPsdCompression, 4},
       "это файл Photoshop с неизвестным сжатием изображения (код 4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, describeRefusal(c.refusal)) << c.want;
}

// Every kind of refusal has its own sentence, advice and one of the codes the
// report documents; kinds that call for the same remedy share the advice and
// the code.
TEST(RefusalTest, EveryKindHasItsSentencesAndCode) {
  // A new report code must be added here as well, or the loop below fails for its kind.
  const std::set<std::string> codes = {
      "unknown-format", "png",         "pdf",       "psd",          "gif",           "bmp",
      "webp",           "not-cmyk",    "mask",      "multichannel", "sample-format", "bit-depth",
      "extra-channels", "compression", "predictor", "no-composite"};
  std::set<std::string> sentences;
  // Counting works because the enum gives no explicit values. A kind added after
  // kPsdBlankComposite is not visited until the upper bound is moved.
  for (int k = static_cast<int>(NotCmyk::kNotTiff);
       k <= static_cast<int>(NotCmyk::kPsdBlankComposite); ++k) {
    // The same detail for every kind, so two sentences cannot differ by their number alone.
    const CmykRefusal refusal{static_cast<NotCmyk>(k), 16};
    const std::string what = describeRefusal(refusal);
    const std::string advice = refusalAdvice(refusal);
    SCOPED_TRACE(what);
    // insert reports false when the sentence is already in the set.
    EXPECT_TRUE(sentences.insert(what).second) << "told as another kind is";
    EXPECT_EQ(std::string::npos, what.find("{}"));
    // It stands after "Файл NAME: " in the refusal line.
    EXPECT_TRUE(what.rfind("это ", 0) == 0 || what.rfind("в файле ", 0) == 0);
    // This is the check that catches a kind without a row: its fallback sentence and code could
    // pass the others. It is an ASSERT because back() on an empty string is undefined.
    ASSERT_FALSE(advice.empty());
    EXPECT_EQ('.', advice.back());
    EXPECT_EQ(1u, codes.count(refusalCode(refusal.what))) << refusalCode(refusal.what);
  }
  struct Case {
    NotCmyk kind;
    NotCmyk sameAs;
    const char* code;
  };
  // Sharing advice does not mean sharing a code: kPngFile has the advice of kRgb but its own code
  // "png". The code given is that of `kind`, not of `sameAs`.
  const Case cases[] = {
      {NotCmyk::kPngFile, NotCmyk::kRgb, "png"},
      {NotCmyk::kGray, NotCmyk::kLab, "not-cmyk"},
      {NotCmyk::kPsdColorMode, NotCmyk::kPsdBitDepth, "not-cmyk"},
      {NotCmyk::kInkCount, NotCmyk::kInkSet, "multichannel"},
      {NotCmyk::kMixedBitDepth, NotCmyk::kBitDepth, "bit-depth"},
      {NotCmyk::kOtherSampleFormat, NotCmyk::kFloatSamples, "sample-format"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusalAdvice({c.sameAs, 0}), refusalAdvice({c.kind, 0})) << c.code;
    // STREQ compares the text; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(c.code, refusalCode(c.kind));
  }
  // kNone has no row, so these are the fallback answers.
  EXPECT_STREQ("not-cmyk", refusalCode(NotCmyk::kNone));
  EXPECT_EQ("", refusalAdvice({NotCmyk::kNone, 0}));
}

}  // namespace
}  // namespace sources
