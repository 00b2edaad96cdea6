#include "plates/redistribute.h"

#include <array>
#include <utility>

namespace {

// The rule for `count` pixels, writing the plates that the template
// arguments select; the compiler drops the loads and stores of the others.
// The body has no branch per pixel: each plate byte is a select between the
// yellow value and 255, which the compiler turns into vector compares and
// blends.
//
// A pixel without yellow (y == 255) needs no test of its own: moving the
// value 255 leaves 255 on every plate, which is exactly "nothing changes".
//
// With kCount > 0 the trip count is that constant: a multiple of every
// vector width lets GCC vectorise the loop even under -O2's cheapest cost
// model, which refuses loops that need a scalar epilogue. kCount == 0 takes
// the run time `count`, for the tail.
template <bool kY, bool kC, bool kM, bool kK, std::size_t kCount>
inline void movePixels(const std::uint8_t* __restrict c, const std::uint8_t* __restrict m,
                       const std::uint8_t* __restrict y, const std::uint8_t* __restrict k,
                       std::size_t count, std::uint8_t t, std::uint8_t* __restrict outY,
                       std::uint8_t* __restrict outC, std::uint8_t* __restrict outM,
                       std::uint8_t* __restrict outK) {
  const std::size_t limit = kCount != 0 ? kCount : count;
  for (std::size_t j = 0; j < limit; ++j) {
    const std::uint8_t yv = y[j];
    const bool kFree = k[j] >= t;
    const bool cFree = c[j] >= t;
    const bool mFree = m[j] >= t;
    // Black wins over cyan, cyan over magenta.
    const bool toC = cFree & !kFree;
    const bool toM = mFree & !kFree & !cFree;
    if constexpr (kK) outK[j] = kFree ? yv : std::uint8_t{255};
    if constexpr (kC) outC[j] = toC ? yv : std::uint8_t{255};
    if constexpr (kM) outM[j] = toM ? yv : std::uint8_t{255};
    if constexpr (kY) outY[j] = (kFree | cFree | mFree) ? std::uint8_t{255} : yv;
  }
}

constexpr std::size_t kBlock = 64;

template <bool kY, bool kC, bool kM, bool kK>
void movePlates(const std::uint8_t* c, const std::uint8_t* m, const std::uint8_t* y,
                const std::uint8_t* k, std::size_t n, std::uint8_t t, const YellowPlates& out) {
  // All wanted plates in one pass, so each channel byte is read once per
  // call however many plates it feeds.
  // A plate not wanted has no buffer; nothing is added to its null pointer.
  const auto from = [&out](std::size_t i) {
    return std::array<std::uint8_t*, 4>{kY ? out.y + i : nullptr, kC ? out.angleC + i : nullptr,
                                        kM ? out.angleM + i : nullptr,
                                        kK ? out.angleK + i : nullptr};
  };
  std::size_t i = 0;
  for (; n - i >= kBlock; i += kBlock) {
    const auto o = from(i);
    movePixels<kY, kC, kM, kK, kBlock>(c + i, m + i, y + i, k + i, kBlock, t, o[0], o[1], o[2],
                                       o[3]);
  }
  const auto o = from(i);
  movePixels<kY, kC, kM, kK, 0>(c + i, m + i, y + i, k + i, n - i, t, o[0], o[1], o[2], o[3]);
}

using MoveFunction = void (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                              const std::uint8_t*, std::size_t, std::uint8_t, const YellowPlates&);

// One instance of the pass for every set of wanted plates, indexed by a mask:
// 1 = Y, 2 = Y-angle-C, 4 = Y-angle-M, 8 = Y-angle-K.
template <std::size_t... kMasks>
constexpr std::array<MoveFunction, sizeof...(kMasks)> movesFor(std::index_sequence<kMasks...>) {
  return {
      &movePlates<(kMasks & 1) != 0, (kMasks & 2) != 0, (kMasks & 4) != 0, (kMasks & 8) != 0>...};
}
constexpr auto kMoves = movesFor(std::make_index_sequence<16>());

}  // namespace

void redistributeYellow(const std::uint8_t* c, const std::uint8_t* m, const std::uint8_t* y,
                        const std::uint8_t* k, std::size_t n, std::uint8_t inkThreshold,
                        const YellowPlates& plates) {
  const std::size_t mask = (plates.y ? 1u : 0u) | (plates.angleC ? 2u : 0u) |
                           (plates.angleM ? 4u : 0u) | (plates.angleK ? 8u : 0u);
  if (mask == 0 || n == 0) return;
  kMoves[mask](c, m, y, k, n, inkThreshold, plates);
}
