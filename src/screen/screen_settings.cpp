/*
 * Turns the option texts of a screened run into settings and checks them as a whole. The parsers
 * store through their pointer after the text has passed its checks, so a refused text leaves the
 * caller's value as it was. checkScreenRequest comes after them: it hands the settings to
 * checkScreenSettings and words the problem as a flag message. The division made there relies on
 * the ruling above zero that parseRuling enforces.
 */
#include "screen/screen_settings.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/quote.h"

namespace screen {

namespace {

// A plain decimal number: digits, at most one point, no sign, no exponent,
// nothing else (from_chars alone would take "1e3" and "inf").
bool parseDecimal(std::string_view text, double* value) {
  if (text.empty()) return false;
  bool digit = false, point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A lone "." passes the loop but holds no digit.
  if (!digit) return false;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return err == std::errc() && end == text.data() + text.size() && std::isfinite(*value);
}

// The same with an optional leading minus, for angles.
bool parseSignedDecimal(std::string_view text, double* value) {
  const bool negative = !text.empty() && text[0] == '-';
  // parseDecimal takes no sign, so "--5" is refused at the second minus and "-" alone as empty
  // text.
  if (negative) text.remove_prefix(1);
  if (!parseDecimal(text, value)) return false;
  if (negative) *value = -*value;
  return true;
}

}  // namespace

std::string parseRuling(const std::string& text, double* ruling) {
  double v = 0;
  if (!parseDecimal(text, &v)) return "parse error";
  if (v <= 0 || v > 1000) return "value out of range";
  *ruling = v;
  return "";
}

std::string parseDeviceResolution(const std::string& text, std::int64_t* dpi) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return "parse error";
  }
  std::int64_t v = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The text is all digits here, so a from_chars error means a number too large for 64 bits,
  // reported like 71 or 20001 as out of range.
  if (err != std::errc() || v < 72 || v > 20000) return "value out of range";
  *dpi = v;
  return "";
}

std::string parseAngles(const std::string& text, std::array<double, 4>* angles) {
  std::array<double, 4> parsed{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const std::size_t comma = rest.find(',');
    const bool last = i + 1 == parsed.size();
    // The first three numbers need a comma after them and the fourth must have none: "15,75,0"
    // stops at its third number, "15,75,0,45,90" at its fourth.
    if (last != (comma == std::string_view::npos)) return "four angles C,M,Y,K wanted";
    const std::string_view one = rest.substr(0, comma);
    if (!parseSignedDecimal(one, &parsed[i])) return "parse error";
    if (std::fabs(parsed[i]) > 360) return "value out of range";
    if (!last) rest.remove_prefix(comma + 1);
  }
  *angles = parsed;
  return "";
}

std::string parseDot(const std::string& text, DotShape* dot) {
  if (text == "euclidean") {
    *dot = DotShape::kEuclidean;
  } else if (text == "round") {
    *dot = DotShape::kRound;
  } else {
    return "euclidean or round wanted";
  }
  return "";
}

std::string checkScreenRequest(const ScreenRequest& request) {
  if (!request.wanted) {
    // Returning here keeps the default ruling of 0 away from the division in checkScreenSettings.
    return request.screenOnly.empty() ? "" : "flag -" + request.screenOnly + " needs -screen";
  }
  if (const std::string problem = checkScreenSettings(request.settings); !problem.empty()) {
    // The ruling as short as it can be written: 150, 133.5.
    char text[32];
    const auto [end, err] = std::to_chars(text, text + sizeof text, request.settings.ruling);
    return "invalid value " + quote(std::string_view(text, err == std::errc() ? end - text : 0)) +
           " for flag -screen: " + problem;
  }
  return "";
}

std::string checkScreenSettings(const ScreenSettings& settings) {
  // Exactly 2 is allowed: 2000 / 1000 passes, 1999 / 1000 = 1.999 does not.
  if (static_cast<double>(settings.deviceResolution) / settings.ruling < 2) {
    return "too fine for " + std::to_string(settings.deviceResolution) +
           " dpi: a halftone cell needs at least 2 device pixels";
  }
  return "";
}

}  // namespace screen
