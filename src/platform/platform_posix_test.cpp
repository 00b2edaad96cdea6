// What only the POSIX platform layer promises: the program search's handling
// of execute bits and relative entries, children ended by signals, the
// system's own error texts, permission bits of new files, and the alignment
// of large buffers. The portable behaviour is tested in
// platform_files_test.cpp and platform_process_test.cpp.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "testing/child_process.h"
#include "testing/test_support.h"

namespace fs = std::filesystem;

namespace {

class PlatformPosixTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::scratchDirForTest().string();
    savedCwd_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(savedCwd_); }

  std::string makeFile(const std::string& rel, const std::string& content, mode_t mode) {
    const fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    testsupport::writeText(p, content);
    chmod(p.c_str(), mode);
    return p.string();
  }

  std::string dir_;
  fs::path savedCwd_;
};

TEST_F(PlatformPosixTest, FindProgramTakesOnlyAbsoluteHits) {
  const std::string abs = makeFile("abs/magick", "#!/bin/sh\n", 0755);
  makeFile("rel/magick", "#!/bin/sh\n", 0755);
  makeFile("cwd/magick", "#!/bin/sh\n", 0755);
  makeFile("noexec/magick", "", 0644);
  fs::create_directories(fs::path(dir_) / "dir/magick");
  const std::string notFound = "exec: \"magick\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"magick\": cannot run executable found relative to current directory";
  struct Case {
    std::optional<std::string> path;
    std::string cwd;
    std::string wantPath;
    std::string wantError;
  };
  const Case cases[] = {
      {dir_ + "/abs", dir_, abs, ""},
      {dir_ + "/noexec:" + dir_ + "/dir:" + dir_ + "/abs", dir_, abs, ""},
      {dir_ + "/noexec", dir_, "", notFound},
      {"", dir_, "", notFound},
      {std::nullopt, dir_, "", notFound},
      {"", dir_ + "/cwd", "", relative},
      {":" + dir_ + "/noexec", dir_ + "/cwd", "", relative},
      {dir_ + "/noexec:", dir_ + "/cwd", "", relative},
      {".", dir_ + "/cwd", "", relative},
      {"rel", dir_, "", relative},
      {"rel:" + dir_ + "/abs", dir_, abs, ""},
  };
  for (const Case& c : cases) {
    const std::string shown = c.path.value_or("(unset)");
    testsupport::ScopedEnvironment path("PATH", c.path);
    fs::current_path(c.cwd);
    std::string found;
    const Error err = platform::findProgram("magick", &found);
    if (c.wantError.empty()) {
      EXPECT_TRUE(err.ok()) << shown << ": " << err.message();
      EXPECT_EQ(c.wantPath, found) << shown;
    } else {
      EXPECT_EQ(c.wantError, err.message()) << shown;
    }
  }
}

TEST_F(PlatformPosixTest, RunProgramReportsSignals) {
  const struct {
    const char* script;
    const char* want;
  } cases[] = {
      {"echo dying; kill -KILL $$", "signal: Killed"},
      {"echo dying; kill -TERM $$", "signal: Terminated"},
      {"echo dying; kill -SEGV $$", "signal: Segmentation fault"},
  };
  for (const auto& c : cases) {
    std::string output;
    const Error err = platform::runProgram("/bin/sh", {"-c", c.script}, &output);
    EXPECT_EQ(c.want, err.message()) << c.script;
    EXPECT_EQ("dying\n", output) << c.script;
  }
}

// The child's standard input is the null device, not the parent's: here the
// parent's is a pipe with data waiting in it.
TEST_F(PlatformPosixTest, RunProgramGivesTheChildNoInput) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(5, write(fds[1], "leak\n", 5));
  close(fds[1]);
  const int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  dup2(fds[0], 0);
  close(fds[0]);
  std::string output;
  const Error err = platform::runProgram("/bin/sh", {"-c", "cat; echo done"}, &output);
  dup2(savedStdin, 0);
  close(savedStdin);
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_EQ("done\n", output);
}

TEST_F(PlatformPosixTest, FailuresCarryTheSystemsOwnText) {
  const std::string noexec = makeFile("noexec.sh", "#!/bin/sh\n", 0644);
  std::string output;
  EXPECT_EQ("fork/exec " + dir_ + "/missing: No such file or directory",
            platform::runProgram(dir_ + "/missing", {}, &output).message());
  EXPECT_EQ("fork/exec " + noexec + ": Permission denied",
            platform::runProgram(noexec, {}, &output).message());

  std::unique_ptr<platform::ReadableFile> in;
  EXPECT_EQ("open " + dir_ + "/none: No such file or directory",
            platform::openForReading(dir_ + "/none", &in).message());
  fs::create_directories(dir_ + "/adir");
  EXPECT_EQ("open " + dir_ + "/adir: Is a directory",
            platform::openForReading(dir_ + "/adir", &in).message());
  EXPECT_EQ("remove " + dir_ + "/none: No such file or directory",
            platform::removeFile(dir_ + "/none").message());
}

// Big blocks start on a 2 MiB boundary so that the kernel can back them
// with huge pages.
TEST_F(PlatformPosixTest, LargeBuffersAreAlignedToHugePages) {
  for (const std::size_t size : {std::size_t{3} << 20, (std::size_t{5} << 20) + 123}) {
    auto* p = static_cast<std::uint8_t*>(platform::allocateLarge(size));
    ASSERT_NE(nullptr, p) << size;
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % (std::size_t{2} << 20)) << size;
    p[0] = 1;
    p[size - 1] = 2;
    platform::freeLarge(p, size);
  }
}

}  // namespace

#endif  // _WIN32
