// Writing the seven plates of one image from its four channel rasters: C, M
// and K straight from their rasters, Y and the three Y-angle plates computed
// a band of rows at a time while each is written, so that no plate is ever
// held whole. Any program that makes plates from four channel planes shares
// this; each logs its own stage lines around it. Runs on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/gray_view.h"

// The failure that ends a run of either program once its plates cannot be
// made or written: "Ошибка при обработке и сохранении файлов: " and the
// cause's message.
Error platesFailure(Error cause);

// Checks the four channel rasters (C, M, Y, K) of one image before any plate
// is made: the C raster with checkPlateSize (tiffout/tiff_writer.h), then each other raster against
// C's size: "размер канала M (2x2) не совпадает с размером канала C (3x2)".
Error checkChannelSizes(const std::array<GrayView, 4>& channels);

// Writes the seven plates plate by plate, as platesep does: each plate file
// BASE_separation_LABEL.tif beside the input (a PlateFile) is moved into
// place as soon as it is complete, in plate order, and " -> Файл-пластина
// сохранен: NAME" logged once it is. `channels` (C, M, Y, K) are only read;
// they must pass checkChannelSizes, or that error is returned before
// anything is written. A failure, or a run killed half-way, leaves under
// every plate name a complete plate: this run's or the one that stood there
// before. Returns the first failure, the PlateFile line that names its
// plate, and attempts no later plate.
Error writePlatesOneByOne(const std::array<GrayView, 4>& channels, const std::string& inputPath,
                          std::uint8_t inkThreshold);
