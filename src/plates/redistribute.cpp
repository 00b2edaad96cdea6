#include "plates/redistribute.h"

#include <string>

namespace {

// The rule for `count` pixels. The body has no branch per pixel: each plate
// byte is a select between the yellow value and 255, which the compiler
// turns into vector compares and blends.
//
// A pixel without yellow (y == 255) needs no test of its own: moving the
// value 255 leaves 255 on every plate, which is exactly "nothing changes".
//
// With kCount > 0 the trip count is that constant: a multiple of every
// vector width lets GCC vectorise the loop even under -O2's cheapest cost
// model, which refuses loops that need a scalar epilogue. kCount == 0 takes
// the run time `count`, for the tail.
template <std::size_t kCount>
inline void movePixels(const std::uint8_t* __restrict c, const std::uint8_t* __restrict m,
                       std::uint8_t* __restrict y, const std::uint8_t* __restrict k,
                       std::size_t count, std::uint8_t t, std::uint8_t* __restrict yc,
                       std::uint8_t* __restrict ym, std::uint8_t* __restrict yk) {
  const std::size_t limit = kCount != 0 ? kCount : count;
  for (std::size_t j = 0; j < limit; ++j) {
    const std::uint8_t yv = y[j];
    const bool kFree = k[j] >= t;
    const bool cFree = c[j] >= t;
    const bool mFree = m[j] >= t;
    // Black wins over cyan, cyan over magenta.
    const bool toC = cFree & !kFree;
    const bool toM = mFree & !kFree & !cFree;
    yk[j] = kFree ? yv : std::uint8_t{255};
    yc[j] = toC ? yv : std::uint8_t{255};
    ym[j] = toM ? yv : std::uint8_t{255};
    y[j] = (kFree | cFree | mFree) ? std::uint8_t{255} : yv;
  }
}

constexpr std::size_t kBlock = 64;

}  // namespace

void redistributeYellowInto(const std::uint8_t* c, const std::uint8_t* m, std::uint8_t* y,
                            const std::uint8_t* k, std::size_t n, std::uint8_t inkThreshold,
                            std::uint8_t* yc, std::uint8_t* ym, std::uint8_t* yk) {
  // One fused pass writes all four yellow plates, so each byte of memory is
  // touched once, instead of a fill pass followed by a move pass.
  std::size_t i = 0;
  for (; n - i >= kBlock; i += kBlock) {
    movePixels<kBlock>(c + i, m + i, y + i, k + i, kBlock, inkThreshold, yc + i, ym + i, yk + i);
  }
  movePixels<0>(c + i, m + i, y + i, k + i, n - i, inkThreshold, yc + i, ym + i, yk + i);
}

Error redistributeYellow(const std::uint8_t* c, const std::uint8_t* m, std::uint8_t* y,
                         const std::uint8_t* k, std::size_t n, std::uint8_t inkThreshold,
                         YellowAnglePlates* plates) {
  YellowAnglePlates out;
  if (!out.angleC.allocate(n) || !out.angleM.allocate(n) || !out.angleK.allocate(n)) {
    *plates = YellowAnglePlates{};
    return Error::failure("недостаточно памяти для трех дополнительных желтых пластин по " +
                          std::to_string(n) + " байт");
  }
  redistributeYellowInto(c, m, y, k, n, inkThreshold, out.angleC.mutableData(),
                         out.angleM.mutableData(), out.angleK.mutableData());
  *plates = std::move(out);
  return Error();
}
