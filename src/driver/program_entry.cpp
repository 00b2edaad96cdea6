#include "driver/program_entry.h"

#include "platform/platform.h"

#ifdef _WIN32
// Windows hands the command line over as UTF-16; the platform layer turns it
// into UTF-8 words.
int wmain(int, wchar_t**) { return runProgram(platform::commandLineArguments(0, nullptr)); }
#else
int main(int argc, char** argv) { return runProgram(platform::commandLineArguments(argc, argv)); }
#endif
