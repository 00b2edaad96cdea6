/*
 * Works out how many processors the control groups of a process allow. The membership text names
 * the group's path; from there each folder up to the mount is asked for its quota, and the
 * smallest answer wins, since a parent's limit binds its children. Version 2 is tried first, and
 * version 1 only when that yields no limit. Files are reached through the caller's readFile, and
 * an empty result means no quota was found.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/machine.h"

namespace platform {
namespace {

// The parts are views into text, which must outlive them. Empty parts are kept: "a,,b" gives
// three, and empty text gives one empty part.
std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r'))
    s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::optional<std::int64_t> number(std::string_view s) {
  s = trimmed(s);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole trimmed text: "100000\n" passes, while "12x", empty text and
  // values too large for 64 bits give nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Quota over period, rounded up; nullopt for no quota ("max", -1) or text
// that makes no sense.
std::optional<unsigned> processorsFor(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // 150000 over 100000 gives 249999 / 100000 = 2, so one and a half processors count as two.
  const std::int64_t n = (quota + period - 1) / period;
  // The upper bound keeps the narrowing cast in range.
  return static_cast<unsigned>(std::clamp<std::int64_t>(n, 1, 1 << 20));
}

// The folder and each of its parents up to the root, under `mount`.
std::vector<std::string> foldersUp(const std::string& mount, std::string_view path) {
  std::string p(trimmed(path));
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::vector<std::string> folders;
  for (;;) {
    // For "/a/b" the list is mount/a/b, mount/a, mount; the root adds no slash of its own.
    folders.push_back(p == "/" || p.empty() ? mount : mount + p);
    if (p == "/" || p.empty()) return folders;
    const std::size_t slash = p.rfind('/');
    p = slash == 0 || slash == std::string::npos ? "/" : p.substr(0, slash);
  }
}

// A folder without a quota leaves the limit as it is, so the order of the calls does not matter.
void tighten(std::optional<unsigned>* limit, std::optional<unsigned> found) {
  if (found && (!*limit || *found < **limit)) *limit = found;
}

}  // namespace

std::optional<unsigned> cgroupProcessorQuota(
    std::string_view procSelfCgroup,
    const std::function<std::optional<std::string>(const std::string& path)>& readFile) {
  std::optional<std::string_view> v2Path;
  std::optional<std::string_view> v1Path;
  for (std::string_view line : splitOn(procSelfCgroup, '\n')) {
    // "ID:CONTROLLERS:PATH"; the path may itself hold colons.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // The version 2 entry has id 0 and no controllers, as in "0::/jobs/a".
    if (id == "0" && controllers.empty()) {
      v2Path = path;
      continue;
    }
    for (std::string_view c : splitOn(controllers, ',')) {
      // Whole names are compared, so "cpuacct" and "cpuset" do not count as "cpu".
      if (c == "cpu") v1Path = path;
    }
  }

  std::optional<unsigned> limit;
  if (v2Path) {
    for (const std::string& folder : foldersUp("/sys/fs/cgroup", *v2Path)) {
      const std::optional<std::string> text = readFile(folder + "/cpu.max");
      // A folder without the file sets no limit, but its parents still may.
      if (!text) continue;
      const std::vector<std::string_view> fields = splitOn(trimmed(*text), ' ');
      // "max 100000" means no quota; "50000 100000" is half a processor and counts as one.
      if (fields.size() != 2 || fields[0] == "max") continue;
      const auto quota = number(fields[0]);
      const auto period = number(fields[1]);
      if (quota && period) tighten(&limit, processorsFor(*quota, *period));
    }
    if (limit) return limit;
  }
  if (v1Path) {
    // The controller may be mounted under either name; the second is tried only if the first gave
    // no limit.
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      for (const std::string& folder : foldersUp(mount, *v1Path)) {
        const std::optional<std::string> quota = readFile(folder + "/cpu.cfs_quota_us");
        const std::optional<std::string> period = readFile(folder + "/cpu.cfs_period_us");
        if (!quota || !period) continue;
        const auto q = number(*quota);
        const auto p = number(*period);
        // A quota of -1 means unlimited here, and processorsFor turns it into nullopt.
        if (q && p) tighten(&limit, processorsFor(*q, *p));
      }
      if (limit) return limit;
    }
  }
  return limit;
}

}  // namespace platform
