// Yellow redistribution. Yellow's own screen angle sits close to the other
// inks' and is the likeliest to beat against them; but wherever black, cyan
// or magenta leaves a pixel bare, that ink's angle is free there, and the
// yellow can be screened at it instead. So each pixel's yellow goes to the
// angle plate of black if black is absent, else cyan's, else magenta's, and
// stays on the Y plate only where all three carry ink. "Absent" means a
// channel value at or above inkThreshold (255 is bare paper).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/error.h"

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

// The yellow plates are worked out and written this many bytes at a time:
// enough that a write request costs little per byte, little enough that a
// chunk is still in the processor's cache when the system copies it out to
// the files.
inline constexpr std::size_t kYellowChunkBytes = std::size_t{1} << 20;

// The length of one chunk for rows of `width` pixels: whole rows, as many as
// kYellowChunkBytes holds but at least one, and no more than `rows`.
inline std::size_t yellowChunkBytes(std::size_t width, std::size_t rows) {
  return std::min(std::max<std::size_t>(kYellowChunkBytes / std::max<std::size_t>(width, 1), 1),
                  rows) *
         width;
}

// Runs the rule over `pixels` pixels of the inks (C, M, Y, K) one chunk of
// at most `chunkBytes` at a time into `plates` (buffers of chunkBytes bytes,
// nullptr for a plate not wanted), and after each chunk calls
// take(offset, count): the chunk starts `offset` pixels into the inks and
// fills the first `count` bytes of each wanted buffer. Returns take's first
// error and runs no chunk after it.
template <class Take>
Error redistributeInChunks(const std::array<const std::uint8_t*, 4>& inks, std::size_t pixels,
                           std::size_t chunkBytes, std::uint8_t inkThreshold,
                           const YellowPlates& plates, Take&& take) {
  for (std::size_t done = 0; done < pixels;) {
    const std::size_t n = std::min(chunkBytes, pixels - done);
    redistributeYellow(inks[0] + done, inks[1] + done, inks[2] + done, inks[3] + done, n,
                       inkThreshold, plates);
    if (Error err = take(done, n); !err.ok()) return err;
    done += n;
  }
  return Error();
}
