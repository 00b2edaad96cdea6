// direct_floors: the two floors a platesep-direct run is measured against,
// on the same machine in the same rounds:
//
//   direct_floors decode FILE       decodes every strip or tile of the CMYK
//                                   file's first image once with the
//                                   project's own decoders on every core
//                                   the process may use,
//                                   into reused buffers; prints decode=SECONDS
//   direct_floors bands FILE        reads the CMYK file's bands once, as a
//                                   run reads them (TIFF, BigTIFF or JPEG),
//                                   into one reused set of band buffers;
//                                   prints decode=SECONDS. The floor of a
//                                   file that is one stream, which no
//                                   number of cores decodes faster
//   direct_floors write DIR W H     writes 7 files of W*H bytes each into DIR
//                                   with plain write calls of 1 MiB; prints
//                                   write=SECONDS, then removes them
//   direct_floors write-over DIR W H  the same over the 7 files that the
//                                   last write-over left in DIR (as a
//                                   program does that writes its plates
//                                   over the earlier ones), and keeps them
//                                   for the next
//
// A run that overlaps its decoding with its writing can be faster than
// their sum; it cannot be faster than the larger of the two.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/checked_math.h"
#include "base/parallel.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "sources/cmyk_source.h"
#include "tiff_blocks.h"
#include "tiffin/block_decoder.h"

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "direct_floors: %s\n", msg.c_str());
  std::exit(1);
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int decodeFloor(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<platform::ReadableFile> file;
  if (Error err = platform::openForReading(path, &file); !err.ok()) die(err.message());
  TiffBlocks t;
  if (Error err = readTiffBlocks(*file, &t); !err.ok()) die(err.message());
  const tiffin::BlockGrid& grid = t.grid;
  const std::uint64_t height = t.height;
  const std::uint64_t pixelBytes = t.pixelBytes;
  const std::uint64_t blocks = grid.perPlane * (t.planar ? 4 : 1);
  const std::uint32_t compression = t.compression;

  std::atomic<std::uint64_t> next{0};
  std::mutex failure;
  std::string error;
  const unsigned cores = platform::usableProcessors();
  parallelFor(cores, cores, [&](std::size_t) {
    tiffin::BlockDecoder decoder(*file);
    std::vector<std::uint8_t> buffer;
    for (std::uint64_t b; (b = next.fetch_add(1)) < blocks;) {
      const std::uint64_t inPlane = b % grid.perPlane;
      const std::uint64_t y0 = (inPlane / grid.across) * grid.blockHeight;
      const std::uint64_t rows = std::min(grid.blockHeight, height - y0);
      tiffin::BlockRequest request;
      request.compression = compression;
      request.offset = grid.offsets->at(static_cast<std::uint32_t>(b));
      request.byteCount = grid.byteCounts->at(static_cast<std::uint32_t>(b));
      const std::uint64_t needed = rows * grid.blockWidth * pixelBytes;
      buffer.resize(static_cast<std::size_t>(needed));
      tiffin::BlockOutput out;
      out.data = buffer.data();
      out.capacity = buffer.size();
      out.wanted = needed;
      if (Error err = decoder.decode(request, out); !err.ok()) {
        std::lock_guard<std::mutex> lock(failure);
        error = err.message();
      }
    }
  });
  if (!error.empty()) die(error);
  std::printf("decode=%.6f\n", since(t0));
  return 0;
}

int bandsFloor(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<platform::ReadableFile> file;
  if (Error err = platform::openForReading(path, &file); !err.ok()) die(err.message());
  std::unique_ptr<bands::CmykBandSource> source;
  sources::CmykRefusal refusal;
  if (Error err = sources::openCmykSource(*file, nullptr, {}, &source, &refusal); !err.ok())
    die(err.message());
  const auto width = static_cast<std::size_t>(source->width());
  const std::int64_t rows = source->bandRows();
  std::vector<std::vector<std::uint8_t>> inks(4, std::vector<std::uint8_t>(width * rows));
  for (std::int64_t y = 0; y < source->height(); y += rows) {
    const std::int64_t n = std::min(rows, source->height() - y);
    if (Error err =
            source->readBand(n, {inks[0].data(), inks[1].data(), inks[2].data(), inks[3].data()});
        !err.ok()) {
      die(err.message());
    }
  }
  std::printf("decode=%.6f\n", since(t0));
  return 0;
}

// Plain write calls of 1 MiB, unbuffered, seven files one after another.
// Over earlier files ("wb" truncates them), the system also frees their
// blocks while the clock runs, as it does for any program that replaces
// earlier plates.
int writeFloor(const std::string& dir, std::uint64_t width, std::uint64_t height, bool over) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> band(std::size_t{1} << 20, 0x80);
  std::vector<std::string> paths;
  for (int p = 0; p < 7; ++p) {
    paths.push_back(dir + "/floor_" + std::to_string(p) + ".bin");
    std::FILE* f = std::fopen(paths.back().c_str(), "wb");
    if (f == nullptr) die("cannot create " + paths.back());
    std::setvbuf(f, nullptr, _IONBF, 0);
    for (std::uint64_t left = width * height; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, band.size()));
      if (std::fwrite(band.data(), 1, n, f) != n) die("cannot write " + paths.back());
      left -= n;
    }
    if (std::fclose(f) != 0) die("cannot write " + paths.back());
  }
  std::printf("write=%.6f\n", since(t0));
  if (!over) {
    for (const std::string& path : paths) std::remove(path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "decode" && argc == 3) return decodeFloor(argv[2]);
  if (mode == "bands" && argc == 3) return bandsFloor(argv[2]);
  if ((mode == "write" || mode == "write-over") && argc == 5) {
    return writeFloor(argv[2], std::strtoull(argv[3], nullptr, 10),
                      std::strtoull(argv[4], nullptr, 10), mode == "write-over");
  }
  std::fprintf(
      stderr,
      "usage: direct_floors decode|bands FILE | direct_floors write|write-over DIR WIDTH HEIGHT\n");
  return 2;
}
