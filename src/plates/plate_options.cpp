/*
 * Turns the texts of two options into a plate format in two steps. A check function returns the
 * problem or an empty string, then a conversion function, which reports no errors, turns the
 * accepted text into a value. plateFormatFor joins those values with the input's facts and hands
 * back a warning when it has to fall back to a default resolution.
 */
#include "plates/plate_options.h"

#include "base/quote.h"

namespace {

constexpr std::uint32_t kDefaultDpi = 72;
constexpr std::uint16_t kUnitInch = 2;
constexpr std::uint16_t kUnitCentimetre = 3;

// Gives 600 as the fraction 600/1 per inch on each axis.
PlateResolution sameOnBothAxes(std::uint32_t dpi) {
  PlateResolution r;
  r.xNumerator = r.yNumerator = dpi;
  r.xDenominator = r.yDenominator = 1;
  r.unit = kUnitInch;
  return r;
}

}  // namespace

std::string checkResolutionOption(const std::string& text) {
  if (text == "keep") return "";
  std::uint64_t value = 0;
  bool digits = !text.empty();
  for (const char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Stopping past the limit keeps long input from overflowing: 999999 ends the loop at its sixth
    // digit. Characters after that go unread, but the text is refused anyway because value stays
    // too large.
    if (value > kMaxResolutionOption) break;
  }
  if (!digits || value < 1 || value > kMaxResolutionOption)
    return "want keep or a whole number of dpi from 1 to 100000";
  return "";
}

ResolutionOption resolutionOption(const std::string& text) {
  ResolutionOption option;
  if (text == "keep") {
    option.keep = true;
  } else if (!text.empty()) {
    // std::stoul throws on text without a leading number, so the check must have passed first.
    option.dpi = static_cast<std::uint32_t>(std::stoul(text));
  }
  return option;
}

std::string checkCompressionOption(const std::string& text) {
  codecs::PlateCompression kind;
  if (codecs::plateCompressionNamed(text, &kind)) return "";
  return "want none, lzw, deflate or packbits";
}

codecs::PlateCompression compressionOption(const std::string& text) {
  codecs::PlateCompression kind = codecs::PlateCompression::kNone;
  // Sets kind again so that the result does not depend on what a failed lookup left in it.
  if (!codecs::plateCompressionNamed(text, &kind)) kind = codecs::PlateCompression::kNone;
  return kind;
}

PlateFormat plateFormatFor(const ResolutionOption& resolution, codecs::PlateCompression compression,
                           const bands::ImageFacts& facts, std::string* warning) {
  warning->clear();
  PlateFormat format;
  format.anySize = true;
  format.compression = compression;
  // A number wins over keep; with neither, the resolution stays as PlateFormat initialises it.
  if (resolution.dpi != 0) {
    format.resolution = sameOnBothAxes(resolution.dpi);
  } else if (resolution.keep) {
    using Unit = bands::Resolution::Unit;
    const std::optional<bands::Resolution>& r = facts.resolution;
    if (r && r->unit != Unit::kNone) {
      // The fractions are copied unreduced and unconverted, so 1181/10 per centimetre loses
      // nothing to rounding.
      format.resolution = {r->xNumerator, r->xDenominator, r->yNumerator, r->yDenominator,
                           r->unit == Unit::kCentimetre ? kUnitCentimetre : kUnitInch};
    } else {
      format.resolution = sameOnBothAxes(kDefaultDpi);
      *warning = r ? "Предупреждение: в файле указано только соотношение сторон пикселя, без "
                     "разрешения; пластинам задано 72 dpi"
                   : "Предупреждение: в файле не указано разрешение; пластинам задано 72 dpi";
    }
  }
  return format;
}

std::string leftOutChannelsLine(const bands::ImageFacts& facts) {
  // The count alone decides whether there is a line; names without a count are ignored.
  if (facts.leftOutCount <= 0) return "";
  std::string line = "Предупреждение: дополнительные каналы файла не вошли в пластины (каналов: " +
                     std::to_string(facts.leftOutCount) + ")";
  for (std::size_t i = 0; i < facts.leftOutNames.size(); ++i) {
    line += (i == 0 ? ": " : ", ") + quote(facts.leftOutNames[i]);
  }
  return line;
}
