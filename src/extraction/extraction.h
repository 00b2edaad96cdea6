// Stage 1 of a run: ImageMagick's `magick` splits the input into four
// negated grayscale channel files, four runs side by side.
#pragma once

#include <array>
#include <string>

#include "base/error.h"

// Has magick write channelFiles[i] for each channel, C, M, Y, K, with the
// arguments: input, "-channel", NAME, "-separate", "-negate", channelFiles[i].
// Logs " -> Канал 'NAME' извлечён" for each split that succeeded, in the
// order they finish.
//
// Returns no error once all four succeeded. Returns as soon as the first
// failure arrives, without waiting for the other splits: they and their
// magick runs go on and finish on their own, keeping what they share alive,
// and may still write their files after the return. The error reads
//   "Ошибка на этапе разделения каналов: не удалось извлечь канал NAME: "
//   + the runner's error + "\n" + everything magick wrote.
// Later failures are not looked at.
Error separateChannels(const std::string& inputPath,
                       const std::array<std::string, 4>& channelFiles);
