/*
 * Tests the yellow rule against a slow, branching version of itself. referenceMove gives the
 * expected plates and fastMove runs the real pass, both returning a Plates, so results compare
 * plate by plate. Around that comparison stand a table of single pixels worked by hand, properties
 * that hold for any input, and a run that makes the plates one at a time in bands.
 */
#include "plates/redistribute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/pixel_buffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The rule written the plain way, one pixel at a time with branches, as the
// pre-press rule reads: fill the extra plates white, then move each inked
// yellow pixel to the first of K, C, M that carries no ink.
struct Plates {
  // In order: the yellow that stays, then what moved to the cyan, magenta and black angles.
  Bytes y, yc, ym, yk;
};
// Takes y by value because that copy becomes the Y plate and is edited in place.
Plates referenceMove(const Bytes& c, const Bytes& m, Bytes y, const Bytes& k, std::uint8_t t) {
  // Read before the move below, which leaves y without its contents.
  const std::size_t n = y.size();
  Plates p{std::move(y), Bytes(n, 255), Bytes(n, 255), Bytes(n, 255)};
  for (std::size_t i = 0; i < n; ++i) {
    // White yellow has nothing to move. Skipping it gives the same plates as moving it, because
    // the target already holds 255.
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

Plates fastMove(const Bytes& c, const Bytes& m, const Bytes& y, const Bytes& k, std::uint8_t t) {
  const std::size_t n = y.size();
  // Outputs start as garbage: the pass must write every byte itself.
  Plates p{Bytes(n, 0xC3), Bytes(n, 0x5A), Bytes(n, 0xA5), Bytes(n, 0x3C)};
  redistributeYellow(c.data(), m.data(), y.data(), k.data(), n, t,
                     YellowPlates{p.y.data(), p.yc.data(), p.ym.data(), p.yk.data()});
  return p;
}

// Channel values drawn so that every branch is hit often: white paper (255),
// values next to the threshold, and anything at all.
Bytes randomChannel(std::mt19937& rng, std::size_t n) {
  Bytes v(n);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> any(0, 255);
  // One byte in four is forced to 255; the others are uniform over the full range and may be 255
  // as well.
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
  // Each row isolates one decision. In "cyan wins over magenta", k = 0 is below 204 so black is
  // inked, c = 210 is not below it, and the 100 goes to Y-C although m = 255 is free too. The pair
  // with m = 204 and m = 203 pins the comparison as "at or above".
  const Case cases[] = {
      //                                   c    m    y    k    t    Y   Y-C  Y-M  Y-K
      {"no yellow stays untouched", 255, 255, 255, 255, 204, 255, 255, 255, 255},
      {"no yellow under full ink", 0, 0, 255, 0, 204, 255, 255, 255, 255},
      {"254 is inked yellow", 0, 0, 254, 255, 255, 255, 255, 255, 254},
      {"black is tested first", 255, 255, 100, 255, 204, 255, 255, 255, 100},
      {"cyan wins over magenta", 210, 255, 100, 0, 204, 255, 100, 255, 255},
      {"equality counts as no ink", 0, 204, 100, 0, 204, 255, 255, 100, 255},
      {"all three carry ink: stays on Y", 0, 203, 100, 0, 204, 100, 255, 255, 255},
      {"threshold 0 moves all to K", 0, 0, 0, 0, 0, 255, 255, 255, 0},
      {"threshold 255: 254 is ink", 254, 254, 7, 254, 255, 7, 255, 255, 255},
      {"threshold 255: white cyan frees", 255, 0, 7, 254, 255, 255, 7, 255, 255},
  };
  for (const Case& tc : cases) {
    // Starting at 0 exposes a plate that should have become 255 but was not written.
    std::uint8_t y = 0, yc = 0, ym = 0, yk = 0;
    redistributeYellow(&tc.c, &tc.m, &tc.y, &tc.k, 1, tc.t, YellowPlates{&y, &yc, &ym, &yk});
    EXPECT_EQ(tc.wantY, y) << tc.what;
    EXPECT_EQ(tc.wantYc, yc) << tc.what;
    EXPECT_EQ(tc.wantYm, ym) << tc.what;
    EXPECT_EQ(tc.wantYk, yk) << tc.what;
  }
}

TEST(RedistributeTest, EqualsPlainRuleOnRandomDataAtEveryThreshold) {
  // A fixed seed, so a failure comes back with the same data on the next run.
  std::mt19937 rng(20240601);
  // Sizes around the vector block, so the block loop and the tail both run.
  for (std::size_t n : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                        std::size_t{1000}, std::size_t{4099}}) {
    // Drawn once per size and used for all 256 thresholds. With blocks of 64, size 63 is all tail,
    // 64 is one block and an empty tail, and 4099 is 64 blocks and a tail of 3.
    const Bytes c = randomChannel(rng, n), m = randomChannel(rng, n);
    const Bytes y = randomChannel(rng, n), k = randomChannel(rng, n);
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would never
    // end.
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
      // The count is 0 for a pixel without yellow, hence "at most one" in the check.
      const int notWhite = (p.y[i] != 255) + (p.yc[i] != 255) + (p.ym[i] != 255) + (p.yk[i] != 255);
      ASSERT_LE(notWhite, 1) << "pixel " << i << " t=" << t;
      // Plates that did not get the yellow hold 255, the largest value, so the minimum over the
      // four is the yellow itself, wherever it went.
      ASSERT_EQ(y[i], std::min({p.y[i], p.yc[i], p.ym[i], p.yk[i]})) << "pixel " << i << " t=" << t;
    }
  }
}

TEST(RedistributeTest, ThresholdZeroEmptiesTheYPlate) {
  std::mt19937 rng(3);
  const std::size_t n = 777;
  const Bytes c = randomChannel(rng, n), m = randomChannel(rng, n);
  const Bytes y = randomChannel(rng, n), k = randomChannel(rng, n);
  // Every byte is at or above 0, so black counts as absent everywhere and, being tested first,
  // takes all the yellow.
  const Plates p = fastMove(c, m, y, k, 0);
  EXPECT_EQ(Bytes(n, 255), p.y);
  EXPECT_EQ(y, p.yk);
  EXPECT_EQ(Bytes(n, 255), p.yc);
  EXPECT_EQ(Bytes(n, 255), p.ym);
}

TEST(RedistributeTest, PlatesOneAtATimeAndInBandsEqualOnePass) {
  // Large enough for the page-mapped path of the buffer allocator; the band
  // lengths cross the vector block in every way.
  std::mt19937 rng(11);
  // The odd 5 pixels leave a short last band: with bands of 1 << 20 there are three full ones and
  // then 5 pixels, which run through the tail alone.
  const std::size_t n = (std::size_t{3} << 20) + 5;
  const Bytes c = randomChannel(rng, n), m = randomChannel(rng, n);
  const Bytes y = randomChannel(rng, n), k = randomChannel(rng, n);
  const Plates want = referenceMove(c, m, y, k, 230);
  struct Case {
    const char* plate;
    const Bytes& want;
    // A pointer to member lets one loop choose which plate to ask for.
    std::uint8_t* YellowPlates::*field;
  };
  const Case cases[] = {
      {"Y", want.y, &YellowPlates::y},
      {"Y-angle-C", want.yc, &YellowPlates::angleC},
      {"Y-angle-M", want.ym, &YellowPlates::angleM},
      {"Y-angle-K", want.yk, &YellowPlates::angleK},
  };
  for (const Case& tc : cases) {
    for (std::size_t band : {std::size_t{1} << 20, std::size_t{65}, std::size_t{100003}}) {
      PixelBuffer plate;
      ASSERT_TRUE(plate.allocate(n));
      // A known filler, so bytes that no band wrote differ from the expected plate.
      std::memset(plate.mutableData(), 0x77, n);
      for (std::size_t at = 0; at < n; at += band) {
        // Fresh for each band, so the other three pointers stay null and only the plate under test
        // is made.
        YellowPlates out;
        out.*tc.field = plate.mutableData() + at;
        // Channels and plate advance by the same offset. A band of 65 is one block and a single
        // tail pixel, so block edges fall at new places in each band.
        redistributeYellow(c.data() + at, m.data() + at, y.data() + at, k.data() + at,
                           std::min(band, n - at), 230, out);
      }
      ASSERT_TRUE(std::equal(tc.want.begin(), tc.want.end(), plate.data()))
          << tc.plate << ", bands of " << band;
    }
  }
}

TEST(RedistributeTest, NothingWantedOrNoPixelsWritesNothing) {
  const std::uint8_t c = 255, m = 255, y = 100, k = 255;
  std::uint8_t out = 7;
  redistributeYellow(&c, &m, &y, &k, 1, 204, YellowPlates{});
  // With n = 0 the null channels must not be read. Sharing one byte among four plates is allowed
  // here only because nothing is written.
  redistributeYellow(nullptr, nullptr, nullptr, nullptr, 0, 204,
                     YellowPlates{&out, &out, &out, &out});
  EXPECT_EQ(7, out);
}

}  // namespace
