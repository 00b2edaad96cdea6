#include "driver/program_entry.h"

#include <new>
#include <system_error>

#include "driver/run.h"
#include "platform/platform.h"

namespace {

// Every step below hands its failures back as values; memory or a thread
// that a step could not get and did not say so still ends the run with a
// line and status 1, never an abort. Unwound on the way out, the plate
// files not yet in place take their temporary files with them.
int runGuarded(const std::vector<std::string>& arguments) {
  try {
    return runProgram(arguments);
  } catch (const std::bad_alloc&) {
    fatal(Error::outOfMemory().message());
  } catch (const std::system_error& e) {
    fatal(e.what());
  }
}

}  // namespace

#ifdef _WIN32
// Windows hands the command line over as UTF-16; the platform layer turns it
// into UTF-8 words.
int wmain(int, wchar_t**) { return runGuarded(platform::commandLineArguments(0, nullptr)); }
#else
int main(int argc, char** argv) { return runGuarded(platform::commandLineArguments(argc, argv)); }
#endif
