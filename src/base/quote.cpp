#include "base/quote.h"

#include <cstddef>

namespace {

// Code points that are valid but would not show as themselves in a log
// line: they break the line, move the cursor, reorder the text around them
// or are invisible. The set is kept small on purpose, since we carry no
// Unicode tables; every other valid code point, unassigned ones included,
// goes out as it is.
bool isPrintable(char32_t c) {
  if (c < 0x20) return false;                    // C0 controls
  if (c >= 0x7F && c <= 0x9F) return false;      // DEL and the C1 controls
  if (c == 0x00AD) return false;                 // soft hyphen, usually invisible
  if (c >= 0x200B && c <= 0x200F) return false;  // zero-width spaces and joiners, LRM, RLM
  if (c >= 0x2028 && c <= 0x202E) return false;  // line/paragraph separators, bidi embeddings
  if (c >= 0x2066 && c <= 0x2069) return false;  // bidi isolates
  if (c == 0xFEFF) return false;                 // byte order mark / zero-width no-break space
  if (c == 0xFFFE || c == 0xFFFF) return false;  // noncharacters
  return true;
}

// Decodes the UTF-8 sequence at the start of `s` (not empty). Returns its
// length in bytes and stores the code point, or returns 0 when the bytes do
// not start a valid sequence: a stray continuation byte or impossible lead
// byte, a sequence cut short, an overlong form, a surrogate, or a value
// beyond U+10FFFF.
std::size_t decodeUtf8(std::string_view s, char32_t* codePoint) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length;
  char32_t c;
  char32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {  // C0 and C1 could only start overlong forms
    length = 2;
    c = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < smallest || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  *codePoint = c;
  return length;
}

void appendHex(std::string& out, const char* prefix, unsigned long value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = decodeUtf8(text, &c);
    if (length == 0) {
      // Each byte that belongs to no valid sequence is shown on its own, so
      // a broken name is never passed raw to the console.
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(c)) {
          out.append(text.substr(0, length));
        } else if (c < 0x80) {
          appendHex(out, "\\x", c, 2);
        } else if (c <= 0xFFFF) {
          appendHex(out, "\\u", c, 4);
        } else {
          appendHex(out, "\\U", c, 8);
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}
