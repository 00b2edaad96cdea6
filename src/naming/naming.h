// File naming: every file a run writes is named from the input path. The
// split into base and extension works on bytes and treats both '/' and '\'
// as separators on every system.
#pragma once

#include <string>
#include <string_view>

// The extension: empty, or the path's tail from its last '.' when no '/' or
// '\' follows that dot.
std::string_view pathExtension(std::string_view path);

// The path without its extension.
std::string baseName(std::string_view path);

// base + suffix + extension: addSuffix("scan.tif", "_C") is "scan_C.tif".
std::string addSuffix(std::string_view path, std::string_view suffix);
