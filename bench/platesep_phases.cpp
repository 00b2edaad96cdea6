// platesep_phases: platesep's own hot path, with the time of each phase, for
// comparing phase by phase with libtiff_hotpath in the same run:
//
//   platesep_phases THRESHOLD C.tif M.tif Y.tif K.tif OUTBASE
//
// reads the channel files with readGrayscaleTiff, redistributes the yellow
// and writes OUTBASE_separation_LABEL.tif as platesep does, then prints
//   decode=SECONDS redistribute=SECONDS write=SECONDS
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "plates/plate_stage.h"
#include "plates/read_gray.h"
#include "plates/redistribute.h"
#include "platform/platform.h"
#include "tiffout/tiff_writer.h"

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
  for (int i = 0; i < 4; ++i) ch[static_cast<std::size_t>(i)] = readGrayscaleTiff(argv[2 + i]);
  const auto t1 = std::chrono::steady_clock::now();

  const auto n = static_cast<std::size_t>(ch[0].width * ch[0].height);
  if (!ch[2].pixels.makeWritable()) die("out of memory");
  YellowAnglePlates angles;
  Error err = redistributeYellow(ch[0].pixels.data(), ch[1].pixels.data(), ch[2].pixels.mutableData(),
                                 ch[3].pixels.data(), n, threshold, &angles);
  if (!err.ok()) die(err.message());
  const auto t2 = std::chrono::steady_clock::now();

  const std::string base = argv[6];
  const std::uint8_t* plates[7] = {ch[0].pixels.data(), ch[1].pixels.data(), ch[2].pixels.data(),
                                   ch[3].pixels.data(), angles.angleC.data(), angles.angleM.data(),
                                   angles.angleK.data()};
  for (std::size_t i = 0; i < 7; ++i) {
    std::unique_ptr<platform::WritableFile> file;
    err = platform::createOrTruncate(base + "_separation_" + kPlateLabels[i] + ".tif", &file);
    if (err.ok()) err = writeGrayscaleTiff(*file, GrayView{ch[0].width, ch[0].height, plates[i]});
    if (file) file->close();
    if (!err.ok()) die(err.message());
  }
  const auto t3 = std::chrono::steady_clock::now();

  std::printf("decode=%.6f redistribute=%.6f write=%.6f\n", seconds(t0, t1), seconds(t1, t2), seconds(t2, t3));
  return 0;
}
