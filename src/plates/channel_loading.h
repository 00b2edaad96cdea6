// Channel raster loading: the four intermediate channel files read back as
// 8-bit gray rasters, side by side.
#pragma once

#include <array>
#include <string>

#include "base/error.h"
#include "plates/gray_raster.h"

// Opens, decodes and checks the TIFF file at `path` and stores its raster in
// *raster. Every error's message is the whole line that ends the run, and
// names the path as %q quotes it:
//   Не удалось открыть файл канала "PATH": open PATH: system text
//   Не удалось декодировать файл канала "PATH": the reader's message
//   Файл канала "PATH" не является grayscale изображением.
// An empty raster is no failure. Safe to call from several threads at once.
Error readGrayscaleTiff(const std::string& path, GrayRaster* raster);

// Reads the channel files `files` (C, M, Y, K) into *channels, each in a task
// of its own, on as many threads as there are cores. When any fails, returns
// the error of the first failing file in channel order, whichever failed
// first in time; *channels is then unspecified.
Error loadChannels(const std::array<std::string, 4>& files, std::array<GrayRaster, 4>* channels);
