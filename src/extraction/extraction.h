// Stage 1 of a run: ImageMagick's `magick` splits the input into four
// negated grayscale channel files, four runs side by side.
#pragma once

#include <array>
#include <string>

#include "base/error.h"

// Has magick write channelFiles[i] for each channel. Returns once all four
// succeeded; on the first failure to arrive it ends the process (fatal).
void separateChannels(const std::string& inputPath, const std::array<std::string, 4>& channelFiles);
