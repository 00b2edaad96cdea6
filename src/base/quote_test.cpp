#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      {"a\xfe"
       "b",
       R"("a\xfeb")"},
      {"\x80", R"("\x80")"},  // stray continuation byte
      {"\xd0", R"("\xd0")"},  // cut short at the end
      {"\xd0"
       "A",
       R"("\xd0A")"},                                 // cut short by an ASCII byte
      {"\xe2\x82", R"("\xe2\x82")"},                  // three-byte form cut short
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xc1\xbf", R"("\xc1\xbf")"},                  // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong three-byte
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},  // overlong four-byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},          // surrogate U+DFFF
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      {"\xf8\x88\x80\x80\x80", R"("\xf8\x88\x80\x80\x80")"},
      // A broken byte does not swallow the valid text after it.
      {"\xd0\xd0\xb4", R"("\xd0д")"},
      {"\xe2\x82\"", R"("\xe2\x82\"")"},
      {"ok\xed\x9f\xbf", "\"ok\xed\x9f\xbf\""},  // U+D7FF, just below the surrogates
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, quote(c.text)) << c.want;
}

// Reads a quoted text back into bytes, so the test can tell that quoting
// lost nothing. Returns false on a form quote() never writes.
bool unquote(const std::string& quoted, std::string* bytes) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  bytes->clear();
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c != '\\') {
      bytes->push_back(c);
      continue;
    }
    if (i + 2 >= quoted.size()) return false;
    const char kind = quoted[++i];
    const std::string simple = "abfnrtv\\\"";
    const std::string meaning = "\a\b\f\n\r\t\v\\\"";
    if (simple.find(kind) != std::string::npos) {
      bytes->push_back(meaning[simple.find(kind)]);
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0 || i + digits >= quoted.size() - 1) return false;
    const unsigned long value = std::stoul(quoted.substr(i + 1, digits), nullptr, 16);
    i += digits;
    if (kind == 'x') {
      bytes->push_back(static_cast<char>(value));
    } else if (value < 0x800) {
      bytes->push_back(static_cast<char>(0xC0 | (value >> 6)));
      bytes->push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
      bytes->push_back(static_cast<char>(0xE0 | (value >> 12)));
      bytes->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
      bytes->push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
      return false;  // nothing above U+FFFF is escaped
    }
  }
  return true;
}

// Well-formed UTF-8 after the table of byte ranges in the Unicode standard
// (chapter 3, "Well-Formed UTF-8 Byte Sequences").
bool isWellFormedUtf8(const std::string& text) {
  struct Form {
    unsigned char lo[4], hi[4];
    int length;
  };
  static const Form kForms[] = {
      {{0x00}, {0x7F}, 1},
      {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
      {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
      {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
      {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
      {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
      {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
      {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
  };
  std::size_t i = 0;
  while (i < text.size()) {
    int matched = 0;
    for (const Form& form : kForms) {
      if (i + static_cast<std::size_t>(form.length) > text.size()) continue;
      bool fits = true;
      for (int k = 0; k < form.length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        fits = fits && b >= form.lo[k] && b <= form.hi[k];
      }
      if (fits) matched = form.length;
    }
    if (matched == 0) return false;
    i += static_cast<std::size_t>(matched);
  }
  return true;
}

TEST(QuoteTest, LosesNothingAndPassesNoRawControlOrBrokenByte) {
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  // Three- and four-byte lead bytes with continuation bytes at both ends of
  // their range and with bytes that cut the sequence short.
  const int tails[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  for (int lead = 0xE0; lead <= 0xFF; ++lead) {
    for (int second : tails) {
      for (int third : tails) {
        for (int fourth : tails) {
          inputs.push_back({static_cast<char>(lead), static_cast<char>(second),
                            static_cast<char>(third), static_cast<char>(fourth)});
        }
      }
    }
  }
  for (const std::string& input : inputs) {
    const std::string quoted = quote(input);
    std::string back;
    ASSERT_TRUE(unquote(quoted, &back)) << quoted;
    ASSERT_EQ(input, back) << quoted;
    ASSERT_TRUE(isWellFormedUtf8(quoted)) << quoted;
    for (const char c : quoted) {
      const auto b = static_cast<unsigned char>(c);
      ASSERT_TRUE(b >= 0x20 && b != 0x7F) << quoted;
    }
  }
}

}  // namespace
