// What only the POSIX platform layer promises: the program search's handling
// of execute bits and relative entries, children ended by signals, the
// system's own error texts, permission bits of new files, and the alignment
// of large buffers. The portable behaviour is tested in
// platform_files_test.cpp and platform_process_test.cpp.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// An interrupt takes the named temporary files with it, and the process
// ends by the signal, as if it had not been caught.
TEST_F(PlatformPosixTest, InterruptRemovesNamedTemporariesAndEndsByTheSignal) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path folder = fs::path(dir_) / ("signal " + std::to_string(signal));
    fs::create_directories(folder);
    testsupport::writeText(folder / "C.tif", "earlier");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::allowUnnamedFiles(false);
      platform::removeTemporariesOnInterrupt();
      std::unique_ptr<platform::ReplacingFile> files[3];
      const char* names[3] = {"C.tif", "M.tif", "Y.tif"};
      for (int i = 0; i < 3; ++i) {
        if (!platform::createReplacing((folder / names[i]).string(), &files[i]).ok()) ::_exit(2);
      }
      // One is committed, and its name is no longer the interrupt's.
      if (!files[2]->commit().ok()) ::_exit(3);
      // To the process, as an interrupt from outside comes.
      ::kill(::getpid(), signal);
      ::sleep(10);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(signal, WTERMSIG(status));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"C.tif", "Y.tif"}), left);
    EXPECT_EQ("earlier", testsupport::readText(folder / "C.tif"));
  }
}

// An interrupt that comes while a set of files is being moved into place
// waits for the whole set: the new files all stand under their names
// afterwards, none is left half moved, and the process still ends by the
// signal.
TEST_F(PlatformPosixTest, AnInterruptWaitsForASetOfMovesHeldTogether) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "named files");
    const fs::path folder = fs::path(dir_) / (unnamed ? "unnamed" : "named");
    fs::create_directories(folder);
    const char* names[4] = {"C.tif", "M.tif", "Y.tif", "K.tif"};
    for (const char* name : names) testsupport::writeText(folder / name, "earlier");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::allowUnnamedFiles(unnamed);
      platform::removeTemporariesOnInterrupt();
      std::unique_ptr<platform::ReplacingFile> files[4];
      for (int i = 0; i < 4; ++i) {
        if (!platform::createReplacing((folder / names[i]).string(), &files[i]).ok()) ::_exit(2);
        const std::string text = "new";
        if (!files[i]
                 ->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
                 .ok())
          ::_exit(3);
      }
      {
        const platform::InterruptsHeldOff together;
        ::kill(::getpid(), SIGTERM);
        // Time for the interrupt to be taken while the moves are still to
        // come: without the hold it would end the process here.
        ::usleep(200 * 1000);
        for (auto& file : files) {
          if (!file->commit().ok()) ::_exit(4);
        }
      }
      ::sleep(10);
      ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"C.tif", "K.tif", "M.tif", "Y.tif"}), left);
    for (const char* name : names) EXPECT_EQ("new", testsupport::readText(folder / name)) << name;
  }
}

// Only regular files are opened for reading, and nothing that is not one
// can make the open wait: a FIFO without a writer is refused at once.
TEST_F(PlatformPosixTest, OpenForReadingRefusesWhatIsNotARegularFile) {
  const std::string fifo = dir_ + "/канал";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  const std::string socketPath = dir_ + "/s";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool haveSocket = socketPath.size() < sizeof address.sun_path &&
                          ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  struct Case {
    std::string path;
    platform::FileKind kind;
    std::string message;
    bool applies;
  };
  const Case cases[] = {
      {fifo, platform::FileKind::kFifo, "open " + fifo + ": not a regular file", true},
      {"/dev/null", platform::FileKind::kCharacterDevice, "open /dev/null: not a regular file",
       true},
      {dir_, platform::FileKind::kDirectory, "open " + dir_ + ": Is a directory", true},
      {socketPath, platform::FileKind::kSocket, "open " + socketPath + ": not a regular file",
       haveSocket},
  };
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.path);
    std::unique_ptr<platform::ReadableFile> file;
    platform::FileKind kind = platform::FileKind::kRegular;
    const Error err = platform::openForReading(c.path, &file, &kind);
    EXPECT_EQ(c.message, err.message());
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(nullptr, file);
  }
  ::close(sock);
  const std::string regular = makeFile("plain.tif", "II*", 0644);
  std::unique_ptr<platform::ReadableFile> file;
  platform::FileKind kind = platform::FileKind::kFifo;
  ASSERT_TRUE(platform::openForReading(regular, &file, &kind).ok());
  EXPECT_EQ(platform::FileKind::kRegular, kind);
  EXPECT_EQ(3u, file->size());
}

// The lock keeps out a second holder until the first lets go, and nothing
// else: the file reads as before. A FIFO or a missing file gets no lock.
TEST_F(PlatformPosixTest, FileLockKeepsOutASecondHolderOnly) {
  const std::string scan = makeFile("scan.tif", "scan", 0644);
  std::unique_ptr<platform::FileLock> lock = platform::lockFile(scan);
  ASSERT_NE(nullptr, lock);
  // Another open file description, as another process has.
  const int other = ::open(scan.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(0, ::flock(other, LOCK_EX | LOCK_NB));
  EXPECT_EQ("scan", testsupport::readText(scan));
  lock.reset();
  EXPECT_EQ(0, ::flock(other, LOCK_EX | LOCK_NB));
  ::close(other);

  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  EXPECT_EQ(nullptr, platform::lockFile(fifo));
  EXPECT_EQ(nullptr, platform::lockFile(dir_ + "/missing.tif"));
}

// A second lockFile waits for the first holder.
TEST_F(PlatformPosixTest, FileLockWaitsForTheHolder) {
  const std::string scan = makeFile("scan.tif", "scan", 0644);
  const int holder = ::open(scan.c_str(), O_RDONLY);
  ASSERT_EQ(0, ::flock(holder, LOCK_EX));
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    std::unique_ptr<platform::FileLock> lock = platform::lockFile(scan);
    locked = lock != nullptr;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(locked.load());
  ::close(holder);
  waiter.join();
  EXPECT_TRUE(locked.load());
}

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
