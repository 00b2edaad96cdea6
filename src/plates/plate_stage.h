// The plate stage: stages 2 to 4 of a run as one operation. It reads the
// four channel files back, then writes the seven plate files one after
// another.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"

// Reads channelFiles (C, M, Y, K), builds the seven plates and writes them
// beside the input as BASE_separation_LABEL.tif, logging each stage and each
// plate once it is in place. Returns no error when all seven are in place.
// Otherwise returns at the first failure, with the whole line that ends the
// run as the message:
//   - a channel file that cannot be opened, decoded or is not 8-bit gray:
//     that file's own line (see readGrayscaleTiff), before any plate exists;
//   - a raster too large for the plate format, or channels of different
//     sizes, before any plate exists; and a plate that cannot be created,
//     written or put in place (see writePlatesOneByOne), after the plates before it:
//     "Ошибка при обработке и сохранении файлов: " and the cause.
Error processAndWritePlates(const std::array<std::string, 4>& channelFiles,
                            const std::string& inputPath, std::uint8_t inkThreshold);
