// Bilevel images for the tests of the CCITT coders: packed rows, the first
// pixel of a row in the most significant bit of its first byte, 1 = black
// (ink), as the encoder takes rows and the decoder gives them. Header-only;
// tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "testing/memory_io.h"

namespace testsupport {

struct BilevelImage {
  std::int64_t width = 0;
  std::int64_t height = 0;
  Bytes bits;  // height rows of stride() bytes, the pad bits zero
  std::size_t stride() const { return static_cast<std::size_t>((width + 7) / 8); }
};

// The image whose pixel (x, y) is black where black(x, y) holds.
inline BilevelImage makeBilevel(std::int64_t width, std::int64_t height,
                                const std::function<bool(std::int64_t, std::int64_t)>& black) {
  BilevelImage image{width, height, {}};
  image.bits.assign(image.stride() * static_cast<std::size_t>(height), 0);
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      if (black(x, y)) {
        image
            .bits[static_cast<std::size_t>(y) * image.stride() + static_cast<std::size_t>(x / 8)] |=
            static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return image;
}

// Every run length from 0 to the width of 2901, white and black: each
// terminating and make-up code of both colours, and runs that need several
// make-up codes. Row 2k is k white pixels, then black; row 2k+1 is k black
// pixels, then white.
inline BilevelImage everyRunLength() {
  const std::int64_t width = 2901;
  return makeBilevel(width, 2 * (width + 1), [](std::int64_t x, std::int64_t y) {
    const std::int64_t k = y / 2;
    return y % 2 == 0 ? x >= k : x < k;
  });
}

}  // namespace testsupport
