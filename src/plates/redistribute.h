// Yellow redistribution: the rule that decides, pixel by pixel, on which of
// four yellow plates the yellow ink is printed. Yellow stays on the Y plate
// only where black, cyan and magenta all carry ink; elsewhere it moves to the
// extra plate of the first of black, cyan, magenta (in that order) that
// carries no ink there. A value v counts as no ink when v >= inkThreshold;
// 255 is white paper.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the rule writes: one buffer of at least n bytes per yellow plate, or
// nullptr for a plate that is not wanted now.
struct YellowPlates {
  std::uint8_t* y = nullptr;       // "Y": the yellow that stays
  std::uint8_t* angleC = nullptr;  // "Y-angle-C": moved because cyan carries no ink
  std::uint8_t* angleM = nullptr;  // "Y-angle-M": moved because magenta carries no ink
  std::uint8_t* angleK = nullptr;  // "Y-angle-K": moved because black carries no ink
};

// Runs the rule over n pixels of the channels c, m, y and k, which are only
// read, and writes every one of the n bytes of each wanted plate (no prior
// fill is needed: where a pixel's yellow does not go to a plate, that plate
// gets 255). A pixel's result depends on that pixel alone, so the plates can
// be made one at a time and a band of pixels at a time. The plate buffers
// must not overlap the channels or each other.
void redistributeYellow(const std::uint8_t* c, const std::uint8_t* m, const std::uint8_t* y,
                        const std::uint8_t* k, std::size_t n, std::uint8_t inkThreshold,
                        const YellowPlates& plates);
