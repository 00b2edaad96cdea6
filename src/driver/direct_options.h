// platesep-direct's command line: "[options] FILE...", options anywhere
// before "--", as one table of rows (direct_options.cpp) that the option
// parser reads. An option is one row there and, where its value needs
// checking, a small function that the row calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/strip_encoder.h"
#include "plates/plate_options.h"
#include "screen/screen_settings.h"

// What a platesep-direct run takes from its command line.
struct DirectSettings {
  std::vector<std::string> inputs;    // the positional arguments, unchanged, in order
  std::int64_t t = 0;                 // -t as given, unclamped
  std::uint8_t inkThreshold = 255;    // inkThresholdFor(t)
  std::string outputFolder;           // -o: empty for beside each input
  std::optional<std::string> report;  // --report: a path, or "-" for standard output
  int zones = 0;                      // --zones: 0 for none
  unsigned threads = 0;               // --threads: 0 for the processors this process may use
  bool quiet = false;                 // -q
  bool version = false;               // --version
  ResolutionOption resolution;        // --resolution: not given, keep, or N dpi
  codecs::PlateCompression compression = codecs::PlateCompression::kNone;  // --compress
  // --screen and the options of the screen mode (--device-resolution,
  // --angles, --dot).
  screen::ScreenRequest screening;
};

// Either the run goes on with `settings`, or the program is to end now with
// `exitStatus`, everything meant for the user having been written.
struct DirectStart {
  bool proceed = false;
  int exitStatus = 0;
  DirectSettings settings{};
};

// Reads `arguments` (the program name first, as typed):
//   help word       usage text on standard error, exit status 0
//   option error    the message line and the usage text on standard error,
//                   exit status 2, before any file is looked at
//   --version       the versions on standard output, exit status 0
//   no input        "Usage:  [options] <input_file>..." on standard output,
//                   exit status 1
// The option errors read as the option parser's ("flag provided but not
// defined: -x", "invalid value \"0\" for flag -zones: ...").
DirectStart parseDirectCommandLine(const std::vector<std::string>& arguments);

// The text --version writes: the program's version, then one line for each
// library it decodes with.
std::string directVersionText();
