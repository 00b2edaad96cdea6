// Yellow redistribution: the rule that decides, pixel by pixel, on which of
// four yellow plates the yellow ink is printed. Yellow stays on the Y plate
// only where black, cyan and magenta all carry ink; elsewhere it moves to the
// extra plate of the first of black, cyan, magenta (in that order) that
// carries no ink there. A value v counts as no ink when v >= inkThreshold;
// 255 is white paper.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/pixel_buffer.h"
#include "base/error.h"

// The three extra yellow plates: "Y-angle-C", "Y-angle-M", "Y-angle-K".
struct YellowAnglePlates {
  PixelBuffer angleC;
  PixelBuffer angleM;
  PixelBuffer angleK;
};

// The pass itself, without allocation. Reads n bytes of c, m and k, changes
// the n bytes of y in place, and writes every one of the n bytes of yc, ym
// and yk (no prior fill is needed: a pixel whose yellow does not move to a
// plate gets 255 there). The output buffers must not overlap the inputs or
// each other.
void redistributeYellowInto(const std::uint8_t* c, const std::uint8_t* m, std::uint8_t* y,
                            const std::uint8_t* k, std::size_t n, std::uint8_t inkThreshold,
                            std::uint8_t* yc, std::uint8_t* ym, std::uint8_t* yk);

// Allocates the three extra plates of n bytes each and runs the pass. Fails
// only when the memory for the plates cannot be had; *plates is then empty.
Error redistributeYellow(const std::uint8_t* c, const std::uint8_t* m, std::uint8_t* y,
                         const std::uint8_t* k, std::size_t n, std::uint8_t inkThreshold,
                         YellowAnglePlates* plates);
