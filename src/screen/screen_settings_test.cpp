#include "screen/screen_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace screen {
namespace {

TEST(ScreenSettingsTest, TakesItsOptionsAndLeavesTheRest) {
  std::vector<std::string> words = {
      "-t",      "10",    "--screen=133.5",           "--angles",     "-15,75.5,0,45", "scan.tif",
      "--dot",   "round", "--device-resolution=2540", "--resolution", "300",           "--",
      "--screen"};
  ScreenRequest r;
  ASSERT_EQ("", takeScreenOptions(&words, &r));
  EXPECT_EQ((std::vector<std::string>{"-t", "10", "scan.tif", "--", "--screen"}), words);
  EXPECT_TRUE(r.wanted);
  EXPECT_EQ(133.5, r.settings.ruling);
  EXPECT_EQ(2540, r.settings.deviceResolution);
  EXPECT_EQ((std::array<double, 4>{-15, 75.5, 0, 45}), r.settings.angles);
  EXPECT_EQ(DotShape::kRound, r.settings.dot);
  EXPECT_EQ(300, r.resolution.value_or(0));

  std::vector<std::string> plain = {"-t", "5", "scan.tif"};
  ScreenRequest none;
  ASSERT_EQ("", takeScreenOptions(&plain, &none));
  EXPECT_FALSE(none.wanted);
  EXPECT_EQ(2400, none.settings.deviceResolution);
  EXPECT_EQ((std::array<double, 4>{15, 75, 0, 45}), none.settings.angles);
  EXPECT_EQ(DotShape::kEuclidean, none.settings.dot);
  EXPECT_EQ(3u, plain.size());
}

TEST(ScreenSettingsTest, RefusesBadValuesWithTheParsersWords) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"--screen"}, "flag needs an argument: --screen"},
      {{"--screen", "1e2"}, "invalid value \"1e2\" for flag --screen: parse error"},
      {{"--screen", "-150"}, "invalid value \"-150\" for flag --screen: parse error"},
      {{"--screen", "inf"}, "invalid value \"inf\" for flag --screen: parse error"},
      {{"--screen=1001"}, "invalid value \"1001\" for flag --screen: value out of range"},
      {{"--screen", "150", "--device-resolution", "71"},
       "invalid value \"71\" for flag --device-resolution: value out of range"},
      {{"--screen", "150", "--device-resolution", "2400.5"},
       "invalid value \"2400.5\" for flag --device-resolution: parse error"},
      {{"--screen", "150", "--angles", "15,75,0,45,90"},
       "invalid value \"15,75,0,45,90\" for flag --angles: four angles C,M,Y,K wanted"},
      {{"--screen", "150", "--angles", "15,,0,45"},
       "invalid value \"15,,0,45\" for flag --angles: parse error"},
      {{"--screen", "150", "--angles", "15,75,0,400"},
       "invalid value \"15,75,0,400\" for flag --angles: value out of range"},
      {{"--screen", "150", "--dot="},
       "invalid value \"\" for flag --dot: euclidean or round wanted"},
      {{"--resolution", "0", "--screen", "150"},
       "invalid value \"0\" for flag --resolution: value out of range"},
      {{"--angles", "0,0,0,0"}, "flag --angles needs --screen"},
      {{"--screen", "1000", "--device-resolution", "1999"},
       "invalid value for flag --screen: the ruling is too fine for 1999 dpi: a halftone cell "
       "needs at least 2 device pixels"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "scan.tif");
    const std::vector<std::string> before = words;
    ScreenRequest r;
    EXPECT_EQ(c.message, takeScreenOptions(&words, &r)) << c.words.front();
    EXPECT_EQ(before, words) << c.words.front();
  }
}

}  // namespace
}  // namespace screen
