/*
 * Turns the argument list into a filled DirectSettings and a decision to go on or to stop with an
 * exit status. Each table row ties an option's names and help to a small function, which gets the
 * option's text and either stores the value in the settings or returns a problem text; an empty
 * text means accepted. Rules about a single value sit in those functions, while the screen options
 * are checked together once the whole line is read. The rows keep a pointer to the settings, which
 * must therefore stay in place until parsing ends.
 */
#include "driver/direct_options.h"

#include <utility>

#include "codecs/library_versions.h"
#include "driver/run.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "runtime/options.h"

namespace {

// A whole number within [low, high], else the problem as the parser shows it.
std::string parseCount(const std::string& text, std::int64_t low, std::int64_t high,
                       std::int64_t* value) {
  // Parsed into a local, so *value stays untouched when the text is refused.
  std::int64_t parsed = 0;
  if (std::string problem = parseIntValue(text, &parsed); !problem.empty()) return problem;
  // Both ends are allowed: with 1 to 256, 256 passes and 257 gives "must be 1 to 256".
  if (parsed < low || parsed > high)
    return "must be " + std::to_string(low) + " to " + std::to_string(high);
  *value = parsed;
  return "";
}

// The folder must be there already: a host that names one has made it, and
// a typing error should not scatter plates into a new folder.
std::string takeOutputFolder(const std::string& text, DirectSettings* s) {
  if (text.empty()) return "empty folder name";
  if (!platform::isFolder(text)) return "no such folder";
  s->outputFolder = text;
  return "";
}

// Refuses only an empty name; "-" is stored like any other text, for the code that writes the
// report to interpret.
std::string takeReport(const std::string& text, DirectSettings* s) {
  if (text.empty()) return "empty file name";
  s->report = text;
  return "";
}

std::string takeZones(const std::string& text, DirectSettings* s) {
  std::int64_t n = 0;
  std::string problem = parseCount(text, 1, 256, &n);
  if (problem.empty()) s->zones = static_cast<int>(n);
  return problem;
}

std::string takeThreads(const std::string& text, DirectSettings* s) {
  std::int64_t n = 0;
  std::string problem = parseCount(text, 1, 1024, &n);
  // The range starts at 1, so 0 can't be typed and keeps meaning that no limit was given. At most
  // 1024 gets here, so the cast loses nothing.
  if (problem.empty()) s->threads = static_cast<unsigned>(n);
  return problem;
}

std::string takeScreen(const std::string& text, DirectSettings* s) {
  s->screening.wanted = true;
  return screen::parseRuling(text, &s->screening.settings.ruling);
}

// Notes the first option given that only the screen mode takes.
void screenOnly(const char* name, DirectSettings* s) {
  // An empty name means none was seen yet, so "--dot round --angles 15,75,0,45" leaves "dot" here.
  if (s->screening.screenOnly.empty()) s->screening.screenOnly = name;
}

std::string takeDeviceResolution(const std::string& text, DirectSettings* s) {
  // Only noted, not refused, because --screen may still follow later on the line.
  screenOnly("device-resolution", s);
  return screen::parseDeviceResolution(text, &s->screening.settings.deviceResolution);
}

std::string takeAngles(const std::string& text, DirectSettings* s) {
  screenOnly("angles", s);
  return screen::parseAngles(text, &s->screening.settings.angles);
}

std::string takeDot(const std::string& text, DirectSettings* s) {
  screenOnly("dot", s);
  return screen::parseDot(text, &s->screening.settings.dot);
}

std::string takeResolution(const std::string& text, DirectSettings* s) {
  std::string problem = checkResolutionOption(text);
  // Converted only after the check has accepted the text; a refused one leaves the earlier setting
  // as it was.
  if (problem.empty()) s->resolution = resolutionOption(text);
  return problem;
}

std::string takeCompression(const std::string& text, DirectSettings* s) {
  std::string problem = checkCompressionOption(text);
  if (problem.empty()) s->compression = compressionOption(text);
  return problem;
}

// The options, in the order the usage text lists them. A new option is a row
// here; its value goes into DirectSettings.
std::vector<Option> directOptions(DirectSettings* s) {
  const auto row = [s](std::string name, std::string shortName, std::string valueName,
                       std::string help, std::string (*take)(const std::string&, DirectSettings*)) {
    // The inner lambda copies both pointers, since it is called after this function has returned.
    return Option{std::move(name), std::move(shortName), std::move(valueName), std::move(help),
                  [s, take](const std::string& value) { return take(value, s); }};
  };
  const auto flag = [](bool* on) {
    return [on](const std::string&) {
      *on = true;
      return std::string();
    };
  };
  return {
      thresholdOption(&s->t),
      row("output-dir", "o", "DIR", "write the plates into the existing folder DIR",
          takeOutputFolder),
      row("report", "", "FILE", "write a JSON report of the run to FILE (- for standard output)",
          takeReport),
      row("zones", "", "N", "report the coverage of N equal vertical stripes too (1-256)",
          takeZones),
      row("threads", "", "N",
          "use at most N threads for decoding (default: the processors this process may use)",
          takeThreads),
      row("resolution", "", "keep|N",
          "plates' resolution: keep (the input file's) or N dpi, 1-100000 (default: 72 dpi)",
          takeResolution),
      row("compress", "", "none|lzw|deflate|packbits", "compression of the plates (default: none)",
          takeCompression),
      row("screen", "", "LPI",
          "write four 1-bit screened plates at LPI lines per inch instead of the seven",
          takeScreen),
      row("device-resolution", "", "DPI",
          "the platesetter's resolution for --screen, in dots per inch (default 2400)",
          takeDeviceResolution),
      row("angles", "", "C,M,Y,K",
          "the screen angles for --screen, in degrees (default 15,75,0,45)", takeAngles),
      row("dot", "", "SHAPE", "the dot for --screen: euclidean (default) or round", takeDot),
      Option{"quiet", "q", "", "log only warnings, errors and the summary", flag(&s->quiet)},
      Option{"version", "", "", "print the versions of the program and its libraries",
             flag(&s->version)},
  };
}

}  // namespace

std::string directVersionText() {
  return std::string("platesep-direct ") + PLATESEP_VERSION + "\n" + codecs::libraryVersions();
}

DirectStart parseDirectCommandLine(const std::vector<std::string>& arguments) {
  DirectStart start;
  // The options write through this reference's address, straight into the object that is returned.
  DirectSettings& s = start.settings;
  FlagSet flags(arguments.empty() ? std::string() : arguments[0]);
  for (Option& option : directOptions(&s)) flags.add(std::move(option));
  flags.allowOptionsAfterArguments();
  if (!parseOptions(flags, arguments, &start.exitStatus)) return start;
  // Comes before the --version branch, so a bad mix of screen options is reported even when
  // --version is given.
  if (const std::string problem = screen::checkScreenRequest(s.screening); !problem.empty()) {
    start.exitStatus = optionError(flags, problem);
    return start;
  }
  // Handled ahead of the input check, so --version needs no file.
  if (s.version) {
    platform::writeStandardOutput(directVersionText());
    start.exitStatus = 0;
    return start;
  }
  if (flags.positional().empty()) {
    platform::writeStandardOutput("Usage:  [options] <input_file>...\n");
    start.exitStatus = 1;
    return start;
  }
  s.inputs = flags.positional();
  // Derived only now, when t has its final value; this replaces the field's initial 255 even if -t
  // was not given.
  s.inkThreshold = inkThresholdFor(s.t);
  // Set last, so each earlier return leaves proceed false and the caller ends with exitStatus.
  start.proceed = true;
  return start;
}
