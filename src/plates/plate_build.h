// Stages 3 and 4 of a run, on the four channel rasters already in memory:
// redistribute the yellow, then write the seven plate files one after
// another. processAndWritePlates reads the channel files and hands over here.
// Runs on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "plates/gray_raster.h"
#include "tiffformat/tiff_format.h"

using tiff::kMaxPlateSide;

// Takes the channel rasters in the order C, M, Y, K; the Y raster is changed
// in place. Every plate has the C raster's width and height. Writes
// BASE_separation_LABEL.tif beside the input for each label of kPlateLabels,
// in that order, logging each saved file. Returns the first failure:
//   - a raster too large for the plate format, or an M, Y or K raster whose
//     size differs from C's, before any plate file is created;
//   - "не удалось создать финальный файл NAME: CAUSE" when a plate file
//     cannot be created;
//   - "не удалось закодировать финальный канал LABEL: CAUSE" when writing it
//     fails (the file stays, closed, as far as it was written).
Error redistributeAndWritePlates(std::array<GrayRaster, 4>& channels, const std::string& inputPath,
                                 std::uint8_t inkThreshold);
