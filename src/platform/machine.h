// What the program may use of the machine it runs on: the processors this
// process may run on, whether standard error is a terminal a person
// watches, and whether a path names a folder. The POSIX and Windows
// implementations live in machine_posix.cpp and machine_windows.cpp; the
// reading of the Linux control-group files is plain text work in
// cpu_limits.cpp, built and tested on every system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The number of processors this process may keep busy at once: those its
// affinity mask allows, fewer where a CPU quota caps the time it may take
// (Linux: the control group's cpu.max, or cpu.cfs_quota_us over
// cpu.cfs_period_us; Windows: a job object's hard CPU rate). At least 1.
unsigned usableProcessors();

// True when standard error goes to a terminal (a console window on
// Windows), where a line may be redrawn in place; false for a file or pipe.
bool standardErrorIsTerminal();

// True when `path` names an existing folder (following links).
bool isFolder(const std::string& path);

// The processors a CPU quota grants, rounded up, from the text of
// /proc/self/cgroup and the control-group files that `readFile` gives back
// by absolute path (nullopt for a file that is not there). Each cgroup v2
// folder from the process's own up to the root is consulted for cpu.max,
// and the tightest quota counts; without a v2 entry the v1 "cpu" controller's
// cpu.cfs_quota_us and cpu.cfs_period_us are read the same way. nullopt when
// no quota is set.
std::optional<unsigned> cgroupProcessorQuota(
    std::string_view procSelfCgroup,
    const std::function<std::optional<std::string>(const std::string& path)>& readFile);

}  // namespace platform
