// What every platesep program shares around its stages: the command line
// "[-t N] <input_file>" with its help, errors and exit statuses, the two
// opening log lines, the ink threshold, and the closing banner. A program's
// main does the rest and is the only place that ends the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/options.h"

// What a run takes from its command line.
struct RunSettings {
  std::string inputPath;            // the first positional argument, unchanged
  std::int64_t t = 0;               // the -t value as given, unclamped
  std::uint8_t inkThreshold = 255;  // inkThresholdFor(t)
};

// Either the run goes on with `settings`, or the program is to end now with
// `exitStatus`, everything meant for the user having been written.
struct RunStart {
  bool proceed = false;
  int exitStatus = 0;
  RunSettings settings{};
};

// Reads `arguments` (the program name first, as typed; it names the program
// in the option parser's usage text) with the one option -t:
//   help word            usage text on standard error, exit status 0
//   option error         the message line and the usage text on standard
//                        error, exit status 2
//   no input path        "Usage:  [-t N] <input_file>" on standard output,
//                        exit status 1
// Otherwise logs "Входной файл: PATH" and "Порог (0-20): T" and goes on.
RunStart startRun(const std::vector<std::string>& arguments);

// The -t option of both programs, "-t int" with the help "threshold
// (0-20)": its value, as parseIntValue reads it, goes to *t.
Option thresholdOption(std::int64_t* t);

// Parses the words after the program name in `arguments` with `flags`.
// Returns true when the run goes on; otherwise it has written to standard
// error either the usage text (a help word; *exitStatus 0) or the option
// error and the usage text (*exitStatus 2).
bool parseOptions(FlagSet& flags, const std::vector<std::string>& arguments, int* exitStatus);

// Writes the option error `message` (one line, no line break) and the usage
// text to standard error, and returns the exit status of an option error, 2.
int optionError(const FlagSet& flags, const std::string& message);

// Logs the two lines that open the run on a file: "Входной файл: PATH" and
// "Порог (0-20): T".
void logRunOpening(const std::string& inputPath, std::int64_t t);

// Logs the banner that closes a complete run: a rule of 54 "=", the count
// of plates made, the rule again.
void logClosingBanner();
// The same banner around another line between the rules, for a run that
// makes other plates than the seven.
void logClosingBanner(std::string_view summary);

// Logs `message` and ends the process with status 1 at once: no clean-up, no
// joining of worker threads, child processes are not stopped. Only a
// program's main calls it; everything below hands its failures back.
[[noreturn]] void fatal(std::string_view message);

// The 8-bit ink threshold from the -t value: q = t * 255 / 100 in signed
// 64-bit arithmetic (the product wraps, the quotient truncates toward zero),
// then 255 - q reduced to its low 8 bits. -t 0 gives 255, -t 20 gives 204.
std::uint8_t inkThresholdFor(std::int64_t t);
