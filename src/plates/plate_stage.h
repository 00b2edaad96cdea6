// Stages 2 to 4 of a run: read the four channel files, redistribute the
// yellow, write the seven plate files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/inks.h"

// Reads channelFiles (C, M, Y, K), builds the seven plates and writes them
// beside the input as BASE_separation_LABEL.tif. Returns the first writing
// error; a channel file that cannot be read ends the process (fatal).
Error processAndWritePlates(const std::array<std::string, 4>& channelFiles,
                            const std::string& inputPath, std::uint8_t inkThreshold);
