// Band sources for tests: four ink planes held whole in memory, handed out a
// band at a time as a reader hands out a file's rows. Header-only; tests
// only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bands/cmyk_bands.h"
#include "base/error.h"
#include "base/gray_view.h"
#include "testing/memory_io.h"

namespace testsupport {

// Hands out `planes` (W·H bytes each, C, M, Y, K) `bandRows` rows at a time
// and checks that each band is asked for whole, the last one short. Band
// `failAt` (counted from 0; -1 for none) fails with "lzw: invalid code", as
// a damaged block would.
class PlanesBandSource : public bands::CmykBandSource {
 public:
  PlanesBandSource(std::array<Bytes, 4> inkPlanes, std::int64_t w, std::int64_t h,
                   std::int64_t bandRows, int failAt = -1)
      : planes(std::move(inkPlanes)), w_(w), h_(h), bandRows_(bandRows), failAt_(failAt) {}

  std::int64_t width() const override { return w_; }
  std::int64_t height() const override { return h_; }
  std::int64_t bandRows() const override { return bandRows_; }
  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    EXPECT_EQ(std::min(bandRows_, h_ - row_), rows);
    if (band_++ == failAt_) return Error::failure("lzw: invalid code");
    for (std::size_t k = 0; k < 4; ++k) {
      std::memcpy(inks[k], planes[k].data() + row_ * w_, static_cast<std::size_t>(rows * w_));
    }
    row_ += rows;
    return Error();
  }

  // The planes as whole gray rasters.
  std::array<GrayView, 4> views() const {
    std::array<GrayView, 4> v;
    for (std::size_t k = 0; k < 4; ++k) v[k] = GrayView{w_, h_, planes[k].data()};
    return v;
  }

  std::array<Bytes, 4> planes;

 private:
  std::int64_t w_, h_, bandRows_;
  int failAt_;
  int band_ = 0;
  std::int64_t row_ = 0;
};

}  // namespace testsupport
