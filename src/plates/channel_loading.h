// Channel raster loading: the four intermediate channel files read back as
// 8-bit gray rasters, side by side.
#pragma once

#include <array>
#include <string>

#include "base/error.h"
#include "plates/gray_raster.h"
#include "tiffin/tiff_reader.h"

// Opens, decodes and checks the TIFF file at `path` and stores its raster in
// *raster. Every error's message is the whole line that ends the run. It
// shows the path as quote() does (base/quote.h): between double quotes,
// with a backslash before each double quote and backslash in it and control
// characters as escapes such as \n; the open failure's own text after the
// colon has the path as it is:
//   Не удалось открыть файл канала "PATH": open PATH: system text
//   Не удалось декодировать файл канала "PATH": the reader's message
//   Файл канала "PATH" не является grayscale изображением.
// An empty raster is no failure. `beforePixels`, when given, sees the raster's
// kind and size once the file's header and directory have passed the
// reader's checks, before any pixel is decoded; an error it returns ends the
// read and comes back unchanged. Safe to call from several threads at once.
Error readGrayscaleTiff(const std::string& path, GrayRaster* raster,
                        const tiffin::BeforePixels& beforePixels = nullptr);

// Reads the channel files `files` (C, M, Y, K) into *channels, each in a task
// of its own, on as many threads as there are cores; `beforeCyanPixels` is
// the C file's beforePixels. When any fails, returns the error of the first
// failing file in channel order, whichever failed first in time; *channels
// is then unspecified.
Error loadChannels(const std::array<std::string, 4>& files,
                   const tiffin::BeforePixels& beforeCyanPixels,
                   std::array<GrayRaster, 4>* channels);
