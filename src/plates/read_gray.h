// Channel raster loading: one channel file read back as an 8-bit gray raster.
#pragma once

#include <string>

#include "plates/gray_raster.h"

// Opens, decodes and checks the TIFF file at `path`. Returns only on success;
// a file that cannot be opened, decoded, or that is not 8-bit gray ends the
// process with a fatal line that names the path.
GrayRaster readGrayscaleTiff(const std::string& path);
