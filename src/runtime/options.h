// The command-line option parser: a table of options, each a row with its
// names, its value's name in the usage text, its help and the function that
// takes its value; the forms -name V, -name=V, --name V, --name=V (a switch
// takes no value), the help words -h, -help, --h, --help, and fixed English
// messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One row of the parser's table.
struct Option {
  std::string name;       // without dashes: "t", "output-dir"
  std::string shortName;  // a second name, "o", or empty
  // The value's name in the usage text ("int", "DIR"); empty for a switch,
  // which takes no value.
  std::string valueName;
  std::string help;
  // Takes the value as typed (an empty text for a switch). Returns "" when
  // it is accepted, else the problem, which the parser reports as
  // "invalid value %q for flag -NAME: PROBLEM". It is called once per
  // occurrence, in command-line order, so the last one counts where it
  // stores the value.
  std::function<std::string(const std::string& value)> apply;
};

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  // `programName` is the first word of the command line, as typed; it fills
  // the usage text's first line "Usage of NAME:".
  explicit FlagSet(std::string programName);

  // Declares an integer option, read back with intValue. Names are given
  // without dashes. Its value syntax is parseIntValue's.
  void addInt(const std::string& name, std::int64_t defaultValue, const std::string& help);

  // Declares an option by its row.
  void add(Option option);

  // Lets options stand anywhere before "--", as GNU tools take them: words
  // that do not begin with "-", and a lone "-", are positional arguments and
  // parsing goes on after them.
  void allowOptionsAfterArguments() { interspersed_ = true; }

  // Parses the words after the program name. Parsing stops at the first word
  // that does not begin with "-", at a lone "-" (unless options may come
  // after arguments), or after "--" (dropped); the rest are positional
  // arguments.
  Outcome parse(const std::vector<std::string>& words);

  std::int64_t intValue(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }

  // After kError: the one message line, without a line break, such as
  // "flag provided but not defined: -x".
  const std::string& errorMessage() const { return error_; }

  // "Usage of NAME:\n" followed by a two-line entry per option, in the
  // order they were declared: "  -t int" and "    \tHELP", or for a row
  // with two names "  -o, --output-dir DIR".
  std::string usage() const;

 private:
  struct Row {
    Option option;
    // For options declared with addInt: their value and default.
    std::shared_ptr<std::int64_t> intValue;
    std::int64_t intDefault = 0;
  };
  const Row* find(std::string_view name) const;
  Outcome fail(std::string message);  // stores the message, returns kError

  std::string programName_;
  std::vector<Row> rows_;
  std::vector<std::string> positional_;
  std::string error_;
  bool interspersed_ = false;
};

// Parses an integer option value: optional sign; decimal, 0x/0X hex, 0b/0B
// binary, 0o/0O or leading-0 octal; underscores only between digits or right
// after a base prefix. Returns "" on success, else "parse error" or
// "value out of range".
std::string parseIntValue(const std::string& text, std::int64_t* value);
