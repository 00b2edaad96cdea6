#include "driver/run.h"

#include "platform/platform.h"
#include "runtime/log.h"
#include "runtime/options.h"

Option thresholdOption(std::int64_t* t) {
  return Option{"t", "", "int", "threshold (0-20)",
                [t](const std::string& text) { return parseIntValue(text, t); }};
}

int optionError(const FlagSet& flags, const std::string& message) {
  // One write, so the message and the usage text stay together.
  platform::writeStandardError(message + "\n" + flags.usage());
  return 2;
}

bool parseOptions(FlagSet& flags, const std::vector<std::string>& arguments, int* exitStatus) {
  std::vector<std::string> words;
  if (arguments.size() > 1) words.assign(arguments.begin() + 1, arguments.end());
  switch (flags.parse(words)) {
    case FlagSet::Outcome::kOk:
      return true;
    case FlagSet::Outcome::kHelp:
      platform::writeStandardError(flags.usage());
      *exitStatus = 0;
      return false;
    case FlagSet::Outcome::kError:
      *exitStatus = optionError(flags, flags.errorMessage());
      return false;
  }
  return false;
}

void logRunOpening(const std::string& inputPath, std::int64_t t) {
  logLine("Входной файл: " + inputPath);
  logLine("Порог (0-20): " + std::to_string(t));
}

RunStart startRun(const std::vector<std::string>& arguments) {
  RunStart start;
  FlagSet flags(arguments.empty() ? std::string() : arguments[0]);
  flags.add(thresholdOption(&start.settings.t));
  if (!parseOptions(flags, arguments, &start.exitStatus)) return start;

  if (flags.positional().empty()) {
    // The line has room for the program's name between its two blanks and
    // leaves it empty: it reads the same whatever the program was called as.
    platform::writeStandardOutput("Usage:  [-t N] <input_file>\n");
    start.exitStatus = 1;
    return start;
  }

  start.proceed = true;
  start.settings.inputPath = flags.positional()[0];
  start.settings.inkThreshold = inkThresholdFor(start.settings.t);
  logRunOpening(start.settings.inputPath, start.settings.t);
  return start;
}

void logClosingBanner() { logClosingBanner("7 итоговых файлов-пластин успешно созданы."); }

void logClosingBanner(std::string_view summary) {
  const std::string rule(54, '=');
  logLine(rule);
  logLine(summary);
  logLine(rule);
}

void fatal(std::string_view message) {
  logLine(message);
  platform::exitImmediately(1);
}

std::uint8_t inkThresholdFor(std::int64_t t) {
  // Unsigned arithmetic gives the two's-complement wrap without undefined
  // behaviour; the division must still be signed to truncate toward zero.
  const auto product = static_cast<std::int64_t>(static_cast<std::uint64_t>(t) * 255u);
  const std::int64_t q = product / 100;
  return static_cast<std::uint8_t>(255u - static_cast<std::uint64_t>(q));
}
