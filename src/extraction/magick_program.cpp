/*
 * Looks on PATH first and builds the private path only when that search fails.
 */
#include "extraction/magick_program.h"

#include "platform/machine.h"
#include "platform/platform.h"

std::string privateMagickFor(const std::string& programPath) {
  const std::string fromProgram = PLATESEP_PRIVATE_MAGICK;
  const std::size_t slash = programPath.find_last_of("/\\");
  if (fromProgram.empty() || slash == std::string::npos) return std::string();
  // Keeps the separator: "/opt/bin/app" contributes "/opt/bin/". A bare name without one has
  // already returned empty.
  return programPath.substr(0, slash + 1) + fromProgram;
}

Error findMagick(std::string* fullPath) {
  const Error onPath = platform::findProgram("magick", fullPath);
  if (onPath.ok()) return onPath;
  const std::string own = privateMagickFor(platform::ownProgramPath());
  if (!own.empty() && platform::isRunnableFile(own)) {
    *fullPath = own;
    return Error();
  }
  // Reports the PATH search's error, not the fallback's.
  return onPath;
}
