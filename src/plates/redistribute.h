// Yellow redistribution. Yellow's own screen angle sits close to the other
// inks' and is the likeliest to beat against them; but wherever black, cyan
// or magenta leaves a pixel bare, that ink's angle is free there, and the
// yellow can be screened at it instead. So each pixel's yellow goes to the
// angle plate of black if black is absent, else cyan's, else magenta's, and
// stays on the Y plate only where all three carry ink. "Absent" means a
// channel value at or above inkThreshold (255 is bare paper).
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
