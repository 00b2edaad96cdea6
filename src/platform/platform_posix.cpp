// POSIX implementation of the platform layer, written for Linux. Beyond
// POSIX.1-2008 it uses pipe2 (the output pipe is close-on-exec from the
// start, so concurrent starts cannot leak it into each other's children),
// fallocate to set aside a plate file's blocks before it is written (where
// the file system allows), O_TMPFILE and linkat for files that have no name
// until they are complete, flock for the lock on an input file, and
// MAP_NORESERVE for large raster buffers.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "platform/interrupt_list.h"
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

  // Read on the heap: the runner is called on threads with small stacks.
  constexpr std::size_t kPieceBytes = 65536;
  const std::unique_ptr<char[]> buf(new (std::nothrow) char[kPieceBytes]);
  if (!buf) {
    ::close(fds[0]);
    ::close(fds[1]);
    return posixError("fork/exec", fullPath, ENOMEM);
  }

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

  // A signal this process ignores (SIGPIPE, see ignoreBrokenPipe) would
  // stay ignored in the child; the child gets the default, as if started
  // from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Nor does it inherit the interrupts blocked in this process's threads
  // (see removeTemporariesOnInterrupt).
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, fullPath.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return posixError("fork/exec", fullPath, rc);
  }

  while (true) {
    const ssize_t n = ::read(fds[0], buf.get(), kPieceBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    output->append(buf.get(), static_cast<std::size_t>(n));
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

namespace {

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISCHR(mode)) return FileKind::kCharacterDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  return FileKind::kOther;
}

Error notRegular(const std::string& path, FileKind kind) {
  if (kind == FileKind::kDirectory) return posixError("open", path, EISDIR);
  return Error::failure("open " + path + ": not a regular file");
}

}  // namespace

Error openForReading(const std::string& path, std::unique_ptr<ReadableFile>* file, FileKind* kind) {
  FileKind found = FileKind::kRegular;
  if (kind != nullptr) *kind = found;
  // What stands there is looked at before it is opened: opening a device
  // can itself do something (rewind a tape, take a terminal). A path that
  // cannot be looked at is opened all the same, for the open's own text.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && (found = kindOf(st.st_mode)) != FileKind::kRegular) {
    if (kind != nullptr) *kind = found;
    return notRegular(path, found);
  }
  // Non-blocking, so that a FIFO put there since cannot hold the open; a
  // regular file's reads never wait anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return posixError("open", path, errno);
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return posixError("open", path, err);
  }
  if (found = kindOf(st.st_mode); found != FileKind::kRegular) {
    ::close(fd);
    if (kind != nullptr) *kind = found;
    return notRegular(path, found);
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

std::atomic<bool> unnamedAllowed{true};

// The folder a path's file is in, as a path of its own.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Gives the file open as `fd`, which has no name, the name `name`; 0 or
// the system's error number (EEXIST when something stands there already:
// a link never replaces).
int linkUnnamed(int fd, const std::string& name) {
  char self[64];
  ::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return err;
  // Without /proc mounted: the descriptor itself, which the system allows
  // only to a process with the CAP_DAC_READ_SEARCH capability.
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

class PosixReplacingFile final : public ReplacingFile {
 public:
  // A file named `temporaryPath`, kept in the interrupt list at `slot`; or,
  // with temporaryPath empty, a file without a name.
  PosixReplacingFile(int fd, std::string temporaryPath, int slot, std::string finalPath)
      : fd_(fd),
        unnamed_(temporaryPath.empty()),
        slot_(slot),
        temporaryPath_(std::move(temporaryPath)),
        finalPath_(std::move(finalPath)) {}
  ~PosixReplacingFile() override {
    discard();
    if (held_ >= 0) ::close(held_);
  }

  Error write(std::span<const std::uint8_t> data) override {
    if (fd_ < 0 || closed_) return posixError("write", finalPath_, EBADF);
    return writeAllTo(fd_, finalPath_, data);
  }

  Error writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (fd_ < 0 || closed_) return posixError("write", finalPath_, EBADF);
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
    held_ = ::open(finalPath_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
  }

  Error close() override {
    if (fd_ < 0 || closed_) return Error();
    // A file without a name lives only through its descriptor until it is
    // linked: it stays open, and takes no more writes. The file systems
    // that make such files report nothing more at closing than the writes
    // did.
    closed_ = true;
    if (unnamed_) return Error();
    // Linux releases the descriptor even when close reports EINTR; trying
    // again could close a descriptor that another thread has just opened.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
      return posixError("close", finalPath_, errno);
    }
    return Error();
  }

  Error commit() override {
    Error err = close();
    if (err.ok()) err = unnamed_ ? linkIntoPlace() : renameIntoPlace();
    if (!err.ok()) discard();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return err;
  }

 private:
  Error renameIntoPlace() {
    if (temporaryPath_.empty()) return posixError("replace", finalPath_, EBADF);
    const std::lock_guard<std::recursive_mutex> lock(interruptList().guard());
    // rename replaces the final name in one step: a reader opens either
    // the earlier file or this one.
    if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
      return posixError("replace", finalPath_, errno);
    }
    temporaryPath_.clear();
    interruptList().remove(std::exchange(slot_, -1));
    return Error();
  }

  Error linkIntoPlace() {
    if (fd_ < 0) return posixError("replace", finalPath_, EBADF);
    int err = linkUnnamed(fd_, finalPath_);
    if (err == 0 || err != EEXIST) {
      if (err != 0) return posixError("replace", finalPath_, err);
      ::close(std::exchange(fd_, -1));
      return Error();
    }
    // An earlier file stands under the final name, and a link never
    // replaces one: the file gets a temporary name beside it and is renamed
    // over it at once. Between the two calls, some microseconds, the
    // temporary name exists; an interrupt there removes it, only a kill or
    // a power cut at that very moment could leave it.
    bool shortForm = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string temporaryPath = temporaryName(finalPath_, freshSuffix(), shortForm, "/");
      {
        const std::lock_guard<std::recursive_mutex> lock(interruptList().guard());
        err = linkUnnamed(fd_, temporaryPath);
        if (err == 0) slot_ = interruptList().add(temporaryPath.c_str());
      }
      if (err == EEXIST) continue;
      if (err == ENAMETOOLONG && !shortForm) {
        shortForm = true;
        continue;
      }
      if (err != 0) return posixError("replace", finalPath_, err);
      temporaryPath_ = std::move(temporaryPath);
      ::close(std::exchange(fd_, -1));
      return renameIntoPlace();
    }
    return posixError("replace", finalPath_, EEXIST);
  }

  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (temporaryPath_.empty()) return;
    const std::lock_guard<std::recursive_mutex> lock(interruptList().guard());
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    interruptList().remove(std::exchange(slot_, -1));
  }

  int fd_;
  const bool unnamed_;
  bool closed_ = false;
  int slot_;                   // in the interrupt list, or -1
  int held_ = -1;              // the earlier file under the final path, or -1
  std::string temporaryPath_;  // empty when unnamed, once moved into place or removed
  std::string finalPath_;
};

}  // namespace

void allowUnnamedFiles(bool allowed) { unnamedAllowed.store(allowed); }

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

#ifdef O_TMPFILE
  if (unnamedAllowed.load()) {
    const int fd = ::open(folderOf(finalPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *file = std::make_unique<PosixReplacingFile>(fd, std::string(), -1, finalPath);
      return Error();
    }
    // A file system without unnamed files says so in one of these ways
    // (a kernel that predates them, EISDIR); anything else, a missing or
    // unwritable folder, is what a named file would meet as well.
    if (errno != EOPNOTSUPP && errno != ENOTSUP && errno != EISDIR && errno != EINVAL) {
      return posixError("open", finalPath, errno);
    }
  }
#endif

  bool shortForm = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporaryPath = temporaryName(finalPath, freshSuffix(), shortForm, "/");
    int fd = -1;
    int slot = -1;
    {
      const std::lock_guard<std::recursive_mutex> lock(interruptList().guard());
      // O_EXCL: never a file that someone else has made. 0666 gives the new
      // plate the ordinary permissions of a file made under this umask.
      fd = ::open(temporaryPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) slot = interruptList().add(temporaryPath.c_str());
    }
    if (fd >= 0) {
      *file = std::make_unique<PosixReplacingFile>(fd, std::move(temporaryPath), slot, finalPath);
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

// ---- Interrupts and locks ------------------------------------------------

InterruptsHeldOff::InterruptsHeldOff() { interruptList().guard().lock(); }
InterruptsHeldOff::~InterruptsHeldOff() { interruptList().guard().unlock(); }

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

void removeTemporaries() {
  interruptList().forEach([](const char* name) { (void)::unlink(name); });
}

// Ends the process by `signal`, now at its default action, so that the
// parent sees what ended it. Called with the signal blocked in this
// thread; unblocked, it is delivered at once.
[[noreturn]] void endBy(int signal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)::sigaction(signal, &dfl, nullptr);
  (void)::raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal);  // not reached
}

// The interrupts are blocked in every thread of the program and taken by
// this one thread, which can wait for the guard of the list, so that no
// file is being made or moved while it removes them.
void* waitForInterrupts(void* set) {
  int signal = 0;
  while (::sigwait(static_cast<const sigset_t*>(set), &signal) != 0) {
  }
  interruptList().guard().lock();  // kept: the process ends here
  removeTemporaries();
  endBy(signal);
}

// Where no thread could be started for that: a handler proper, in
// whatever thread the signal hits; async-signal-safe throughout.
extern "C" void removeTemporariesAndEnd(int signal) {
  removeTemporaries();
  endBy(signal);
}

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

void removeTemporariesOnInterrupt() {
  static sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int s : kInterrupts) {
    // A signal ignored when the program started (nohup) stays ignored.
    struct sigaction before {};
    if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaddset(&interrupts, s);
  }
  // Blocked before the thread starts, so that every thread started later
  // (they inherit this thread's mask) leaves the interrupts to it.
  sigset_t before;
  (void)::pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 64 << 10);
  pthread_t thread;
  const bool started = ::pthread_create(&thread, &attributes, waitForInterrupts, &interrupts) == 0;
  pthread_attr_destroy(&attributes);
  if (started) {
    ::pthread_detach(thread);
    return;
  }
  (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  struct sigaction action {};
  action.sa_handler = removeTemporariesAndEnd;
  // The other interrupts wait while one removes the files.
  action.sa_mask = interrupts;
  for (const int s : kInterrupts) {
    if (sigismember(&interrupts, s)) (void)::sigaction(s, &action, nullptr);
  }
}

void ignoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)::sigaction(SIGPIPE, &ignore, nullptr);
}

std::unique_ptr<FileLock> lockFile(const std::string& path) {
  // Only a regular file is opened: a FIFO or device is not touched here.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);  // a file system without locks (ENOLCK): no lock, no harm
    return nullptr;
  }
  return std::make_unique<PosixFileLock>(fd);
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
