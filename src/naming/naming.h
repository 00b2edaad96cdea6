// File naming: every file a run writes is named from the input path. The
// split into base and extension works on bytes and treats both '/' and '\'
// as separators on every system.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/inks.h"

// The extension: empty, or the path's tail from its last '.' when no '/' or
// '\' follows that dot.
std::string_view pathExtension(std::string_view path);

// The path without its extension.
std::string baseName(std::string_view path);

// base + suffix + extension: addSuffix("scan.tif", "_C") is "scan_C.tif".
std::string addSuffix(std::string_view path, std::string_view suffix);

// The intermediate channel file of `ink`: the input path with the ink's
// suffix before its extension ("scan.tif" -> "scan_C.tif").
std::string channelFile(std::string_view inputPath, Ink ink);

// The four channel files, in channel order C, M, Y, K.
std::array<std::string, 4> allChannelFiles(std::string_view inputPath);

// The plate file for `label`: BASE_separation_LABEL.tif beside the input,
// whatever the input's extension ("D:\jobs\scan.tiff", "Y-angle-C" ->
// "D:\jobs\scan_separation_Y-angle-C.tif").
std::string plateFile(std::string_view inputPath, std::string_view label);

// The screened plate file for `letter`: BASE_screen_LETTER.tif beside the
// input, whatever the input's extension ("scan.tiff", "Y" ->
// "scan_screen_Y.tif").
std::string screenedPlateFile(std::string_view inputPath, std::string_view letter);
