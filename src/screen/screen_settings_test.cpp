/*
 * Checks the option parsers and the combined check by comparing whole messages, so a change of
 * wording fails here too. The accepted texts come first, then refused ones, then requests built by
 * hand without the parsers.
 */
#include "screen/screen_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace screen {
namespace {

TEST(ScreenSettingsTest, ParsesTheOptionTexts) {
  double ruling = 0;
  EXPECT_EQ("", parseRuling("133.5", &ruling));
  // Exact comparison works because 133.5 has an exact binary form, as has 75.5 below.
  EXPECT_EQ(133.5, ruling);
  std::int64_t dpi = 0;
  EXPECT_EQ("", parseDeviceResolution("2540", &dpi));
  EXPECT_EQ(2540, dpi);
  std::array<double, 4> angles{};
  EXPECT_EQ("", parseAngles("-15,75.5,0,45", &angles));
  // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ((std::array<double, 4>{-15, 75.5, 0, 45}), angles);
  DotShape dot = DotShape::kEuclidean;
  EXPECT_EQ("", parseDot("round", &dot));
  EXPECT_EQ(DotShape::kRound, dot);
}

TEST(ScreenSettingsTest, RefusesBadTextsAndLeavesTheValue) {
  struct Case {
    const char* option;
    const char* text;
    const char* problem;
  };
  // "15,,0,45" has the right number of commas, so it gets past the count and fails on its empty
  // second number.
  const Case cases[] = {
      {"screen", "1e2", "parse error"},
      {"screen", "-150", "parse error"},
      {"screen", "inf", "parse error"},
      {"screen", "", "parse error"},
      {"screen", "1001", "value out of range"},
      {"screen", "0", "value out of range"},
      {"device-resolution", "71", "value out of range"},
      {"device-resolution", "2400.5", "parse error"},
      {"angles", "15,75,0,45,90", "four angles C,M,Y,K wanted"},
      {"angles", "15,75,0", "four angles C,M,Y,K wanted"},
      {"angles", "15,,0,45", "parse error"},
      {"angles", "15,75,0,400", "value out of range"},
      {"dot", "square", "euclidean or round wanted"},
  };
  for (const Case& c : cases) {
    const std::string option = c.option;
    // Fresh defaults for each case: the comparisons at the end of the loop catch a parser that
    // stores a ruling, resolution or angle before refusing the text.
    ScreenSettings s;
    std::string problem;
    if (option == "screen") problem = parseRuling(c.text, &s.ruling);
    if (option == "device-resolution") problem = parseDeviceResolution(c.text, &s.deviceResolution);
    if (option == "angles") problem = parseAngles(c.text, &s.angles);
    if (option == "dot") problem = parseDot(c.text, &s.dot);
    EXPECT_EQ(c.problem, problem) << c.option << " " << c.text;
    EXPECT_EQ(0, s.ruling);
    EXPECT_EQ(2400, s.deviceResolution);
    EXPECT_EQ((std::array<double, 4>{15, 75, 0, 45}), s.angles);
  }
}

// The limit is tried from both sides at ruling 1000: 2000 dpi gives a cell of exactly 2 device
// pixels, 1999 dpi just less.
TEST(ScreenSettingsTest, ChecksTheOptionsTogether) {
  ScreenRequest plain;
  EXPECT_EQ("", checkScreenRequest(plain));
  ScreenRequest alone;
  alone.screenOnly = "dot";
  EXPECT_EQ("flag -dot needs -screen", checkScreenRequest(alone));
  ScreenRequest fine;
  fine.wanted = true;
  fine.settings.ruling = 1000;
  fine.settings.deviceResolution = 2000;
  EXPECT_EQ("", checkScreenRequest(fine));
  fine.settings.deviceResolution = 1999;
  EXPECT_EQ(
      "invalid value \"1000\" for flag -screen: too fine for 1999 dpi: a halftone cell needs at "
      "least 2 device pixels",
      checkScreenRequest(fine));
}

}  // namespace
}  // namespace screen
