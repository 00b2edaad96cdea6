// The names of the temporary files a replaced file is written under before
// it takes its final name. Pure logic, the same on every system: only the
// entropy and the path separators come from the system's own code.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Six characters of [0-9a-z]: different for every call in this process and
// unlikely to be picked by another process at the same moment, given the
// clock reading and the process id. Creating the file exclusively settles
// any clash that remains.
std::string uniqueSuffix(std::uint64_t clockBits, std::uint64_t processId);

// The temporary name beside `finalPath`: the final name with ".partial-" and
// `suffix`, so that a file left by a killed run says what it is. In the
// short form, for final names too long to take that, "platesep-SUFFIX.partial"
// in the same folder; the folder ends at the last of `separators`.
std::string temporaryName(const std::string& finalPath, const std::string& suffix, bool shortForm,
                          const char* separators);

}  // namespace platform
