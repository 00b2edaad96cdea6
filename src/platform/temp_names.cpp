/*
 * Makes temporary file names by pure string work: one function hashes clock, process id and a
 * shared call counter into a suffix, the other puts a given suffix beside the final path.
 */
#include "platform/temp_names.h"

#include <atomic>

namespace platform {

std::string uniqueSuffix(std::uint64_t clockBits, std::uint64_t processId) {
  static std::atomic<std::uint64_t> calls{0};
  // The multiplier is odd, so different counts stay different modulo 2^64.
  std::uint64_t x = clockBits ^ (processId << 40) ^ (calls.fetch_add(1) * 0x9E3779B97F4A7C15u);
  // The splitmix64 finaliser: every input bit reaches every output bit.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  std::string out(6, '0');
  for (char& ch : out) {
    ch = "0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
    x /= 36;
  }
  return out;
}

std::string temporaryName(const std::string& finalPath, const std::string& suffix, bool shortForm,
                          const char* separators) {
  if (!shortForm) return finalPath + ".partial-" + suffix;
  const std::size_t slash = finalPath.find_last_of(separators);
  // The folder keeps its separator; without one it stays empty.
  const std::string folder =
      slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  return folder + "platesep-" + suffix + ".partial";
}

}  // namespace platform
