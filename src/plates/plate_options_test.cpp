/*
 * Pins the option checks, the conversions and the format they lead to, mostly through tables of
 * cases. Accepted resolution texts go through both the check and the conversion, as a caller would
 * do it. The exact wording of problems and warnings is compared in places, so changing a message
 * means changing it here too.
 */
#include "plates/plate_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlateOptionsTest, ResolutionValues) {
  const std::string kProblem = "want keep or a whole number of dpi from 1 to 100000";
  struct Case {
    const char* text;
    bool good;
    bool keep;
    std::uint32_t dpi;
  };
  // Both ends of the range stand beside their refused neighbours, 0 and 100001. "0600" must read
  // as decimal 600, not octal, and the twenty nines exceed 64 bits, so they pass only if the digit
  // loop stops early.
  const Case cases[] = {
      {"keep", true, true, 0},     {"1", true, false, 1},
      {"600", true, false, 600},   {"100000", true, false, 100000},
      {"0600", true, false, 600},  {"0", false, false, 0},
      {"100001", false, false, 0}, {"99999999999999999999", false, false, 0},
      {"", false, false, 0},       {"-5", false, false, 0},
      {"+5", false, false, 0},     {"5.0", false, false, 0},
      {" 5", false, false, 0},     {"0x20", false, false, 0},
      {"Keep", false, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.good ? "" : kProblem, checkResolutionOption(c.text)) << c.text;
    // Refused texts must not reach resolutionOption, where std::stoul would throw on "Keep".
    if (!c.good) continue;
    const ResolutionOption option = resolutionOption(c.text);
    EXPECT_EQ(c.keep, option.keep) << c.text;
    EXPECT_EQ(c.dpi, option.dpi) << c.text;
  }
  // The check refuses an empty text, yet the conversion takes it as not given, so it is tested
  // outside the table.
  EXPECT_EQ(0u, resolutionOption("").dpi);
  EXPECT_FALSE(resolutionOption("").keep);
}

TEST(PlateOptionsTest, CompressionValues) {
  for (const char* good : {"none", "lzw", "deflate", "packbits"})
    EXPECT_EQ("", checkCompressionOption(good)) << good;
  // Matching is exact: upper case and a trailing space are both refused.
  for (const char* bad : {"", "zip", "LZW", "jpeg", "deflate "})
    EXPECT_EQ("want none, lzw, deflate or packbits", checkCompressionOption(bad)) << bad;
  EXPECT_EQ(codecs::PlateCompression::kPackBits, compressionOption("packbits"));
}

TEST(PlateOptionsTest, FormatFromTheOptionsAndTheFile) {
  using Unit = bands::Resolution::Unit;
  const auto facts = [](std::optional<bands::Resolution> r) {
    bands::ImageFacts f;
    f.resolution = r;
    return f;
  };
  // The axes differ, 118.1 and 236.2 per centimetre, so a mix-up of x and y would show.
  const bands::Resolution perCm{1181, 10, 2362, 10, Unit::kCentimetre};
  const bands::Resolution aspect{1, 1, 2, 1, Unit::kNone};
  ResolutionOption keep;
  keep.keep = true;
  ResolutionOption dpi;
  dpi.dpi = 600;
  struct Case {
    const char* name;
    ResolutionOption option;
    bands::ImageFacts facts;
    PlateResolution want;
    bool warned;
  };
  // Covers each branch of plateFormatFor: neither option, keep with a usable unit, keep without
  // one, and a number that overrides the file's own resolution.
  const Case cases[] = {
      {"not given", {}, facts(perCm), PlateResolution{}, false},
      {"keep per cm", keep, facts(perCm), {1181, 10, 2362, 10, 3}, false},
      {"keep per inch",
       keep,
       facts(bands::Resolution{300, 1, 150, 1, Unit::kInch}),
       {300, 1, 150, 1, 2},
       false},
      {"keep without one", keep, facts(std::nullopt), {72, 1, 72, 1, 2}, true},
      {"keep an aspect ratio", keep, facts(aspect), {72, 1, 72, 1, 2}, true},
      {"N over the file's", dpi, facts(perCm), {600, 1, 600, 1, 2}, false},
  };
  for (const Case& c : cases) {
    // Starts out filled to prove that plateFormatFor clears an old warning even when it has none
    // to give.
    std::string warning = "stale";
    const PlateFormat f =
        plateFormatFor(c.option, codecs::PlateCompression::kLzw, c.facts, &warning);
    EXPECT_EQ(c.want, f.resolution) << c.name;
    EXPECT_EQ(c.warned, !warning.empty()) << c.name;
    EXPECT_TRUE(f.anySize) << c.name;
    EXPECT_EQ(codecs::PlateCompression::kLzw, f.compression) << c.name;
  }
  std::string none, aspectLine;
  plateFormatFor(keep, codecs::PlateCompression::kNone, facts(std::nullopt), &none);
  plateFormatFor(keep, codecs::PlateCompression::kNone, facts(aspect), &aspectLine);
  EXPECT_EQ("Предупреждение: в файле не указано разрешение; пластинам задано 72 dpi", none);
  // The aspect ratio warning only has to differ from the other one; its wording is not pinned.
  EXPECT_NE(none, aspectLine);
}

TEST(PlateOptionsTest, LeftOutChannelsLine) {
  bands::ImageFacts f;
  EXPECT_EQ("", leftOutChannelsLine(f));
  // With a count but no names, the line ends after the bracket.
  f.leftOutCount = 3;
  EXPECT_EQ("Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 3)",
            leftOutChannelsLine(f));
  // Two names for three channels: the count stays 3, only the known names are listed, and quotes
  // inside a name come out escaped.
  f.leftOutNames = {"PANTONE 185 C", "Лак \"глянец\""};
  EXPECT_EQ(
      "Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: 3): "
      "\"PANTONE 185 C\", \"Лак \\\"глянец\\\"\"",
      leftOutChannelsLine(f));
}

}  // namespace
