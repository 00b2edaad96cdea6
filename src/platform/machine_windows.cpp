/*
 * Answers the same machine questions through the Windows API. The processor count comes from the
 * process's affinity mask, or from the system's total when that gives nothing, and a job object's
 * hard cap can then reduce it. Paths arrive as UTF-8 and are widened before the system sees them.
 */
#include <windows.h>

#include <algorithm>
#include <bit>
#include <string>

#include "platform/machine.h"

namespace platform {
namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call only measures and the second fills. The length is passed explicitly, so no
  // terminator is counted in n.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

unsigned affinityProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max<unsigned>(info.dwNumberOfProcessors, 1);
}

// A job object's hard cap on CPU time, as a number of processors.
unsigned jobRateLimit(unsigned processors) {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                 nullptr))
    return processors;
  const DWORD flags = rate.ControlFlags;
  // Only an enabled hard cap bounds the time; a weight merely shares it out under contention, so
  // it leaves the count alone.
  if ((flags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0 ||
      (flags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) == 0 ||
      (flags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED) != 0)
    return processors;
  // The rate is in hundredths of a percent of the whole machine.
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const unsigned long long all = std::max<DWORD>(info.dwNumberOfProcessors, 1);
  // Adding 9999 rounds up: a rate of 2500 on 6 processors is 1.5, and 24999 / 10000 gives 2. The
  // clamp below needs `processors` to be at least 1, which affinityProcessors ensures.
  const unsigned long long n = (static_cast<unsigned long long>(rate.CpuRate) * all + 9999) / 10000;
  return static_cast<unsigned>(std::clamp<unsigned long long>(n, 1, processors));
}

}  // namespace

unsigned usableProcessors() {
  const unsigned n = affinityProcessors();
  return std::max(jobRateLimit(n), 1u);
}

bool standardErrorIsTerminal() {
  DWORD mode = 0;
  // The call succeeds only on a console handle, so its success is the answer and the mode goes
  // unused.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace platform
