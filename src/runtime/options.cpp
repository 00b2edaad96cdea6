#include "runtime/options.h"

#include <limits>
#include <string_view>
#include <utility>

#include "base/quote.h"

namespace {

const char kParseError[] = "parse error";
const char kOutOfRange[] = "value out of range";

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string parseIntValue(const std::string& text, std::int64_t* value) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }

  int base = 10;
  bool afterPrefix = false;  // an underscore may follow 0x, 0b or 0o directly
  if (s.size() >= 2 && s[0] == '0') {
    int prefixBase = 0;
    switch (s[1]) {
      case 'x':
      case 'X':
        prefixBase = 16;
        break;
      case 'b':
      case 'B':
        prefixBase = 2;
        break;
      case 'o':
      case 'O':
        prefixBase = 8;
        break;
      default:
        break;
    }
    if (prefixBase != 0) {
      base = prefixBase;
      s.remove_prefix(2);
      afterPrefix = true;
    } else {
      base = 8;  // a bare leading zero means octal; the zero stays a digit
    }
  }

  // The whole text is checked for syntax before the range, so a long but
  // malformed value reads "parse error", not "value out of range".
  std::uint64_t magnitude = 0;
  bool overflow = false;
  bool sawDigit = false;
  bool previousWasDigit = false;
  bool previousWasUnderscore = false;
  for (const char c : s) {
    if (c == '_') {
      if (!(previousWasDigit || (afterPrefix && !sawDigit && !previousWasUnderscore))) {
        return kParseError;
      }
      previousWasDigit = false;
      previousWasUnderscore = true;
      continue;
    }
    const int d = digitValue(c);
    if (d < 0 || d >= base) return kParseError;
    if (!overflow) {
      const auto limit = std::numeric_limits<std::uint64_t>::max();
      if (magnitude > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
        overflow = true;
      } else {
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      }
    }
    sawDigit = true;
    previousWasDigit = true;
    previousWasUnderscore = false;
  }
  if (!sawDigit || previousWasUnderscore) return kParseError;

  const auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (overflow || magnitude > maxPositive + (negative ? 1 : 0)) return kOutOfRange;
  if (negative) {
    // -(2^63) has no positive counterpart, so negate in unsigned arithmetic.
    *value = static_cast<std::int64_t>(~magnitude + 1);
  } else {
    *value = static_cast<std::int64_t>(magnitude);
  }
  return "";
}

FlagSet::FlagSet(std::string programName) : programName_(std::move(programName)) {}

void FlagSet::addInt(const std::string& name, std::int64_t defaultValue, const std::string& help) {
  auto value = std::make_shared<std::int64_t>(defaultValue);
  Option option{name, "", "int", help, [value](const std::string& text) {
                  std::int64_t parsed = 0;
                  std::string problem = parseIntValue(text, &parsed);
                  if (problem.empty()) *value = parsed;
                  return problem;
                }};
  rows_.push_back(Row{std::move(option), value, defaultValue});
}

void FlagSet::add(Option option) { rows_.push_back(Row{std::move(option), nullptr, 0}); }

const FlagSet::Row* FlagSet::find(std::string_view name) const {
  for (const Row& row : rows_) {
    if (row.option.name == name || (!row.option.shortName.empty() && row.option.shortName == name))
      return &row;
  }
  return nullptr;
}

std::int64_t FlagSet::intValue(const std::string& name) const {
  const Row* row = find(name);
  return row != nullptr && row->intValue ? *row->intValue : 0;
}

FlagSet::Outcome FlagSet::fail(std::string message) {
  error_ = std::move(message);
  return Outcome::kError;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& words) {
  positional_.clear();
  error_.clear();
  std::size_t next = 0;
  while (next < words.size()) {
    const std::string& word = words[next];
    // A word that does not start with "-", and a lone "-" (often a name for
    // standard input), are positional arguments: the first of them ends the
    // options unless options may follow arguments.
    if (word.size() < 2 || word[0] != '-') {
      if (!interspersed_) break;
      positional_.push_back(word);
      ++next;
      continue;
    }
    std::size_t dashes = 1;
    if (word[1] == '-') {
      dashes = 2;
      if (word.size() == 2) {  // "--" ends the options and is dropped
        ++next;
        break;
      }
    }
    std::string_view name = std::string_view(word).substr(dashes);
    if (name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
    ++next;

    bool hasValue = false;
    std::string_view value;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      hasValue = true;
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    const Row* row = find(name);
    if (row == nullptr) {
      // The help words count only while no option of that name is declared.
      if (name == "h" || name == "help") return Outcome::kHelp;
      return fail("flag provided but not defined: -" + std::string(name));
    }
    const bool isSwitch = row->option.valueName.empty();
    if (isSwitch && hasValue) {
      return fail("invalid value " + quote(value) + " for flag -" + std::string(name) +
                  ": the flag takes no value");
    }
    if (!hasValue && !isSwitch) {
      // The next word is the value whatever it looks like, so "-t -5" works.
      if (next == words.size()) return fail("flag needs an argument: -" + std::string(name));
      value = words[next++];
    }
    const std::string problem = row->option.apply(std::string(value));
    if (!problem.empty()) {
      return fail("invalid value " + quote(value) + " for flag -" + std::string(name) + ": " +
                  problem);
    }
  }
  positional_.insert(positional_.end(), words.begin() + static_cast<std::ptrdiff_t>(next),
                     words.end());
  return Outcome::kOk;
}

std::string FlagSet::usage() const {
  std::string text = "Usage of " + programName_ + ":\n";
  for (const Row& row : rows_) {
    const Option& o = row.option;
    // Integer options show one dash whatever their length, as they always
    // have; the rows' long names show two, as GNU tools are typed. The
    // parser takes either.
    const bool oneDash = row.intValue != nullptr;
    const auto dashed = [oneDash](const std::string& name) {
      return (name.size() == 1 || oneDash ? "-" : "--") + name;
    };
    text += "  ";
    if (!o.shortName.empty()) text += dashed(o.shortName) + ", ";
    text += dashed(o.name);
    if (!o.valueName.empty()) text += " " + o.valueName;
    text += "\n    \t" + o.help;
    if (row.intValue && row.intDefault != 0)
      text += " (default " + std::to_string(row.intDefault) + ")";
    text += "\n";
  }
  return text;
}
