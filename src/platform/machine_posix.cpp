/*
 * Answers the machine questions on POSIX systems. The processor count starts from the affinity
 * mask, or from the standard library's figure where no mask can be had. On Linux the control-group
 * quota may then lower that count but never raise it, with the small-file reader passed to the
 * quota parser as its callback.
 */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/machine.h"

namespace platform {
namespace {

// A small text file read whole; nullopt when it cannot be opened.
std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked after appending, so the text can pass 1 MiB by at most one 4096-byte chunk; what was
    // read so far is still returned.
    if (text.size() > (1u << 20)) break;
  }
  ::close(fd);
  return text;
}

unsigned affinityProcessors() {
#ifdef __linux__
  // Room for machines of many processors: the set grows until the call
  // takes it.
  for (int count = 1024; count <= (1 << 16); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int n = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return n > 0 ? static_cast<unsigned>(n) : 1;
    }
    CPU_FREE(set);
    // EINVAL here means the set is too small for the kernel's mask, so the next round doubles it;
    // another error would not go away with a larger set.
    if (errno != EINVAL) break;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace

unsigned usableProcessors() {
  unsigned n = affinityProcessors();
#ifdef __linux__
  if (const std::optional<std::string> cgroup = readSmallFile("/proc/self/cgroup")) {
    if (const std::optional<unsigned> quota = cgroupProcessorQuota(*cgroup, readSmallFile))
      n = std::min(n, *quota);
  }
#endif
  return std::max(n, 1u);
}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
