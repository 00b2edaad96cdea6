/*
 * Checks the command-line parser and its integer syntax with tables of inputs and exact expected
 * results. In the tables a command line gets a new FlagSet, because parse clears the positional
 * words and the error but leaves option values as earlier calls set them. One parser has the
 * single integer option -t; RowFlags adds a value option and a switch whose functions record what
 * they receive. parseIntValue is also called directly, so its ranges and underscore rules are
 * tested apart from the splitting of words.
 */
#include "runtime/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using Outcome = FlagSet::Outcome;
using Words = std::vector<std::string>;

// No "(default 0)" follows the help, because usage() leaves out a default of zero.
const char kUsage[] =
    "Usage of platesep:\n"
    "  -t int\n"
    "    \tthreshold (0-20)\n";

// An integer option keeps its value in memory shared with its apply function, so a copied FlagSet
// would still write to the same integer. Calling this again, rather than copying a result, gives
// an independent parser.
FlagSet thresholdFlags() {
  FlagSet flags("platesep");
  flags.addInt("t", 0, "threshold (0-20)");
  return flags;
}

// The quotes make empty words visible in a failure: {"", "b"} prints as [ '' 'b' ].
std::string describe(const Words& words) {
  std::string text = "[";
  for (const std::string& w : words) text += " '" + w + "'";
  return text + " ]";
}

// For {"-t", "4", "--", "--", "-t"}, -t takes 4, the first "--" is dropped and ends the loop, and
// the second "--" and the last "-t" are copied to positional() without being looked at.
TEST(FlagSetTest, AcceptedCommandLines) {
  struct Case {
    Words words;
    std::int64_t t;
    Words positional;
  };
  const Case cases[] = {
      {{}, 0, {}},
      {{"in.tif"}, 0, {"in.tif"}},
      {{"-t", "5", "in.tif"}, 5, {"in.tif"}},
      {{"-t=5", "in.tif"}, 5, {"in.tif"}},
      {{"--t", "5", "in.tif"}, 5, {"in.tif"}},
      {{"--t=5", "in.tif"}, 5, {"in.tif"}},
      // The word after the option is its value whatever it looks like.
      {{"-t", "-5", "in.tif"}, -5, {"in.tif"}},
      // The last one counts.
      {{"-t", "3", "-t=7", "--t", "9", "in.tif"}, 9, {"in.tif"}},
      // Words after the first positional are never options.
      {{"in.tif", "-t", "5"}, 0, {"in.tif", "-t", "5"}},
      {{"in.tif", "-x"}, 0, {"in.tif", "-x"}},
      // A lone "-" is positional; "--" is dropped and ends the options.
      {{"-"}, 0, {"-"}},
      {{"-", "-t", "5"}, 0, {"-", "-t", "5"}},
      {{"--"}, 0, {}},
      {{"--", "-odd.tif"}, 0, {"-odd.tif"}},
      {{"-t", "4", "--", "--", "-t"}, 4, {"--", "-t"}},
      {{"-t=-3", ""}, -3, {""}},
      {{"", "-t", "1"}, 0, {"", "-t", "1"}},
      {{"-t", "0x14", "a", "b"}, 20, {"a", "b"}},
      {{"-t", "010"}, 8, {}},
  };
  for (const Case& c : cases) {
    FlagSet flags = thresholdFlags();
    // A failed parse returns before it copies the remaining words to positional(), so the checks
    // below would mean little. ASSERT leaves the whole test, later cases included.
    ASSERT_EQ(Outcome::kOk, flags.parse(c.words))
        << describe(c.words) << " " << flags.errorMessage();
    EXPECT_EQ(c.t, flags.intValue("t")) << describe(c.words);
    EXPECT_EQ(c.positional, flags.positional()) << describe(c.words);
  }
}

// The name is cut at "=" before it is looked up, so "-h=1" asks for help just as "-h" does.
// Parsing returns there, and neither the unknown "-x" nor the malformed "---t" behind it is
// reached. The help word must stand where an option is expected: in {"-t", "-h"} it would be taken
// as the value of -t and fail as an integer.
TEST(FlagSetTest, HelpWordsWinOverEverythingAfterThem) {
  const Words cases[] = {
      {"-h"},       {"-help"},     {"--h"},        {"--help"},
      {"-h=1"},     {"--help=no"}, {"-help="},     {"-t", "5", "-h", "in.tif"},
      {"-h", "-x"}, {"-h", "-t"},  {"-h", "---t"},
  };
  for (const Words& words : cases) {
    FlagSet flags = thresholdFlags();
    EXPECT_EQ(Outcome::kHelp, flags.parse(words)) << describe(words);
    // Help is not an error: parse clears the message at its start and returns kHelp without going
    // through fail().
    EXPECT_EQ("", flags.errorMessage()) << describe(words);
  }
}

// Messages about a name show it with one dash and without its value, so "--x=3" is reported as -x,
// while "bad flag syntax" repeats the whole word. Only the first "=" splits a word, which is why
// "-t=5=6" has the value "5=6". Values appear quoted: the quote, backslash and tab are escaped and
// the byte 0xff is spelled \xff, but Cyrillic letters stay readable.
TEST(FlagSetTest, RejectedCommandLinesGiveOneExactMessage) {
  struct Case {
    Words words;
    const char* message;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=3"}, "flag provided but not defined: -x"},
      {{"-x", "in.tif"}, "flag provided but not defined: -x"},
      {{"-hh"}, "flag provided but not defined: -hh"},
      {{"-T", "5"}, "flag provided but not defined: -T"},
      // A negative number where the input path belongs is taken as an option.
      {{"-5"}, "flag provided but not defined: -5"},
      {{"-t", "1", "-5"}, "flag provided but not defined: -5"},
      {{"-t"}, "flag needs an argument: -t"},
      {{"--t"}, "flag needs an argument: -t"},
      {{"-t", "1", "-t"}, "flag needs an argument: -t"},
      {{"-t="}, "invalid value \"\" for flag -t: parse error"},
      {{"-t", ""}, "invalid value \"\" for flag -t: parse error"},
      {{"-t", "-t"}, "invalid value \"-t\" for flag -t: parse error"},
      {{"-t", "08"}, "invalid value \"08\" for flag -t: parse error"},
      {{"--t=1__0", "in.tif"}, "invalid value \"1__0\" for flag -t: parse error"},
      {{"-t", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -t: value out of range"},
      {{"-t=-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -t: value out of range"},
      {{"-t", "a\"b\\c\tд"}, "invalid value \"a\\\"b\\\\c\\tд\" for flag -t: parse error"},
      {{"-t", "порог"}, "invalid value \"порог\" for flag -t: parse error"},
      {{"-t", "5\xff"}, "invalid value \"5\\xff\" for flag -t: parse error"},
      {{"-t=5=6"}, "invalid value \"5=6\" for flag -t: parse error"},
      {{"---t"}, "bad flag syntax: ---t"},
      {{"---t=5"}, "bad flag syntax: ---t=5"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=5"}, "bad flag syntax: -=5"},
      {{"--=5"}, "bad flag syntax: --=5"},
      {{"-="}, "bad flag syntax: -="},
      {{"-t", "2", "---h"}, "bad flag syntax: ---h"},
      // Parsing stops at the first error.
      {{"-x", "-h"}, "flag provided but not defined: -x"},
      {{"-t=z", "-x"}, "invalid value \"z\" for flag -t: parse error"},
  };
  for (const Case& c : cases) {
    FlagSet flags = thresholdFlags();
    ASSERT_EQ(Outcome::kError, flags.parse(c.words)) << describe(c.words);
    EXPECT_EQ(c.message, flags.errorMessage()) << describe(c.words);
  }
}

// Integer options are listed with one dash even when the name is long, hence "-level" and not
// "--level".
TEST(FlagSetTest, UsageTextIsExact) {
  EXPECT_EQ(kUsage, thresholdFlags().usage());

  // The name is shown as typed; a non-zero default is shown after the help.
  FlagSet flags("C:\\Tools\\plate sep.exe");
  flags.addInt("t", 0, "threshold (0-20)");
  // A negative default counts as non-zero, so " (default -3)" is added to the help line.
  flags.addInt("level", -3, "level");
  EXPECT_EQ(
      "Usage of C:\\Tools\\plate sep.exe:\n"
      "  -t int\n"
      "    \tthreshold (0-20)\n"
      "  -level int\n"
      "    \tlevel (default -3)\n",
      flags.usage());
}

// Declared names are looked up before the help words, so declaring "h" turns -h into an ordinary
// option that takes 7. The name must match in full, which leaves "help" free to ask for help.
TEST(FlagSetTest, DefaultStaysUntilSetAndHelpCanBeDeclared) {
  FlagSet flags("p");
  flags.addInt("n", 42, "count");
  flags.addInt("h", 0, "height");
  ASSERT_EQ(Outcome::kOk, flags.parse({"-h", "7", "x"}));
  EXPECT_EQ(42, flags.intValue("n"));
  EXPECT_EQ(7, flags.intValue("h"));
  // "-help" is still a help word, since only "h" is declared.
  EXPECT_EQ(Outcome::kHelp, flags.parse({"-help"}));
}

// A parser with rows of every kind, recording each value it is given.
struct RowFlags {
  FlagSet flags{"prog"};
  std::vector<std::string> taken;
  bool quiet = false;
  // The functions below capture this, so a RowFlags must stay where it was built: in a copy or a
  // moved object they would still write to the members of the first one.
  explicit RowFlags(bool interspersed) {
    flags.addInt("t", 0, "threshold (0-20)");
    // The value is recorded before it is judged, so "bad" lands in taken as well. The returned
    // text becomes the end of the parser's error message.
    flags.add(Option{"output-dir", "o", "DIR", "folder", [this](const std::string& v) {
                       taken.push_back("o=" + v);
                       return std::string(v == "bad" ? "no such folder" : "");
                     }});
    // The empty third field makes this row a switch: the parser takes no following word for it and
    // refuses "-q=1" before calling the function.
    flags.add(Option{"quiet", "q", "", "quiet", [this](const std::string&) {
                       quiet = true;
                       return std::string();
                     }});
    if (interspersed) flags.allowOptionsAfterArguments();
  }
};

// An option with a value takes the next word even if that word names another option: in {"a",
// "-o", "-q"} the folder is "-q" and quiet stays false. "--o=" does carry a value, the empty one,
// so the word after it is left alone. When options may follow arguments, words passed over earlier
// come before those left after "--", which keeps positional() in typed order.
TEST(FlagSetTest, RowsTakeTheirValuesUnderEitherNameAndInOrder) {
  struct Case {
    Words words;
    bool interspersed;
    std::int64_t t;
    Words taken;
    bool quiet;
    Words positional;
  };
  const Case cases[] = {
      {{"-o", "out", "a.tif"}, false, 0, {"o=out"}, false, {"a.tif"}},
      {{"--output-dir=x", "-output-dir", "y", "a"}, false, 0, {"o=x", "o=y"}, false, {"a"}},
      {{"-q", "--o=", "a"}, false, 0, {"o="}, true, {"a"}},
      // Without interspersing, words after the first file stay words.
      {{"a", "-t", "5", "-q"}, false, 0, {}, false, {"a", "-t", "5", "-q"}},
      // With it, options stand anywhere before "--".
      {{"a", "-t", "5", "b", "-q", "-o", "d"}, true, 5, {"o=d"}, true, {"a", "b"}},
      {{"-", "a", "--t=2"}, true, 2, {}, false, {"-", "a"}},
      {{"a", "--", "-t", "5", "-q"}, true, 0, {}, false, {"a", "-t", "5", "-q"}},
      {{"a", "-o", "-q"}, true, 0, {"o=-q"}, false, {"a"}},
      {{"", "b"}, true, 0, {}, false, {"", "b"}},
  };
  for (const Case& c : cases) {
    RowFlags r(c.interspersed);
    ASSERT_EQ(Outcome::kOk, r.flags.parse(c.words))
        << describe(c.words) << " " << r.flags.errorMessage();
    EXPECT_EQ(c.t, r.flags.intValue("t")) << describe(c.words);
    // Comparing the whole list checks the number and order of the calls too, not just the last
    // value.
    EXPECT_EQ(c.taken, r.taken) << describe(c.words);
    EXPECT_EQ(c.quiet, r.quiet) << describe(c.words);
    EXPECT_EQ(c.positional, r.flags.positional()) << describe(c.words);
  }
}

// The message uses the name that was typed, not the row's main name: -o stays "-o", and
// "--output-dir" loses one dash. "-q=1" is refused by the parser itself, so its reason does not
// come from the row's function.
TEST(FlagSetTest, RowErrorsNameTheOptionAsTyped) {
  struct Case {
    Words words;
    const char* message;
  };
  const Case cases[] = {
      {{"a", "-o", "bad"}, "invalid value \"bad\" for flag -o: no such folder"},
      {{"--output-dir=bad"}, "invalid value \"bad\" for flag -output-dir: no such folder"},
      {{"a", "-o"}, "flag needs an argument: -o"},
      {{"-q=1", "a"}, "invalid value \"1\" for flag -q: the flag takes no value"},
      {{"a", "-x"}, "flag provided but not defined: -x"},
      {{"a", "-5"}, "flag provided but not defined: -5"},
      {{"a", "---q"}, "bad flag syntax: ---q"},
  };
  for (const Case& c : cases) {
    // Options may follow arguments here; otherwise the leading "a" would end the options and cases
    // such as {"a", "-x"} would be accepted.
    RowFlags r(true);
    ASSERT_EQ(Outcome::kError, r.flags.parse(c.words)) << describe(c.words);
    EXPECT_EQ(c.message, r.flags.errorMessage()) << describe(c.words);
  }
  RowFlags r(true);
  // "a" and the switch are handled first, then --help returns before the undeclared "-x" can be
  // reported.
  EXPECT_EQ(Outcome::kHelp, r.flags.parse({"a", "-q", "--help", "-x"}));
}

// Rows appear in the order the constructor declares them. Rows made with add() show two dashes
// before a long name, and a switch shows no value name.
TEST(FlagSetTest, UsageListsRowsWithBothNames) {
  EXPECT_EQ(
      "Usage of prog:\n"
      "  -t int\n"
      "    \tthreshold (0-20)\n"
      "  -o, --output-dir DIR\n"
      "    \tfolder\n"
      "  -q, --quiet\n"
      "    \tquiet\n",
      RowFlags(true).flags.usage());
}

// A leading zero is kept as a digit, so "0_7" has its underscore after a digit, while "0x_1F"
// relies on the exception directly after a prefix. The lowest value works because a minus sign
// raises the limit by one: "-9223372036854775808" has the magnitude 2^63, which is then negated in
// unsigned arithmetic.
TEST(ParseIntValueTest, AcceptedValues) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"00", 0},
      {"-0", 0},
      {"+0", 0},
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"1_000", 1000},
      {"1_2_3", 123},
      {"010", 8},
      {"-010", -8},
      {"0_7", 7},
      {"0_10", 8},
      {"0o17", 15},
      {"0O17", 15},
      {"0o_17", 15},
      {"0x14", 20},
      {"0X1f", 31},
      {"0x_1F", 31},
      {"0xdead_BEEF", 0xdeadbeef},
      {"-0x10", -16},
      {"+0x10", 16},
      {"0b101", 5},
      {"0B_1_0", 2},
      {"-0b1", -1},
      {"0000000000000000000000000000000000000001", 1},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<std::int64_t>::max()},
      {"-0x8000000000000000", std::numeric_limits<std::int64_t>::min()},
      {"0777777777777777777777", std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    // No case expects 12345, so a call that reports success without storing a result is noticed.
    std::int64_t value = 12345;
    EXPECT_EQ("", parseIntValue(c.text, &value)) << c.text;
    EXPECT_EQ(c.want, value) << c.text;
  }
}

// Two checks lead to "value out of range". 18446744073709551615 still fits the unsigned 64-bit
// magnitude and fails only against the signed limit; 18446744073709551616 is caught at its last
// digit, where 1844674407370955161 exceeds (2^64 - 1 - 6) / 10 = 1844674407370955160. After such
// an overflow the loop still reads the remaining characters, so a trailing "x" or "_" gives "parse
// error". In "1e3" the letter e counts as digit 14, which base 10 refuses.
TEST(ParseIntValueTest, RejectedValues) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"", "parse error"},
      {"+", "parse error"},
      {"-", "parse error"},
      {"+-5", "parse error"},
      {"--5", "parse error"},
      {" 5", "parse error"},
      {"5 ", "parse error"},
      {"5.0", "parse error"},
      {"1e3", "parse error"},
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"1__0", "parse error"},
      {"-_1", "parse error"},
      {"0_", "parse error"},
      {"_", "parse error"},
      {"08", "parse error"},
      {"09", "parse error"},
      {"0_8", "parse error"},
      {"0x", "parse error"},
      {"0X", "parse error"},
      {"0x_", "parse error"},
      {"0x__1", "parse error"},
      {"0x1_", "parse error"},
      {"0xg", "parse error"},
      {"0b", "parse error"},
      {"0b102", "parse error"},
      {"0b2", "parse error"},
      {"0o", "parse error"},
      {"0o8", "parse error"},
      {"00x1", "parse error"},
      {"0_x1", "parse error"},
      {"x1", "parse error"},
      {"1f", "parse error"},
      {"٣", "parse error"},  // an Arabic-Indic digit is not a decimal digit here
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"+9223372036854775808", "value out of range"},
      {"18446744073709551615", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"99999999999999999999999999999999999999", "value out of range"},
      {"0x8000000000000000", "value out of range"},
      {"-0x8000000000000001", "value out of range"},
      {"0x1_0000_0000_0000_0000", "value out of range"},
      {"0b1"
       "000000000000000000000000000000000000000000000000000000000000000",
       "value out of range"},  // 2^63
      // Syntax is judged over the whole text before the range.
      {"99999999999999999999999999999x", "parse error"},
      {"99999999999999999999999999999_", "parse error"},
  };
  for (const Case& c : cases) {
    std::int64_t value = 12345;
    EXPECT_EQ(c.problem, parseIntValue(c.text, &value)) << c.text;
    // addInt relies on the empty result before it stores a value, and direct callers can likewise
    // keep a default in the target across a failed call.
    EXPECT_EQ(12345, value) << c.text << ": a rejected value must leave the target alone";
  }
}

}  // namespace
