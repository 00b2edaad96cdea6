/*
 * Pins the report's text byte for byte: first the escaping of single strings, then a complete
 * report with one successful and one refused input.
 */
#include "driver/report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReportTest, JsonStringsEscapeAndStayUtf8) {
  struct Case {
    std::string text;
    std::string want;
  };
  // In the fifth case FF cannot begin a sequence and C3 lacks its second byte, so each becomes its
  // own U+FFFD.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n\x01", "\"tab\\tnl\\n\\u0001\""},
      {"Файл «а»", "\"Файл «а»\""},
      {"bad\xff\xc3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an overlong NUL
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, jsonString(c.text)) << c.text;
}

TEST(ReportTest, WholeReport) {
  InputReport ok;
  ok.path = "a.tif";
  ok.width = 4;
  ok.height = 1;
  ok.seconds = 0.25;
  ok.plates.push_back(PlateReport{"C", "a_separation_C.tif", 258, 12.5, {1.0, 2.0}});
  // Width, height, resolution, seconds and plates stay unset, to show the nulls, the zero and the
  // empty list.
  InputReport refused;
  refused.path = "b.png";
  refused.outcome = InputReport::Outcome::kRefused;
  refused.reason = "png";
  refused.message = "Файл \"b.png\": это файл PNG";
  // The whole text is compared, so a change in key order, blanks or line breaks fails here too.
  EXPECT_EQ(
      "{\"program\": \"platesep-direct\", \"version\": \"1.2.3\",\n"
      " \"inputs\": [\n"
      "  {\"path\": \"a.tif\", \"outcome\": \"ok\", \"reason\": null, \"message\": null, "
      "\"width\": 4, \"height\": 1, \"resolution\": null, \"seconds\": 0.250000, \"plates\": [\n"
      "    {\"label\": \"C\", \"path\": \"a_separation_C.tif\", \"bytes\": 258, \"coverage\": "
      "12.500000, \"zones\": [1.000000, 2.000000]}]},\n"
      "  {\"path\": \"b.png\", \"outcome\": \"refused\", \"reason\": \"png\", \"message\": "
      "\"Файл \\\"b.png\\\": это файл PNG\", \"width\": null, \"height\": null, \"resolution\": "
      "null, \"seconds\": 0.000000, \"plates\": []}]}\n",
      reportJson("1.2.3", {ok, refused}));
}

}  // namespace
