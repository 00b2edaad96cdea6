// Held files on Linux: O_PATH descriptors, handed to a helper process made
// by fork. The helper runs in the child of a process that may have other
// threads, so between fork and its end it calls only functions that are
// safe there (async-signal-safe ones: no memory allocated, no lock taken),
// on data prepared before the fork.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/held_files.h"

namespace platform {
namespace {

// The helpers' signal to start: a pipe whose read end every helper keeps and
// whose write end only this process holds (close-on-exec, so no program it
// starts inherits it). The write end closes when this process ends, however
// it ends, and each helper's read then returns. Made once per process and
// kept for its life; a child made by fork alone makes its own, as the one
// it inherited ends with its parent. Null when it could not be made.
const int* gatePipe() {
  static std::mutex mutex;
  static int fds[2] = {-1, -1};
  static pid_t owner = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (owner != ::getpid()) {
    if (fds[0] >= 0) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
    owner = ::getpid();
  }
  return fds[0] >= 0 ? fds : nullptr;
}

// The first descriptor number past every one that may be open, for systems
// without close_range. Taken before the fork: getrlimit is not among the
// calls safe after it.
int descriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > 1 << 20) {
    return 1 << 20;
  }
  return static_cast<int>(limit.rlim_cur);
}

// Closes every descriptor in [from, to].
void closeRange(int from, int to, int limit) {
  if (from > to) return;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (::close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
#endif
  for (int fd = from; fd <= to && fd < limit; ++fd) ::close(fd);
}

// The helper, in the grandchild: `keep` (sorted) holds the files and the
// gate's read end, the only descriptors it keeps.
[[noreturn]] void helper(const int* keep, std::size_t count, int gate, int limit) {
  // Nothing of the run's own signal handling: a signal does what it does to
  // any process, and at worst lets the files go early.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A session of its own: no terminal, so an interrupt typed for the run's
  // command line does not reach it; and no hold on the run's directory.
  ::setsid();
  if (::chdir("/") != 0) {
    // Harmless: it only keeps the folder it started in from being unmounted.
  }
  // Standard input, output and error among the rest: whoever reads the
  // run's output must see its end when the run ends, not when this ends.
  int from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    closeRange(from, keep[i] - 1, limit);
    from = keep[i] + 1;
  }
  closeRange(from, INT_MAX, limit);

  for (;;) {
    char byte;
    const ssize_t n = ::read(gate, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  // The files are freed as the descriptors close, in this process's time.
  _exit(0);
}

}  // namespace

HeldFiles::~HeldFiles() { letGo(); }

void HeldFiles::hold(const std::string& path) {
  // O_PATH holds the file without opening its contents, so neither its
  // permissions nor its kind (a FIFO, a device) matter.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) held_.push_back(fd);
}

void HeldFiles::letGo() {
  // Only files that lost their last name and have blocks to free are worth
  // a helper; the rest are let go here, which frees nothing.
  std::vector<int> toFree;
  for (const std::intptr_t h : held_) {
    const int fd = static_cast<int>(h);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 && st.st_blocks > 0) {
      toFree.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  held_.clear();
  if (toFree.empty()) return;

  const int* gate = gatePipe();
  pid_t child = -1;
  if (gate != nullptr) {
    std::vector<int> keep = toFree;
    keep.push_back(gate[0]);
    std::sort(keep.begin(), keep.end());
    const int limit = descriptorLimit();
    child = ::fork();
    if (child == 0) {
      // A grandchild, so that the run is left with no child process of its
      // own: this child ends at once and is waited for below. Should the
      // second fork fail, the files are freed as this child ends, with the
      // run waiting for it as it would have waited for the frees itself.
      if (::fork() == 0) helper(keep.data(), keep.size(), gate[0], limit);
      _exit(0);
    }
  }
  // With a helper this frees nothing: it holds the files too.
  for (const int fd : toFree) ::close(fd);
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace platform
