// Tests of the process runner and the program search against real child
// processes. The child is this test binary itself: started with the marker
// argument below, it does one small job during static initialisation and
// ends before any test runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testing/child_process.h"
#include "testing/test_support.h"

namespace platform {
namespace {

constexpr const char* kChildMarker = "--platesep-test-child";

using testsupport::fromPath;
using testsupport::ownArguments;
using testsupport::ownPath;
using testsupport::toPath;

// Child jobs:
//   echo ARGS...     writes each argument as "<length>:<bytes>" to stdout
//   streams          writes to stdout and stderr in turn
//   exit N [TEXT]    writes TEXT to stdout, then ends with status N
//   wait FILE        ends with status 0 once FILE exists (30 s at most)
bool runChildJob() {
  const std::vector<std::string> args = ownArguments();
  if (args.size() < 3 || args[1] != kChildMarker) return false;
  const std::string& job = args[2];
  if (job == "echo") {
    std::string out;
    for (std::size_t i = 3; i < args.size(); ++i)
      out += std::to_string(args[i].size()) + ":" + args[i];
    writeStandardOutput(out);
  } else if (job == "streams") {
    writeStandardOutput("out1\n");
    writeStandardError("err1\n");
    writeStandardOutput("out2\n");
  } else if (job == "exit" && args.size() > 3) {
    if (args.size() > 4) writeStandardOutput(args[4]);
    exitImmediately(static_cast<int>(std::stoll(args[3])));
  } else if (job == "wait" && args.size() > 3) {
    for (int i = 0; i < 3000 && !std::filesystem::exists(toPath(args[3])); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  exitImmediately(0);
}

const bool kIsChild = runChildJob();

std::vector<std::string> childArgs(std::vector<std::string> rest) {
  rest.insert(rest.begin(), kChildMarker);
  return rest;
}

TEST(ProcessRunnerTest, ChildReceivesEveryArgumentUnchanged) {
  ASSERT_FALSE(kIsChild);
  const std::vector<std::string> words = {
      "plain",
      "",
      "with blank",
      "say \"hi\"",
      "trailing\\",
      "C:\\dir with blank\\",
      "C:\\two\\\\",
      "\\\"",
      "\"",
      "tab\tand\nline",
      "Z:\\папка с пробелом\\вход файл.tif",
      "ё",
      "-channel",
      "*.tif",
  };
  std::vector<std::string> args = childArgs({"echo"});
  args.insert(args.end(), words.begin(), words.end());
  std::string output;
  const Error err = runProgram(ownPath(), args, &output);
  ASSERT_TRUE(err.ok()) << err.message() << "\n" << output;
  std::string want;
  for (const std::string& w : words) want += std::to_string(w.size()) + ":" + w;
  EXPECT_EQ(want, output);
}

TEST(ProcessRunnerTest, JoinsStandardOutputAndErrorInOrder) {
  std::string output;
  const Error err = runProgram(ownPath(), childArgs({"streams"}), &output);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ("out1\nerr1\nout2\n", output);
}

// A failed run still hands back what the child wrote.
TEST(ProcessRunnerTest, ReportsExitStatusAndKeepsTheOutput) {
  struct Case {
    long long code;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {1, "", "exit status 1"},
      {3, "partial\n", "exit status 3"},
      {2, "magick: boom\nsecond line", "exit status 2"},
#ifdef _WIN32
      {259, "", "exit status 259"},
      {-1073741819, "", "exit status 0xc0000005"},  // an access violation
#endif
  };
  for (const Case& c : cases) {
    std::string output = "stale";
    const Error err =
        runProgram(ownPath(), childArgs({"exit", std::to_string(c.code), c.text}), &output);
    EXPECT_EQ(c.want, err.message()) << c.code;
    EXPECT_EQ(c.text, output) << c.code;
  }
}

TEST(ProcessRunnerTest, StartFailureNamesTheProgram) {
  const std::filesystem::path missing = testsupport::scratchDirForTest() / "no-such-program.exe";
  std::string output = "stale";
  const Error err = runProgram(fromPath(missing), {"x"}, &output);
  ASSERT_FALSE(err.ok());
  const std::string prefix = "fork/exec " + fromPath(missing) + ": ";
  EXPECT_EQ(prefix, err.message().substr(0, prefix.size())) << err.message();
  EXPECT_GT(err.message().size(), prefix.size()) << "no system text";
  EXPECT_EQ("", output);
}

// Children started side by side must not inherit each other's pipe ends: a
// quick child's output would otherwise stay open until a slow sibling ends.
// The slow child here waits for a file that the test creates only after all
// quick runs have returned, so an inherited pipe end would hold them until
// the slow child gives up after 30 s, and the order check would fail.
TEST(ProcessRunnerTest, ConcurrentChildrenDoNotHoldEachOthersPipes) {
  const std::filesystem::path dir = testsupport::scratchDirForTest();
  const std::string self = ownPath();
  for (int round = 0; round < 3; ++round) {
    const std::filesystem::path flag = dir / ("go" + std::to_string(round));
    std::atomic<bool> slowDone{false};
    std::atomic<int> ready{0};
    auto waitForAll = [&] {
      ++ready;
      while (ready.load() < 4) std::this_thread::yield();
    };
    std::thread slow([&] {
      waitForAll();
      std::string output;
      EXPECT_TRUE(runProgram(self, childArgs({"wait", fromPath(flag)}), &output).ok()) << output;
      slowDone = true;
    });
    std::vector<std::thread> quick;
    std::atomic<int> quickFinishedBeforeSlow{0};
    for (int i = 0; i < 3; ++i) {
      quick.emplace_back([&, i] {
        waitForAll();
        const std::string word = "child " + std::to_string(i);
        std::string output;
        const Error err = runProgram(self, childArgs({"echo", word}), &output);
        EXPECT_TRUE(err.ok()) << err.message();
        EXPECT_EQ(std::to_string(word.size()) + ":" + word, output);
        if (!slowDone.load()) ++quickFinishedBeforeSlow;
      });
    }
    for (std::thread& t : quick) t.join();
    std::ofstream(flag).put('x');
    slow.join();
    ASSERT_EQ(3, quickFinishedBeforeSlow.load()) << "round " << round;
  }
}

#ifdef _WIN32
// The program search on Windows: PATH with quoted entries, PATHEXT, and the
// refusal of programs found through the current directory or a relative
// entry. The environment and the current directory are restored afterwards.
class ProgramSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedCwd_ = std::filesystem::current_path();
    dir_ = testsupport::scratchDirForTest("program-search-");
  }
  void TearDown() override { std::filesystem::current_path(savedCwd_); }

  // Sets PATH and PATHEXT for the rest of the test.
  void setSearch(const std::wstring& path, const std::wstring& pathExt) {
    path_.reset();
    pathExt_.reset();
    path_.emplace("PATH", fromPath(std::filesystem::path(path)));
    pathExt_.emplace("PATHEXT", fromPath(std::filesystem::path(pathExt)));
  }
  // Creates DIR/NAME (and DIR) as an empty file; returns its path.
  std::filesystem::path touch(const std::string& dir, const std::string& name) {
    const std::filesystem::path d = dir_ / toPath(dir);
    std::filesystem::create_directories(d);
    std::ofstream(d / toPath(name)).put('x');
    return d / toPath(name);
  }

  std::optional<testsupport::ScopedEnvironment> path_, pathExt_;
  std::filesystem::path savedCwd_, dir_;
};

TEST_F(ProgramSearchTest, FindsProgramInAbsoluteEntryWithPathExt) {
  const std::filesystem::path tool = touch("папка с пробелом", "tool.exe");
  touch("other", "unrelated.exe");
  setSearch((dir_ / "other").wstring() + L";" + tool.parent_path().wstring(), L".COM;.EXE");
  std::string found;
  const Error err = findProgram("tool", &found);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_TRUE(std::filesystem::equivalent(tool, toPath(found))) << found;

  // A name that already carries an executable extension is taken as it is.
  found.clear();
  ASSERT_TRUE(findProgram("tool.exe", &found).ok());
  EXPECT_TRUE(std::filesystem::equivalent(tool, toPath(found))) << found;
}

TEST_F(ProgramSearchTest, QuotedEntryMayHoldSemicolon) {
  const std::filesystem::path tool = touch("semi;colon", "tool.exe");
  setSearch(L"\"" + tool.parent_path().wstring() + L"\"", L".EXE");
  std::string found;
  const Error err = findProgram("tool", &found);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_TRUE(std::filesystem::equivalent(tool, toPath(found))) << found;
}

TEST_F(ProgramSearchTest, UsesOnlyExtensionsFromPathExt) {
  const std::filesystem::path tool = touch("ext", "tool.xyz");
  touch("ext", "other.exe");
  setSearch(tool.parent_path().wstring(), L".XYZ");
  std::string found;
  ASSERT_TRUE(findProgram("tool", &found).ok());
  EXPECT_TRUE(std::filesystem::equivalent(tool, toPath(found))) << found;
  EXPECT_EQ("exec: \"other\": executable file not found in %PATH%",
            findProgram("other", &found).message());
}

TEST_F(ProgramSearchTest, RefusesCurrentDirectoryAndRelativeEntries) {
  touch("cwd", "tool.exe");
  touch("cwd/rel", "reltool.exe");
  const std::filesystem::path elsewhere = touch("elsewhere", "both.exe");
  touch("cwd", "both.exe");
  std::filesystem::current_path(dir_ / "cwd");
  setSearch(L"rel;;" + elsewhere.parent_path().wstring(), L".COM;.EXE");

  struct Case {
    const char* name;
    const char* want;  // empty: found in `elsewhere`
  };
  const Case cases[] = {
      {"tool", "exec: \"tool\": cannot run executable found relative to current directory"},
      {"reltool", "exec: \"reltool\": cannot run executable found relative to current directory"},
      {"missing", "exec: \"missing\": executable file not found in %PATH%"},
      {"both", ""},
  };
  for (const Case& c : cases) {
    std::string found;
    const Error err = findProgram(c.name, &found);
    if (*c.want == '\0') {
      ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
      EXPECT_TRUE(std::filesystem::equivalent(elsewhere, toPath(found))) << found;
    } else {
      EXPECT_EQ(c.want, err.message()) << c.name;
    }
  }
}
#endif  // _WIN32

}  // namespace
}  // namespace platform
