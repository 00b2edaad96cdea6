// Tests of held files on Linux, on the real file system: which process
// holds a replaced file, when it lets go, and that the helper keeps nothing
// else of the process that handed the files over.
#ifndef _WIN32

#include "platform/held_files.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testing/scratch_fixture.h"
#include "testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::toPath;

// The processes that hold the file once named `path` and now nameless: a
// descriptor's link in /proc reads the old name and " (deleted)". Matching
// the name, not the inode number, keeps a number that the system has
// already given to another file from counting.
std::vector<int> holdersOfRemoved(const std::string& path) {
  const std::string target = path + " (deleted)";
  std::vector<int> pids;
  std::error_code ec;
  for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", ec2)) {
      std::error_code ec3;
      if (fs::read_symlink(fd.path(), ec3).string() == target) {
        pids.push_back(std::stoi(name));
        break;
      }
    }
  }
  return pids;
}

bool heldHere(const std::string& path) {
  for (const int pid : holdersOfRemoved(path)) {
    if (pid == ::getpid()) return true;
  }
  return false;
}

// Waits up to ten seconds for no process to hold the removed file.
bool freedWithin10s(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (holdersOfRemoved(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A file with real blocks, so that freeing it is worth a helper.
void writeFile(const std::string& path, std::size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  const std::vector<char> chunk(1 << 16, 'p');
  for (std::size_t done = 0; done < bytes; done += chunk.size())
    ASSERT_EQ(chunk.size(), std::fwrite(chunk.data(), 1, chunk.size(), f));
  ASSERT_EQ(0, std::fclose(f));
}

class HeldFilesTest : public testsupport::ScratchFolderTest {
 protected:
  HeldFilesTest() : ScratchFolderTest("удержание ") {}
};

// What becomes of the file under a held name: replaced or removed it stays
// held by this process, not freed, until letGo, which hands it on; a file
// that keeps a name, and a name with no file, leave nothing held anywhere.
TEST_F(HeldFilesTest, HoldKeepsTheFileUntilLetGoHandsItOn) {
  enum class Then { kReplaced, kRemoved, kStillLinked, kNothingThere };
  struct Case {
    const char* what;
    Then then;
  };
  const Case cases[] = {{"renamed over", Then::kReplaced},
                        {"removed", Then::kRemoved},
                        {"removed, another name left", Then::kStillLinked},
                        {"no file under the name", Then::kNothingThere}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plate = path(std::string("C ") + c.what + ".tif");
    if (c.then != Then::kNothingThere) writeFile(plate, 1 << 20);
    HeldFiles held;
    held.hold(plate);
    switch (c.then) {
      case Then::kReplaced:
        testsupport::writeText(toPath(plate + ".new"), "new plate");
        fs::rename(toPath(plate + ".new"), toPath(plate));
        break;
      case Then::kRemoved:
        fs::remove(toPath(plate));
        break;
      case Then::kStillLinked:
        fs::create_hard_link(toPath(plate), toPath(plate + ".link"));
        fs::remove(toPath(plate));
        break;
      case Then::kNothingThere:
        break;
    }
    // /proc names a file by the name it was held under, also when another
    // name is left.
    EXPECT_EQ(c.then != Then::kNothingThere, heldHere(plate));
    held.letGo();
    const bool nameless = c.then == Then::kReplaced || c.then == Then::kRemoved;
    EXPECT_FALSE(heldHere(plate));
    // Handed to a helper, which holds it until this process ends.
    EXPECT_EQ(nameless, !holdersOfRemoved(plate).empty());
    if (c.then == Then::kReplaced) {
      EXPECT_EQ("new plate", testsupport::readText(toPath(plate)));
    }
    if (c.then == Then::kStillLinked) {
      EXPECT_EQ(fs::file_size(toPath(plate + ".link")), std::uintmax_t{1} << 20);
    }
    held.letGo();  // again, with nothing held: nothing happens
  }
}

// Whether `fd` turns readable with its end within ten seconds, and what came
// before the end.
bool endWithin10s(int fd, std::string* got) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n > 0) got->append(buf, static_cast<std::size_t>(n));
  }
}

// The whole life of a handed-over file, in a process of its own that plays
// the run: its output pipe (standard output and error, and a further
// descriptor) sees its end as soon as the process itself lets go of it, so
// the helper keeps none of those; the replaced file stays held while the
// process lives on, and is freed once it has ended.
TEST_F(HeldFilesTest, HelperOutlivesTheProcessKeepingNothingButTheFiles) {
  const std::string plate = path("C.tif");
  writeFile(plate, 8 << 20);
  int out[2], in[2];
  ASSERT_EQ(0, ::pipe(out));
  ASSERT_EQ(0, ::pipe(in));
  const pid_t run = ::fork();
  ASSERT_GE(run, 0);
  if (run == 0) {
    // The run: only plain calls, and an end without the test's clean-up.
    ::close(out[0]);
    ::close(in[1]);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    {
      HeldFiles held;
      held.hold(plate);
      testsupport::writeText(toPath(plate + ".new"), "new plate");
      std::error_code ec;
      fs::rename(toPath(plate + ".new"), toPath(plate), ec);
      held.letGo();
      const char* said = ec ? "rename failed" : "handed over";
      if (::write(1, said, std::char_traits<char>::length(said)) < 0) _exit(2);
    }
    ::close(1);
    ::close(2);
    ::close(out[1]);
    char byte;
    while (::read(in[0], &byte, 1) > 0) {
    }
    _exit(0);
  }
  ::close(out[1]);
  ::close(in[0]);
  std::string said;
  EXPECT_TRUE(endWithin10s(out[0], &said)) << "the run's output pipe is kept open";
  EXPECT_EQ("handed over", said);
  const std::vector<int> holders = holdersOfRemoved(plate);
  EXPECT_EQ(1u, holders.size());
  for (const int pid : holders) EXPECT_NE(run, pid);

  ::close(in[1]);  // the run ends
  int status = -1;
  ASSERT_EQ(run, ::waitpid(run, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(freedWithin10s(plate));
  ::close(out[0]);
}

}  // namespace
}  // namespace platform

#endif  // _WIN32
