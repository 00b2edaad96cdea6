/*
 * Builds a run's JSON report as one string, piece by piece. reportJson walks the inputs and their
 * plates in the order given and passes the paths, labels, messages and reason codes through
 * jsonString. That function moves through its text by the lengths utf8Length returns, copying
 * valid sequences and escaping or replacing the rest.
 */
#include "driver/report.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8Length(const std::string& text, std::size_t i) {
  // Plain char may be signed, so without the cast a byte such as 0xC3 could turn negative and miss
  // the ranges below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t n = 0;
  unsigned lowest = 0;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms; 0x80 to 0xBF cannot
  // begin a sequence at all.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    lowest = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    lowest = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + n > text.size()) return 0;
  // The mask keeps the lead byte's payload bits. For D0 A4, 0xD0 & 0x1F is 0x10, and the loop
  // makes (0x10 << 6) | 0x24 = 0x424.
  unsigned code = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
  if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return n;
}

std::string number(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", value);
  return buf;
}

const char* outcomeName(InputReport::Outcome outcome) {
  switch (outcome) {
    case InputReport::Outcome::kOk:
      return "ok";
    case InputReport::Outcome::kRefused:
      return "refused";
    case InputReport::Outcome::kFailed:
      break;
  }
  return "failed";
}

std::string optionalInt(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "null";
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8Length(text, i);
    // Skipping just one byte lets the next one be tried as a new start, so C0 80 becomes two
    // U+FFFD.
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    // Longer sequences are copied whole, so the branches below see only ASCII.
    if (n > 1) {
      out.append(text, i, n);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out + "\"";
}

std::string reportJson(const std::string& version, const std::vector<InputReport>& inputs) {
  std::string out = "{\"program\": \"platesep-direct\", \"version\": " + jsonString(version) +
                    ",\n \"inputs\": [";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const InputReport& in = inputs[i];
    // The comma goes before each entry but the first, so none trails.
    out += i == 0 ? "\n  " : ",\n  ";
    out += "{\"path\": " + jsonString(in.path);
    out += ", \"outcome\": \"" + std::string(outcomeName(in.outcome)) + "\"";
    out += ", \"reason\": " + (in.reason.empty() ? std::string("null") : jsonString(in.reason));
    out += ", \"message\": " + (in.message.empty() ? std::string("null") : jsonString(in.message));
    out += ", \"width\": " + optionalInt(in.width) + ", \"height\": " + optionalInt(in.height);
    out += ", \"resolution\": ";
    out += in.resolution
               ? "[" + number(in.resolution->first) + ", " + number(in.resolution->second) + "]"
               : std::string("null");
    out += ", \"seconds\": " + number(in.seconds);
    out += ", \"plates\": [";
    for (std::size_t p = 0; p < in.plates.size(); ++p) {
      const PlateReport& plate = in.plates[p];
      out += p == 0 ? "\n    " : ",\n    ";
      out += "{\"label\": " + jsonString(plate.label) + ", \"path\": " + jsonString(plate.path) +
             ", \"bytes\": " + std::to_string(plate.bytes) +
             ", \"coverage\": " + number(plate.coverage);
      // Without zones the key is left out altogether, not written as null.
      if (!plate.zones.empty()) {
        out += ", \"zones\": [";
        for (std::size_t z = 0; z < plate.zones.size(); ++z) {
          if (z != 0) out += ", ";
          out += number(plate.zones[z]);
        }
        out += "]";
      }
      out += "}";
    }
    out += "]}";
  }
  out += "]}\n";
  return out;
}
