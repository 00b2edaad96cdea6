// POSIX implementation of the platform layer, written for Linux. Beyond
// POSIX.1-2008 it uses pipe2 (the output pipe is close-on-exec from the
// start, so concurrent starts cannot leak it into each other's children),
// fallocate to set aside a plate file's blocks before it is written (where
// the file system allows), and MAP_NORESERVE for large raster buffers.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/temp_names.h"

extern char** environ;

namespace platform {
namespace {

std::string systemText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  return std::string(strerror_r(err, buf, sizeof buf));
#else
  if (strerror_r(err, buf, sizeof buf) != 0) return "error " + std::to_string(err);
  return std::string(buf);
#endif
}

// "open PATH: No such file or directory"
Error posixError(const char* op, const std::string& path, int err) {
  return Error::failure(std::string(op) + " " + path + ": " + systemText(err));
}

void writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a broken console.
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::string path, std::uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}
  ~PosixReadableFile() override { close(); }

  std::uint64_t size() const override { return size_; }

  Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
    std::size_t done = 0;
    while (done < dst.size()) {
      const ssize_t n =
          ::pread(fd_, dst.data() + done, dst.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        *got = done;
        return posixError("read", path_, errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    *got = done;
    return Error();
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
  std::uint64_t size_;
};

// Writes all of `data` at the file position; a failure reads "write NAME:
// system text".
Error writeAllTo(int fd, const std::string& name, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posixError("write", name, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return Error();
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Error findProgram(const std::string& name, std::string* fullPath) {
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "";
  bool foundRelative = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(':', start);
    std::string dir =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) {
      // A program reached through the current directory or a relative entry
      // is not taken: which program runs must not depend on where the user
      // happens to stand.
      if (dir[0] == '/') {
        *fullPath = candidate;
        return Error();
      }
      foundRelative = true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (foundRelative) {
    return Error::failure("exec: \"" + name +
                          "\": cannot run executable found relative to current directory");
  }
  return Error::failure("exec: \"" + name + "\": executable file not found in $PATH");
}

Error runProgram(const std::string& fullPath, const std::vector<std::string>& args,
                 std::string* output) {
  output->clear();
  int fds[2];
  // Close-on-exec, so that children started by other threads at the same
  // time do not inherit this child's pipe and keep it open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return posixError("fork/exec", fullPath, errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(fullPath.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, fullPath.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return posixError("fork/exec", fullPath, rc);
  }

  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    output->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::failure("wait: " + systemText(errno));
  }
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == 0) return Error();
    return Error::failure("exit status " + std::to_string(code));
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return Error::failure(std::string("signal: ") +
                          (name ? name : "signal " + std::to_string(WTERMSIG(status))));
  }
  return Error::failure("exit status " + std::to_string(status));
}

Error openForReading(const std::string& path, std::unique_ptr<ReadableFile>* file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return posixError("open", path, err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return posixError("open", path, EISDIR);
  }
  *file = std::make_unique<PosixReadableFile>(fd, path, static_cast<std::uint64_t>(st.st_size));
  return Error();
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return posixError("remove", path, errno);
  return Error();
}

// ---- Replacing a file whole ----------------------------------------------

namespace {

// A fresh suffix for a temporary name, from the clock and the process id.
std::string freshSuffix() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return uniqueSuffix(
      static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30),
      static_cast<std::uint64_t>(::getpid()));
}

class PosixReplacingFile final : public ReplacingFile {
 public:
  PosixReplacingFile(int fd, std::string temporaryPath, std::string finalPath)
      : fd_(fd), temporaryPath_(std::move(temporaryPath)), finalPath_(std::move(finalPath)) {}
  ~PosixReplacingFile() override {
    discard();
    if (held_ >= 0) ::close(held_);
  }

  Error write(std::span<const std::uint8_t> data) override {
    if (fd_ < 0) return posixError("write", finalPath_, EBADF);
    return writeAllTo(fd_, finalPath_, data);
  }

  Error writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (fd_ < 0) return posixError("write", finalPath_, EBADF);
    // pwrite leaves the file offset where the appends left it.
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return posixError("write", finalPath_, errno);
      }
      if (n == 0) return posixError("write", finalPath_, EIO);
      p += n;
      offset += static_cast<std::uint64_t>(n);
      left -= static_cast<std::size_t>(n);
    }
    return Error();
  }

  void reserve(std::uint64_t bytes) override {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // With its blocks set aside the file has no writes waiting for blocks
    // when commit() renames it over an earlier file; ext4 would otherwise
    // write all of them back there, and the rename would wait for the disk.
    if (fd_ >= 0 && bytes > 0 &&
        bytes <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
    }
#else
    (void)bytes;
#endif
  }

  void holdEarlier() override {
    if (held_ >= 0) return;
      // An O_PATH descriptor holds the file without opening its contents, so
      // that neither its permissions nor its kind (a FIFO) matter.
#ifdef O_PATH
    held_ = ::open(finalPath_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    held_ = ::open(finalPath_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
#endif
  }

  Error close() override {
    if (fd_ < 0) return Error();
    // Linux releases the descriptor even when close reports EINTR; trying
    // again could close a descriptor that another thread has just opened.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
      return posixError("close", finalPath_, errno);
    }
    return Error();
  }

  Error commit() override {
    Error err = close();
    if (err.ok() && temporaryPath_.empty()) err = posixError("replace", finalPath_, EBADF);
    // rename replaces the final name in one step: a reader opens either
    // the earlier file or this one.
    if (err.ok() && ::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
      err = posixError("replace", finalPath_, errno);
    }
    if (err.ok()) {
      temporaryPath_.clear();
    } else {
      discard();
    }
    return err;
  }

 private:
  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }

  int fd_;
  int held_ = -1;              // the earlier file under the final path, or -1
  std::string temporaryPath_;  // empty once moved into place or removed
  std::string finalPath_;
};

}  // namespace

Error createReplacing(const std::string& finalPath, std::unique_ptr<ReplacingFile>* file) {
  // Opening the final path for writing, without creating or truncating it,
  // tells what writing over it in place would have met: a read-only file or
  // a directory refuses here with the system's own text, although rename
  // would replace the one and fail later on the other. Non-blocking, so
  // that a FIFO of that name cannot hang the run.
  const int probe = ::open(finalPath.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe >= 0) {
    // Only pages that are already on the disk are given back.
    (void)::posix_fadvise(probe, 0, 0, POSIX_FADV_DONTNEED);
    ::close(probe);
  } else if (errno != ENOENT) {
    return posixError("open", finalPath, errno);
  }

  bool shortForm = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporaryPath = temporaryName(finalPath, freshSuffix(), shortForm, "/");
    // O_EXCL: never a file that someone else has made. 0666 gives the new
    // plate the ordinary permissions of a file made under this umask.
    const int fd = ::open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *file = std::make_unique<PosixReplacingFile>(fd, std::move(temporaryPath), finalPath);
      return Error();
    }
    if (errno == EEXIST) continue;
    if (errno == ENAMETOOLONG && !shortForm) {
      shortForm = true;
      continue;
    }
    // A missing or unwritable folder refuses the temporary file exactly as
    // it would refuse the final one.
    return posixError("open", finalPath, errno);
  }
  return posixError("open", finalPath, EEXIST);
}

void writeStandardOutput(std::string_view text) { writeAll(1, text); }
void writeStandardError(std::string_view text) { writeAll(2, text); }

LocalTime localTimeNow() {
  const time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void exitImmediately(int status) { ::_exit(status); }

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this, ordinary malloc serves: no point in a mapping per small raster.
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
// Whole huge pages: the last part of a block would otherwise fall back to
// small pages, each one a fault of its own.
std::size_t roundToPages(std::size_t size) {
  return (size + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

void* allocateLarge(std::size_t size) {
  if (size < kMapThreshold) return std::malloc(size);
  if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
  size = roundToPages(size);
  // Map a little more than asked, then trim to a 2 MiB boundary, so that a
  // kernel that uses transparent huge pages everywhere can back the block
  // with them.
  const std::size_t mapped = size + kHugePage;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t head = aligned - base;
  const std::size_t tail = mapped - head - size;
  if (head > 0) ::munmap(raw, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  // No MADV_HUGEPAGE, though: on virtual machines that hand free 2 MiB
  // blocks back to the host (free page reporting), a fresh huge page is
  // found among exactly those blocks and its first touch waits for the host
  // to back it again. There a run's fresh huge pages filled at 0.4 to 0.9
  // GB/s and small pages at 1.3 to 2.3 GB/s; a 12000 x 12000 run took 1.8 s
  // with small pages and 3.7 to 5.7 s with huge ones. Huge pages only won
  // when the memory had just been freed by the same process.
  return reinterpret_cast<void*>(aligned);
}

void freeLarge(void* p, std::size_t size) {
  if (p == nullptr) return;
  if (size < kMapThreshold) {
    std::free(p);
    return;
  }
  ::munmap(p, roundToPages(size));
}

}  // namespace platform
