// Behaviour of the POSIX platform layer against the real system.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

class PlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/platesep-platform-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    const char* path = getenv("PATH");
    savedPath_ = path ? path : "";
    savedCwd_ = fs::current_path();
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    fs::current_path(savedCwd_);
    fs::remove_all(dir_);
  }

  std::string makeFile(const std::string& rel, const std::string& content, int mode) {
    const fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    chmod(p.c_str(), static_cast<mode_t>(mode));
    return p.string();
  }

  std::string dir_;
  std::string savedPath_;
  fs::path savedCwd_;
};

TEST_F(PlatformTest, FindProgramTakesOnlyAbsoluteHits) {
  const std::string abs = makeFile("abs/magick", "#!/bin/sh\n", 0755);
  makeFile("rel/magick", "#!/bin/sh\n", 0755);
  makeFile("cwd/magick", "#!/bin/sh\n", 0755);
  makeFile("noexec/magick", "", 0644);
  fs::create_directories(fs::path(dir_) / "dir/magick");
  const std::string notFound = "exec: \"magick\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"magick\": cannot run executable found relative to current directory";
  struct Case {
    std::string path;
    std::string cwd;
    std::string wantPath;
    std::string wantError;
  };
  const Case cases[] = {
      {dir_ + "/abs", dir_, abs, ""},
      {dir_ + "/noexec:" + dir_ + "/dir:" + dir_ + "/abs", dir_, abs, ""},
      {dir_ + "/noexec", dir_, "", notFound},
      {"", dir_, "", notFound},
      {"", dir_ + "/cwd", "", relative},
      {":" + dir_ + "/noexec", dir_ + "/cwd", "", relative},
      {dir_ + "/noexec:", dir_ + "/cwd", "", relative},
      {".", dir_ + "/cwd", "", relative},
      {"rel", dir_, "", relative},
      {"rel:" + dir_ + "/abs", dir_, abs, ""},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    fs::current_path(c.cwd);
    std::string found;
    const Error err = platform::findProgram("magick", &found);
    if (c.wantError.empty()) {
      EXPECT_TRUE(err.ok()) << c.path << ": " << err.message();
      EXPECT_EQ(c.wantPath, found) << c.path;
    } else {
      EXPECT_EQ(c.wantError, err.message()) << c.path;
    }
  }
}

TEST_F(PlatformTest, RunProgramJoinsOutputInOrderAndReportsExitStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string wantOutput;
    std::string wantError;
  };
  const Case cases[] = {
      {{"-c", "echo out; echo err >&2; echo out2; echo err2 >&2"}, "out\nerr\nout2\nerr2\n", ""},
      {{"-c", "printf '%s|' \"$@\"", "x", "a b", "q\"uote", "", "трail\\"}, "a b|q\"uote||трail\\|", ""},
      {{"-c", "cat; echo done"}, "done\n", ""},  // standard input is the null device
      {{"-c", "echo partial; exit 3"}, "partial\n", "exit status 3"},
      {{"-c", "kill -KILL $$"}, "", "signal: Killed"},
  };
  for (const Case& c : cases) {
    std::string output;
    const Error err = platform::runProgram("/bin/sh", c.args, &output);
    EXPECT_EQ(c.wantOutput, output) << c.args.back();
    EXPECT_EQ(c.wantError, err.message()) << c.args.back();
  }
}

TEST_F(PlatformTest, RunProgramReportsAStartFailure) {
  std::string output = "stale";
  const Error err = platform::runProgram(dir_ + "/missing", {}, &output);
  EXPECT_EQ("fork/exec " + dir_ + "/missing: No such file or directory", err.message());
  EXPECT_EQ("", output);
}

TEST_F(PlatformTest, FilesReadAtOffsetsAndReportOperationAndPath) {
  const std::string path = makeFile("data.bin", "0123456789", 0644);
  std::unique_ptr<platform::ReadableFile> in;
  ASSERT_TRUE(platform::openForReading(path, &in).ok());
  EXPECT_EQ(10u, in->size());
  std::uint8_t buf[8];
  std::size_t got = 0;
  ASSERT_TRUE(in->readAt(6, buf, &got).ok());
  EXPECT_EQ(4u, got);
  EXPECT_EQ(0, std::memcmp(buf, "6789", 4));
  in->close();

  EXPECT_EQ("open " + dir_ + "/none: No such file or directory",
            platform::openForReading(dir_ + "/none", &in).message());

  std::unique_ptr<platform::WritableFile> out;
  ASSERT_TRUE(platform::createOrTruncate(path, &out).ok());
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_TRUE(out->write(abc).ok());
  out->close();
  EXPECT_EQ(3u, fs::file_size(path));

  fs::create_directories(dir_ + "/adir");
  EXPECT_EQ("open " + dir_ + "/adir: Is a directory",
            platform::createOrTruncate(dir_ + "/adir", &out).message());

  EXPECT_TRUE(platform::removeFile(path).ok());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ("remove " + path + ": No such file or directory", platform::removeFile(path).message());
}

TEST_F(PlatformTest, LargeBuffersAreUsableAndAligned) {
  for (std::size_t size : {std::size_t{1}, std::size_t{4097}, std::size_t{3} << 20,
                           (std::size_t{5} << 20) + 123}) {
    auto* p = static_cast<std::uint8_t*>(platform::allocateLarge(size));
    ASSERT_NE(nullptr, p) << size;
    p[0] = 1;
    p[size - 1] = 2;
    if (size >= (std::size_t{2} << 20)) {
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % (std::size_t{2} << 20)) << size;
    }
    platform::freeLarge(p, size);
  }
  // An impossible request fails instead of crashing.
  EXPECT_EQ(nullptr, platform::allocateLarge(SIZE_MAX - 10));
}

}  // namespace

#endif  // _WIN32
