// The extraction stage against a fake magick: this test binary itself,
// installed as "magick" in a folder of its own that PATH names. The fake
// reads what to do from the input file, so every split of a test can behave
// differently.
#include "extraction/extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "naming/naming.h"
#include "platform/platform.h"
#include "testing/child_process.h"
#include "testing/test_support.h"

namespace {

using testsupport::fromPath;
using testsupport::toPath;

bool waitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string unescapeLineBreaks(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The fake magick, run when this binary is started under the name "magick".
// It first records its arguments, one a line, in OUTPUT.args; then it follows
// the lines of the input file that begin with its channel's name:
//   NAME wait PATH        waits until PATH exists; after 30 s it gives up,
//                         writes OUTPUT.gave-up and ends with status 101
//   NAME fail CODE TEXT   writes TEXT ("\n" for a line break), ends with CODE
// and, when no line made it fail, writes "separated" into OUTPUT.
bool runAsFakeMagick() {
  const std::vector<std::string> args = testsupport::ownArguments();
  if (args.empty() || toPath(args[0]).stem() != "magick") return false;
  if (args.size() != 7) platform::exitImmediately(100);
  const std::string& channel = args[3];
  const std::string& output = args[6];
  {
    std::ofstream record(toPath(output + ".args"), std::ios::binary);
    for (std::size_t i = 1; i < args.size(); ++i) record << args[i] << "\n";
  }
  std::ifstream script(toPath(args[1]), std::ios::binary);
  for (std::string line; std::getline(script, line);) {
    std::istringstream words(line);
    std::string name, action;
    words >> name >> action;
    if (name != channel) continue;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (action == "wait") {
      if (!waitForFile(toPath(rest))) {
        std::ofstream(toPath(output + ".gave-up")) << "gave up";
        platform::exitImmediately(101);
      }
    } else if (action == "fail") {
      const std::size_t blank = rest.find(' ');
      const int code = std::stoi(rest.substr(0, blank));
      if (blank != std::string::npos)
        platform::writeStandardOutput(unescapeLineBreaks(rest.substr(blank + 1)));
      platform::exitImmediately(code);
    }
  }
  std::ofstream(toPath(output), std::ios::binary) << "separated";
  platform::exitImmediately(0);
}

const bool kIsFakeMagick = runAsFakeMagick();

const char* const kChannels[] = {"cyan", "magenta", "yellow", "black"};

class SeparateChannelsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kIsFakeMagick);
    dir_ = testsupport::scratchDirForTest();
    const std::filesystem::path bin = dir_ / "bin";
    std::filesystem::create_directory(bin);
#ifdef _WIN32
    std::filesystem::copy_file(toPath(testsupport::ownPath()), bin / "magick.exe");
#else
    std::filesystem::create_symlink(testsupport::ownPath(), bin / "magick");
#endif
    path_.emplace("PATH", fromPath(bin));
  }

  // Writes the fake's instructions as the input file NAME; returns its path.
  std::string input(const std::string& name, const std::string& script) {
    const std::string path = fromPath(dir_ / toPath(name));
    testsupport::writeText(toPath(path), script);
    return path;
  }

  // Runs the stage; the log lines it wrote until it returned go to *log.
  static Error separate(const std::string& inputPath, std::vector<std::string>* log = nullptr) {
    testing::internal::CaptureStderr();
    const Error err = separateChannels(inputPath, allChannelFiles(inputPath));
    const std::string captured = testing::internal::GetCapturedStderr();
    if (log != nullptr) *log = testsupport::logMessages(captured);
    return err;
  }

  // Waits until every split of `inputPath` has started, so that none of them
  // still reads PATH when the test puts it back.
  static void waitUntilAllStarted(const std::string& inputPath) {
    for (const std::string& file : allChannelFiles(inputPath)) {
      EXPECT_TRUE(waitForFile(toPath(file + ".args"))) << file;
    }
  }

  std::filesystem::path dir_;
  std::optional<testsupport::ScopedEnvironment> path_;
};

TEST_F(SeparateChannelsTest, FourSplitsWriteTheirFilesWithTheirOwnArguments) {
  struct Case {
    const char* name;        // the input file, in the test's folder
    bool relative;           // given relative to the test's folder
    const char* magickName;  // how the input reaches magick
  };
  const Case cases[] = {
      {"скан с пробелом.tif", false, nullptr},
#ifndef _WIN32
      // Windows allows no double quote in a file name.
      {"quote\"and'apostrophe;$(x).tif", false, nullptr},
#endif
      // A name that begins with "-" would be an option to magick.
      {"-odd.tif", true, "./-odd.tif"},
  };
  const std::filesystem::path savedCwd = std::filesystem::current_path();
  for (const Case& c : cases) {
    std::string inputPath = input(c.name, "");
    if (c.relative) {
      std::filesystem::current_path(dir_);
      inputPath = c.name;
    }
    std::vector<std::string> log;
    const Error err = separate(inputPath, &log);
    std::filesystem::current_path(savedCwd);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();

    const std::array<std::string, 4> outputs = allChannelFiles(fromPath(dir_ / toPath(c.name)));
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string shownInput = c.magickName ? c.magickName : inputPath;
      const std::string shownOutput =
          c.relative ? "./" + allChannelFiles(inputPath)[i] : outputs[i];
      EXPECT_EQ(shownInput + "\n-channel\n" + kChannels[i] + "\n-separate\n-negate\n" +
                    shownOutput + "\n",
                testsupport::readText(toPath(outputs[i] + ".args")))
          << c.name;
      EXPECT_EQ("separated", testsupport::readText(toPath(outputs[i]))) << c.name;
    }
    // One line per split, in the order they finished.
    std::vector<std::string> want;
    for (const char* channel : kChannels)
      want.push_back(std::string(" -> Канал '") + channel + "' извлечён");
    std::sort(log.begin(), log.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, log) << c.name;
  }
}

TEST_F(SeparateChannelsTest, FailureTellsTheChannelTheRunnerErrorAndWhatMagickWrote) {
  struct Case {
    const char* script;
    const char* want;
  };
  const Case cases[] = {
      {"magenta fail 3 convert: boom\\nsecond line\\n",
       "не удалось извлечь канал magenta: exit status 3\nconvert: boom\nsecond line\n"},
      // With nothing written, the message still ends with its line break.
      {"black fail 1", "не удалось извлечь канал black: exit status 1\n"},
      {"cyan fail 2 no line break", "не удалось извлечь канал cyan: exit status 2\nno line break"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string inputPath = input("case" + std::to_string(n++) + ".tif", c.script);
    const Error err = separate(inputPath);
    EXPECT_EQ(std::string("Ошибка на этапе разделения каналов: ") + c.want, err.message())
        << c.script;
    waitUntilAllStarted(inputPath);
  }
}

// The stage returns on the first failure without waiting for the other
// splits; they go on and write their files afterwards, and a second failure
// that comes later is never looked at.
TEST_F(SeparateChannelsTest, FirstFailureReturnsWhileTheOthersStillRun) {
  const std::filesystem::path go = dir_ / "go";
  const std::string wait = " wait " + fromPath(go) + "\n";
  const std::string inputPath =
      input("scan.tif", std::string("cyan") + wait + "yellow" + wait + "yellow fail 4 late\nblack" +
                            wait + "magenta fail 3 first\n");
  const Error err = separate(inputPath);
  EXPECT_EQ(
      "Ошибка на этапе разделения каналов: не удалось извлечь канал magenta: exit status 3\nfirst",
      err.message());
  const std::array<std::string, 4> outputs = allChannelFiles(inputPath);
  for (const std::string& file : outputs) {
    EXPECT_FALSE(std::filesystem::exists(toPath(file))) << file;
    EXPECT_FALSE(std::filesystem::exists(toPath(file + ".gave-up")))
        << "the stage waited for the other splits before it returned";
  }

  testsupport::writeText(go, "");
  EXPECT_TRUE(waitForFile(toPath(outputs[0]))) << "cyan did not go on after the stage returned";
  EXPECT_TRUE(waitForFile(toPath(outputs[3]))) << "black did not go on after the stage returned";
  waitUntilAllStarted(inputPath);
}

}  // namespace
