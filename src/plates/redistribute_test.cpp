#include "plates/redistribute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The rule written the plain way, one pixel at a time with branches, as the
// pre-press rule reads: fill the extra plates white, then move each inked
// yellow pixel to the first of K, C, M that carries no ink.
struct Plates {
  Bytes y, yc, ym, yk;
};
Plates referenceMove(const Bytes& c, const Bytes& m, Bytes y, const Bytes& k, std::uint8_t t) {
  const std::size_t n = y.size();
  Plates p{std::move(y), Bytes(n, 255), Bytes(n, 255), Bytes(n, 255)};
  for (std::size_t i = 0; i < n; ++i) {
    if (p.y[i] == 255) continue;
    if (k[i] >= t) {
      p.yk[i] = p.y[i];
      p.y[i] = 255;
    } else if (c[i] >= t) {
      p.yc[i] = p.y[i];
      p.y[i] = 255;
    } else if (m[i] >= t) {
      p.ym[i] = p.y[i];
      p.y[i] = 255;
    }
  }
  return p;
}

Plates fastMove(const Bytes& c, const Bytes& m, Bytes y, const Bytes& k, std::uint8_t t) {
  const std::size_t n = y.size();
  // Outputs start as garbage: the pass must write every byte itself.
  Plates p{std::move(y), Bytes(n, 0x5A), Bytes(n, 0xA5), Bytes(n, 0x3C)};
  redistributeYellowInto(c.data(), m.data(), p.y.data(), k.data(), n, t, p.yc.data(), p.ym.data(),
                         p.yk.data());
  return p;
}

// Channel values drawn so that every branch is hit often: white paper (255),
// values next to the threshold, and anything at all.
Bytes randomChannel(std::mt19937& rng, std::size_t n) {
  Bytes v(n);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> any(0, 255);
  for (auto& b : v) b = kind(rng) == 0 ? 255 : static_cast<std::uint8_t>(any(rng));
  return v;
}

TEST(RedistributeTest, PixelRules) {
  struct Case {
    const char* what;
    std::uint8_t c, m, y, k, t;
    // Expected y, Y-angle-C, Y-angle-M, Y-angle-K.
    std::uint8_t wantY, wantYc, wantYm, wantYk;
  };
  const Case cases[] = {
      //                                   c    m    y    k    t    Y   Y-C  Y-M  Y-K
      {"no yellow stays untouched",       255, 255, 255, 255, 204, 255, 255, 255, 255},
      {"no yellow under full ink",          0,   0, 255,   0, 204, 255, 255, 255, 255},
      {"254 is inked yellow",               0,   0, 254, 255, 255, 255, 255, 255, 254},
      {"black is tested first",           255, 255, 100, 255, 204, 255, 255, 255, 100},
      {"cyan wins over magenta",          210, 255, 100,   0, 204, 255, 100, 255, 255},
      {"equality counts as no ink",         0, 204, 100,   0, 204, 255, 255, 100, 255},
      {"all three carry ink: stays on Y",   0, 203, 100,   0, 204, 100, 255, 255, 255},
      {"threshold 0 moves all to K",        0,   0,   0,   0,   0, 255, 255, 255,   0},
      {"threshold 255: 254 is ink",       254, 254,   7, 254, 255,   7, 255, 255, 255},
      {"threshold 255: white cyan frees", 255,   0,   7, 254, 255, 255,   7, 255, 255},
  };
  for (const Case& tc : cases) {
    std::uint8_t y = tc.y;
    std::uint8_t yc = 0, ym = 0, yk = 0;
    redistributeYellowInto(&tc.c, &tc.m, &y, &tc.k, 1, tc.t, &yc, &ym, &yk);
    EXPECT_EQ(tc.wantY, y) << tc.what;
    EXPECT_EQ(tc.wantYc, yc) << tc.what;
    EXPECT_EQ(tc.wantYm, ym) << tc.what;
    EXPECT_EQ(tc.wantYk, yk) << tc.what;
  }
}

TEST(RedistributeTest, EqualsPlainRuleOnRandomDataAtEveryThreshold) {
  std::mt19937 rng(20240601);
  // Sizes around the vector block, so the block loop and the tail both run.
  for (std::size_t n : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                        std::size_t{1000}, std::size_t{4099}}) {
    const Bytes c = randomChannel(rng, n), m = randomChannel(rng, n);
    const Bytes y = randomChannel(rng, n), k = randomChannel(rng, n);
    for (int t = 0; t <= 255; ++t) {
      const auto th = static_cast<std::uint8_t>(t);
      const Plates want = referenceMove(c, m, y, k, th);
      const Plates got = fastMove(c, m, y, k, th);
      ASSERT_EQ(want.y, got.y) << "n=" << n << " t=" << t;
      ASSERT_EQ(want.yc, got.yc) << "n=" << n << " t=" << t;
      ASSERT_EQ(want.ym, got.ym) << "n=" << n << " t=" << t;
      ASSERT_EQ(want.yk, got.yk) << "n=" << n << " t=" << t;
    }
  }
}

TEST(RedistributeTest, YellowEndsOnExactlyOnePlate) {
  std::mt19937 rng(7);
  const std::size_t n = 5000;
  const Bytes c = randomChannel(rng, n), m = randomChannel(rng, n);
  const Bytes y = randomChannel(rng, n), k = randomChannel(rng, n);
  for (int t : {0, 1, 128, 204, 254, 255}) {
    const Plates p = fastMove(c, m, y, k, static_cast<std::uint8_t>(t));
    for (std::size_t i = 0; i < n; ++i) {
      const int notWhite = (p.y[i] != 255) + (p.yc[i] != 255) + (p.ym[i] != 255) + (p.yk[i] != 255);
      ASSERT_LE(notWhite, 1) << "pixel " << i << " t=" << t;
      ASSERT_EQ(y[i], std::min({p.y[i], p.yc[i], p.ym[i], p.yk[i]})) << "pixel " << i << " t=" << t;
    }
  }
}

TEST(RedistributeTest, ThresholdZeroEmptiesTheYPlate) {
  std::mt19937 rng(3);
  const std::size_t n = 777;
  const Bytes c = randomChannel(rng, n), m = randomChannel(rng, n);
  const Bytes y = randomChannel(rng, n), k = randomChannel(rng, n);
  const Plates p = fastMove(c, m, y, k, 0);
  EXPECT_EQ(Bytes(n, 255), p.y);
  EXPECT_EQ(y, p.yk);
  EXPECT_EQ(Bytes(n, 255), p.yc);
  EXPECT_EQ(Bytes(n, 255), p.ym);
}

TEST(RedistributeTest, AllocatesThePlatesAndLeavesCMKUnchanged) {
  // Large enough for the page-mapped path of the buffer allocator.
  std::mt19937 rng(11);
  const std::size_t n = (std::size_t{3} << 20) + 5;
  const Bytes c = randomChannel(rng, n), m = randomChannel(rng, n);
  const Bytes y = randomChannel(rng, n), k = randomChannel(rng, n);
  const Bytes c0 = c, m0 = m, k0 = k;
  Bytes yy = y;
  YellowAnglePlates plates;
  ASSERT_TRUE(redistributeYellow(c.data(), m.data(), yy.data(), k.data(), n, 230, &plates).ok());
  ASSERT_EQ(n, plates.angleC.size());
  ASSERT_EQ(n, plates.angleM.size());
  ASSERT_EQ(n, plates.angleK.size());
  const Plates want = referenceMove(c, m, y, k, 230);
  EXPECT_EQ(want.y, yy);
  EXPECT_EQ(want.yc, Bytes(plates.angleC.data(), plates.angleC.data() + n));
  EXPECT_EQ(want.ym, Bytes(plates.angleM.data(), plates.angleM.data() + n));
  EXPECT_EQ(want.yk, Bytes(plates.angleK.data(), plates.angleK.data() + n));
  EXPECT_EQ(c0, c);
  EXPECT_EQ(m0, m);
  EXPECT_EQ(k0, k);
}

TEST(RedistributeTest, NoPixelsGiveEmptyPlates) {
  std::uint8_t y = 0;
  YellowAnglePlates plates;
  ASSERT_TRUE(redistributeYellow(nullptr, nullptr, &y, nullptr, 0, 204, &plates).ok());
  EXPECT_EQ(0u, plates.angleC.size());
  EXPECT_EQ(0u, plates.angleM.size());
  EXPECT_EQ(0u, plates.angleK.size());
  EXPECT_EQ(0, y);
}

}  // namespace
