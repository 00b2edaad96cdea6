#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(QuoteTest, EscapesWhatWouldNotShowAsItself) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain.tif", R"("plain.tif")"},
      {"a b", R"("a b")"},
      {R"(C:\scans\a_C.tif)", R"("C:\\scans\\a_C.tif")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"'single'", R"("'single'")"},
      // Printable non-ASCII text stays as it is.
      {"скан_C.tif", R"("скан_C.tif")"},
      {"café €5 日本 😀", R"("café €5 日本 😀")"},
      {"\u00a0nbsp", "\"\u00a0nbsp\""},
      // Named control escapes.
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      // Other C0 controls and DEL as two lowercase hex digits.
      {"\x00"s, R"("\x00")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      // Invisible or line-breaking code points as \u.
      {"\u0080\u0085\u009f", R"("\u0080\u0085\u009f")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"\u200b\u200f", R"("\u200b\u200f")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"\u202e\u2066\u2069", R"("\u202e\u2066\u2069")"},
      {"\ufeffbom", R"("\ufeffbom")"},
      {"\xef\xbf\xbe\xef\xbf\xbf", R"("\ufffe\uffff")"},
      // The highest code point is valid and shown as it is.
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      // Bytes that are not UTF-8, one escape each.
      {"\xff", R"("\xff")"},
      {"a\xfe" "b", R"("a\xfeb")"},
      {"\x80", R"("\x80")"},                       // stray continuation byte
      {"\xd0", R"("\xd0")"},                       // cut short at the end
      {"\xd0" "A", R"("\xd0A")"},                  // cut short by an ASCII byte
      {"\xe2\x82", R"("\xe2\x82")"},               // three-byte form cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},               // overlong "/"
      {"\xc1\xbf", R"("\xc1\xbf")"},               // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},       // overlong three-byte
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},  // overlong four-byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},       // surrogate U+D800
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},       // surrogate U+DFFF
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      // A broken byte does not swallow the valid text after it.
      {"\xd0\xd0\xb4", R"("\xd0д")"},
      {"\xe2\x82\"", R"("\xe2\x82\"")"},
      {"ok\xed\x9f\xbf", "\"ok\xed\x9f\xbf\""},   // U+D7FF, just below the surrogates
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, quote(c.text)) << c.want;
}

}  // namespace
