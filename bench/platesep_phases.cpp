// platesep_phases: platesep's own hot path, with the time of each phase, for
// comparing phase by phase with libtiff_hotpath in the same run:
//
//   platesep_phases THRESHOLD C.tif M.tif Y.tif K.tif OUTBASE
//
// reads the channel files with loadChannels and writes
// OUTBASE_separation_LABEL.tif with writePlatesOneByOne, as platesep does, then
// prints
//   decode=SECONDS redistribute=SECONDS write=SECONDS
// platesep computes the yellow plates band by band while it writes them, so
// their time is part of write and redistribute is 0.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plates/channel_loading.h"
#include "plates/plate_writing.h"

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "platesep_phases: %s\n", msg.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: platesep_phases THRESHOLD C.tif M.tif Y.tif K.tif OUTBASE\n");
    return 2;
  }
  const auto threshold = static_cast<std::uint8_t>(std::atoi(argv[1]));

  const auto t0 = std::chrono::steady_clock::now();
  std::array<GrayRaster, 4> ch;
  Error err = loadChannels({argv[2], argv[3], argv[4], argv[5]}, nullptr, &ch);
  if (!err.ok()) die(err.message());
  const auto t1 = std::chrono::steady_clock::now();
  const auto t2 = t1;

  const std::array<GrayView, 4> views = {ch[0].view(), ch[1].view(), ch[2].view(), ch[3].view()};
  err = writePlatesOneByOne(views, std::string(argv[6]) + ".tif", threshold);
  if (!err.ok()) die(err.message());
  const auto t3 = std::chrono::steady_clock::now();

  std::printf("decode=%.6f redistribute=%.6f write=%.6f\n", seconds(t0, t1), seconds(t1, t2),
              seconds(t2, t3));
  return 0;
}
