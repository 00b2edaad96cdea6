// The command-line option parser: a small set of signed 64-bit integer
// options, with the forms -name V, -name=V, --name V, --name=V, the help
// words -h, -help, --h, --help, and fixed English messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  // `programName` is the first word of the command line, as typed; it fills
  // the usage text's first line "Usage of NAME:".
  explicit FlagSet(std::string programName);

  // Declares an integer option. Names are given without dashes.
  void addInt(const std::string& name, std::int64_t defaultValue, const std::string& help);

  // Checks a text option's value: "" when it is good, else the problem,
  // which follows "invalid value "V" for flag -NAME: " in the message.
  using TextCheck = std::function<std::string(const std::string& value)>;
  // Declares a text option, listed after the integer ones as
  // "  -NAME VALUENAME" and its help, with its default when it has one.
  void addText(const std::string& name, const std::string& defaultValue,
               const std::string& valueName, const std::string& help, TextCheck check);

  // Parses the words after the program name. Parsing stops at the first word
  // that does not begin with "-", at a lone "-", or after "--" (dropped);
  // the rest are positional arguments.
  Outcome parse(const std::vector<std::string>& words);

  std::int64_t intValue(const std::string& name) const;
  // The value given for a text option, or its default.
  std::string textValue(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }

  // After kError: the one message line, without a line break, such as
  // "flag provided but not defined: -x".
  const std::string& errorMessage() const { return error_; }

  // "Usage of NAME:\n" followed by a two-line entry per option.
  std::string usage() const;

 private:
  struct IntFlag {
    std::string name;
    std::int64_t value;
    std::int64_t defaultValue;
    std::string help;
  };
  struct TextFlag {
    std::string name;
    std::string value;
    std::string defaultValue;
    std::string valueName;
    std::string help;
    TextCheck check;
  };
  IntFlag* find(std::string_view name);
  TextFlag* findText(std::string_view name);
  Outcome fail(std::string message);  // stores the message, returns kError

  std::string programName_;
  std::vector<IntFlag> flags_;
  std::vector<TextFlag> textFlags_;
  std::vector<std::string> positional_;
  std::string error_;
};

// Parses an integer option value: optional sign; decimal, 0x/0X hex, 0b/0B
// binary, 0o/0O or leading-0 octal; underscores only between digits or right
// after a base prefix. Returns "" on success, else "parse error" or
// "value out of range".
std::string parseIntValue(const std::string& text, std::int64_t* value);
