// Which magick platesep runs: the first on PATH, as the program search
// finds it; where there is none, the ImageMagick 6 wrapper that an
// installed platesep carries for itself (on Debian 12, whose ImageMagick
// has no magick) beside its own program, under a path that no other
// program looks at, so that it serves platesep only.
#pragma once

#include <string>

#include "base/error.h"

// Stores the full path of the magick to run in *fullPath. Error: the
// program search's, when neither is there.
Error findMagick(std::string* fullPath);

// Where an installed platesep keeps its own wrapper, for the program at
// `programPath`: empty when this build has none (Windows), or for an empty
// path.
std::string privateMagickFor(const std::string& programPath);
