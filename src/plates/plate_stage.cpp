#include "plates/plate_stage.h"

#include "runtime/log.h"
#include "plates/plate_build.h"
#include "plates/read_gray.h"

Error processAndWritePlates(const std::array<std::string, 4>& channelFiles,
                            const std::string& inputPath, std::uint8_t inkThreshold) {
  logLine("Этап 2: Чтение каналов...");
  // Each read ends the process itself when the file cannot be used.
  std::array<GrayRaster, 4> channels;
  for (std::size_t i = 0; i < channels.size(); ++i) channels[i] = readGrayscaleTiff(channelFiles[i]);
  return redistributeAndWritePlates(channels, inputPath, inkThreshold);
}
