/*
 * Runs startRun in this process with both standard streams captured, and compares its answer and
 * its exact output with tables of command lines. One table holds the runs that go on, another
 * those that end with a usage text or an error. The rest covers the closing banner, the threshold
 * arithmetic and fatal, which needs a process of its own because it does not return.
 */
#include "driver/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

using Words = std::vector<std::string>;

// The quotes make an empty word visible in a failure message: {"platesep", ""} reads [ 'platesep'
// '' ].
std::string describe(const Words& words) {
  std::string text = "[";
  for (const std::string& w : words) text += " '" + w + "'";
  return text + " ]";
}

// What startRun did: its answer and everything it wrote.
struct Started {
  RunStart start;
  std::string out;
  std::string err;
};

// Both captures must end before the next call, since GoogleTest allows one capture per stream at a
// time.
Started start(const Words& arguments) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Started s;
  s.start = startRun(arguments);
  s.err = testing::internal::GetCapturedStderr();
  s.out = testing::internal::GetCapturedStdout();
  return s;
}

// Spelled out again here, so that a change to the text in startRun fails the tests.
const char kUsageLine[] = "Usage:  [-t N] <input_file>\n";

std::string optionUsage(const std::string& program) {
  return "Usage of " + program + ":\n  -t int\n    \tthreshold (0-20)\n";
}

TEST(StartRunTest, RunGoesOnWithTheInputAndTheThreshold) {
  struct Case {
    Words arguments;
    std::string input;
    std::int64_t t;
    int inkThreshold;
  };
  // The value's prefix sets its base: 0x14 is 20, and 010 is octal 8, which gives 2040 / 100 = 20
  // and 255 - 20 = 235. After -t, the word -1 is taken as the value and not as an option.
  const Case cases[] = {
      {{"platesep", "scan.tif"}, "scan.tif", 0, 255},
      {{"platesep", "-t", "20", "scan.tif"}, "scan.tif", 20, 204},
      {{"platesep", "--t=0x14", "D:\\jobs\\скан 1.tif"}, "D:\\jobs\\скан 1.tif", 20, 204},
      {{"platesep", "-t", "010", "scan.tif"}, "scan.tif", 8, 235},
      {{"platesep", "-t=100", "scan.tif"}, "scan.tif", 100, 0},
      {{"platesep", "-t", "-1", "scan.tif"}, "scan.tif", -1, 1},
      // Words after the input path are not options, and are ignored.
      {{"platesep", "in.tif", "-t", "5"}, "in.tif", 0, 255},
      {{"platesep", "--", "-odd.tif"}, "-odd.tif", 0, 255},
      // An empty argument is an empty path.
      {{"platesep", ""}, "", 0, 255},
  };
  for (const Case& c : cases) {
    const Started s = start(c.arguments);
    // Stops at the first case that does not go on, because the checks below need its settings; the
    // captured error text tells why it ended.
    ASSERT_TRUE(s.start.proceed) << describe(c.arguments) << "\n" << s.err;
    EXPECT_EQ(c.input, s.start.settings.inputPath) << describe(c.arguments);
    EXPECT_EQ(c.t, s.start.settings.t) << describe(c.arguments);
    EXPECT_EQ(c.inkThreshold, s.start.settings.inkThreshold) << describe(c.arguments);
    EXPECT_EQ("", s.out) << describe(c.arguments);
    const std::vector<std::string> want = {"Входной файл: " + c.input,
                                           "Порог (0-20): " + std::to_string(c.t)};
    // Log lines begin with a date and a time, so only their messages are compared.
    EXPECT_EQ(want, testsupport::logMessages(s.err)) << describe(c.arguments);
  }
}

TEST(StartRunTest, ProgramEndsWithItsTextsAndStatus) {
  const std::string usage = optionUsage("platesep");
  struct Case {
    Words arguments;
    int status;
    std::string out;
    std::string err;
  };
  // The word -5 is looked up as an option name, not read as a number. 08 fails because 8 is no
  // octal digit, and 9223372036854775808 is one more than a signed 64-bit integer holds.
  const Case cases[] = {
      // No input path: the fixed line on standard output, nothing else.
      {{"platesep"}, 1, kUsageLine, ""},
      {{"platesep", "-t", "5"}, 1, kUsageLine, ""},
      {{"platesep", "--"}, 1, kUsageLine, ""},
      {{}, 1, kUsageLine, ""},
      // Help: the usage text alone on standard error.
      {{"platesep", "-h"}, 0, "", usage},
      {{"platesep", "--help", "in.tif"}, 0, "", usage},
      {{"platesep", "-t", "3", "-help"}, 0, "", usage},
      // Option errors: the message line, then the usage text.
      {{"platesep", "-x", "in.tif"}, 2, "", "flag provided but not defined: -x\n" + usage},
      {{"platesep", "-5"}, 2, "", "flag provided but not defined: -5\n" + usage},
      {{"platesep", "-t"}, 2, "", "flag needs an argument: -t\n" + usage},
      {{"platesep", "-t", "08", "in.tif"},
       2,
       "",
       "invalid value \"08\" for flag -t: parse error\n" + usage},
      {{"platesep", "-t", "9223372036854775808", "in.tif"},
       2,
       "",
       "invalid value \"9223372036854775808\" for flag -t: value out of range\n" + usage},
      {{"platesep", "---t", "in.tif"}, 2, "", "bad flag syntax: ---t\n" + usage},
  };
  for (const Case& c : cases) {
    const Started s = start(c.arguments);
    EXPECT_FALSE(s.start.proceed) << describe(c.arguments);
    EXPECT_EQ(c.status, s.start.exitStatus) << describe(c.arguments);
    EXPECT_EQ(c.out, s.out) << describe(c.arguments);
    // Compared whole, so a log line would fail the case too: startRun logs only once it has an
    // input path.
    EXPECT_EQ(c.err, s.err) << describe(c.arguments);
  }
}

TEST(StartRunTest, UsageTextNamesTheProgramAsTyped) {
  // The names hold a path, non-ASCII letters, backslashes and a blank, and must all come back
  // unchanged.
  for (const std::string program :
       {"platesep-direct", "./путь/platesep", "C:\\Tools\\plate sep.exe"}) {
    const Started help = start({program, "-h"});
    EXPECT_EQ(0, help.start.exitStatus) << program;
    EXPECT_EQ(optionUsage(program), help.err);
    const Started wrong = start({program, "-x"});
    EXPECT_EQ(2, wrong.start.exitStatus) << program;
    EXPECT_EQ("flag provided but not defined: -x\n" + optionUsage(program), wrong.err);
    // The usage line for a missing input names no program at all.
    EXPECT_EQ(kUsageLine, start({program}).out) << program;
  }
}

TEST(ClosingBannerTest, ThreeLinesBetweenRulesOfFiftyFour) {
  testing::internal::CaptureStderr();
  logClosingBanner();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string rule(54, '=');
  // The rules are counted in characters, so the banner does not widen with the longer summary
  // between them.
  const std::vector<std::string> want = {rule, "7 итоговых файлов-пластин успешно созданы.", rule};
  EXPECT_EQ(want, testsupport::logMessages(err));
}

TEST(ThresholdTest, InkThresholdFollowsThePercentScale) {
  // Each step of t takes off 2.55 before truncation, so neighbours differ by 2 or 3: t = 1 gives
  // 255 - 2 and t = 2 gives 255 - 5.
  const int expected[21] = {255, 253, 250, 248, 245, 243, 240, 238, 235, 233, 230,
                            227, 225, 222, 220, 217, 215, 212, 210, 207, 204};
  for (int t = 0; t <= 20; ++t) EXPECT_EQ(expected[t], inkThresholdFor(t)) << "t=" << t;
}

TEST(ThresholdTest, InkThresholdOutsideTheHelpRangeWrapsToEightBits) {
  struct Case {
    std::int64_t t;
    int want;
  };
  // For t = -1, -255 / 100 truncates to -2, and 255 + 2 = 257 keeps 1 in its low 8 bits; rounding
  // down would give 2. The largest t wraps to itself less 254, and the smallest wraps back to
  // itself and stays negative in the division.
  const Case cases[] = {
      {21, 202},
      {50, 128},
      {100, 0},
      {101, 254},
      {-1, 1},
      {-101, 0},
      // The product wraps in 64 bits instead of trapping.
      {std::numeric_limits<std::int64_t>::max(), 84},
      {std::numeric_limits<std::int64_t>::min(), 173},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, inkThresholdFor(c.t)) << "t=" << c.t;
}

TEST(RunTest, FatalWritesOneLineAndExitsWithStatusOne) {
  // EXPECT_EXIT runs fatal in a child process, so the exit does not end the test program, and
  // hands the child's standard error to the matcher.
  EXPECT_EXIT(fatal("Ошибка: конец"), testing::ExitedWithCode(1),
              testing::Truly([](const std::string& s) {
                // regex_match must cover the whole text, so anything before or after the one line
                // fails.
                return std::regex_match(s, std::regex("[0-9/]{10} [0-9:]{8} Ошибка: конец\n"));
              }));
}

}  // namespace
