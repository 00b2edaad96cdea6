// platesep_bench: the parts of the hot path alone, with libtiff as the
// comparator where one exists.
//
//   decode/ours/SIZE/COMP      tiffin::decode of the four channel files of a
//                              set (each raster allocated fresh, as in a run)
//   decode/libtiff/SIZE/COMP   libtiff's strip reading of the same files, each
//                              into a fresh malloc'd raster
//   redistribute/SIZE          redistributeYellow on the decoded LZW set, as
//                              platesep runs it: each of the four yellow
//                              plates a 1 MiB band at a time into one buffer
//   redistribute_pass/SIZE     one pass making all four yellow plates whole,
//                              into buffers touched before
//   first_touch/pixelbuffer/SIZE  three fresh W x H PixelBuffers filled once
//   first_touch/malloc/SIZE    the same with malloc'd memory
//   first_touch/hugepages/SIZE the same with MADV_HUGEPAGE memory
//   write_plates/SIZE          seven plates written to files in the page cache,
//                              each under a temporary name, then moved into place
//
// Environment: PLATESEP_BENCH_DATA is bench/run's fixture directory (decode
// benchmarks need it: DATA/SIZE/COMP/ch_{C,M,Y,K}.tif); PLATESEP_BENCH_SIZES
// and PLATESEP_BENCH_COMPRESSIONS are comma-separated lists (defaults 2000
// and lzw,zip,none); PLATESEP_BENCH_TMP is where plates are written (default
// the current directory).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plates/gray_raster.h"
#include "plates/redistribute.h"
#include "platform/pixel_buffer.h"
#include "platform/platform.h"
#include "tiffin/tiff_reader.h"
#include "tiffout/tiff_writer.h"

namespace {

constexpr const char* kSuffixes[4] = {"C", "M", "Y", "K"};

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t end = s.find(',', start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool fileExists(const std::string& path) {
  std::unique_ptr<platform::ReadableFile> f;
  return platform::openForReading(path, &f).ok();
}

std::string channelPath(const std::string& dir, int i) {
  return dir + "/ch_" + kSuffixes[i] + ".tif";
}

tiffin::Image decodeOurs(const std::string& path, benchmark::State& state) {
  tiffin::Image image;
  std::unique_ptr<platform::ReadableFile> file;
  Error err = platform::openForReading(path, &file);
  if (err.ok()) err = tiffin::decode(*file, &image);
  if (!err.ok()) state.SkipWithError(err.message().c_str());
  return image;
}

void benchDecodeOurs(benchmark::State& state, std::string dir, std::int64_t pixels) {
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      tiffin::Image image = decodeOurs(channelPath(dir, i), state);
      benchmark::DoNotOptimize(image.pixels.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * 4 * pixels);
}

// Like ours, each file gets a fresh raster (malloc'd, as the comparator
// does), so both sides pay the first touch of its memory.
void benchDecodeLibtiff(benchmark::State& state, std::string dir, std::int64_t pixels) {
  const auto n = static_cast<std::size_t>(pixels);
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
          static_cast<std::uint8_t*>(std::malloc(n)), &std::free);
      const std::span<std::uint8_t> raster(buffer.get(), n);
      TIFF* tif = TIFFOpen(channelPath(dir, i).c_str(), "r");
      if (tif == nullptr) {
        state.SkipWithError("libtiff cannot open the file");
        return;
      }
      std::size_t at = 0;
      const tstrip_t strips = TIFFNumberOfStrips(tif);
      for (tstrip_t s = 0; s < strips && at < raster.size(); ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, raster.data() + at,
                                                  static_cast<tmsize_t>(raster.size() - at));
        if (got < 0) {
          state.SkipWithError("libtiff cannot decode a strip");
          TIFFClose(tif);
          return;
        }
        at += static_cast<std::size_t>(got);
      }
      TIFFClose(tif);
      benchmark::DoNotOptimize(raster.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * 4 * pixels);
}

// Four channel rasters to redistribute: the LZW set's when it is there,
// otherwise a deterministic pseudo-random image with white areas.
struct Channels {
  std::vector<std::uint8_t> ch[4];
};

Channels loadChannels(const std::string& data, int size, benchmark::State& state) {
  Channels out;
  const std::size_t n = static_cast<std::size_t>(size) * size;
  const std::string dir = data + "/" + std::to_string(size) + "/lzw";
  if (!data.empty() && fileExists(channelPath(dir, 0))) {
    for (int i = 0; i < 4; ++i) {
      tiffin::Image image = decodeOurs(channelPath(dir, i), state);
      out.ch[i].assign(image.pixels.data(), image.pixels.data() + n);
    }
    return out;
  }
  std::uint32_t x = 12345;
  for (int i = 0; i < 4; ++i) {
    out.ch[i].resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      x = x * 1664525u + 1013904223u;
      const std::uint8_t v = static_cast<std::uint8_t>(x >> 24);
      out.ch[i][j] = v > 200 ? 255 : v;
    }
  }
  return out;
}

void benchRedistribute(benchmark::State& state, std::string data, int size) {
  Channels in = loadChannels(data, size, state);
  const std::size_t n = in.ch[0].size();
  const std::size_t band = std::min<std::size_t>(n, std::size_t{1} << 20);
  std::vector<std::uint8_t> out(band, 0);
  std::uint8_t* YellowPlates::*const plates[4] = {&YellowPlates::y, &YellowPlates::angleC,
                                                  &YellowPlates::angleM, &YellowPlates::angleK};
  for (auto _ : state) {
    for (std::uint8_t* YellowPlates::*plate : plates) {
      for (std::size_t at = 0; at < n; at += band) {
        YellowPlates to;
        to.*plate = out.data();
        redistributeYellow(in.ch[0].data() + at, in.ch[1].data() + at, in.ch[2].data() + at,
                           in.ch[3].data() + at, std::min(band, n - at), 204, to);
        benchmark::DoNotOptimize(out.data());
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void benchRedistributePass(benchmark::State& state, std::string data, int size) {
  Channels in = loadChannels(data, size, state);
  const std::size_t n = in.ch[0].size();
  std::vector<std::uint8_t> y(n, 0), yc(n, 0), ym(n, 0), yk(n, 0);
  for (auto _ : state) {
    redistributeYellow(in.ch[0].data(), in.ch[1].data(), in.ch[2].data(), in.ch[3].data(), n, 204,
                       YellowPlates{y.data(), yc.data(), ym.data(), yk.data()});
    benchmark::DoNotOptimize(yk.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Three fresh W x H buffers of the kind `allocate` makes, each filled once.
// Memory freed by the previous iteration comes back at once, so this is the
// warm case; a real run touches memory the system may have given back.
template <typename Allocate, typename Release>
void firstTouch(benchmark::State& state, int size, Allocate allocate, Release release) {
  const std::size_t n = static_cast<std::size_t>(size) * size;
  for (auto _ : state) {
    void* p[3];
    for (void*& q : p) {
      q = allocate(n);
      if (q == nullptr) {
        state.SkipWithError("out of memory");
        return;
      }
      std::memset(q, 255, n);
      benchmark::DoNotOptimize(q);
    }
    for (void* q : p) release(q, n);
  }
  state.SetBytesProcessed(state.iterations() * 3 * static_cast<std::int64_t>(n));
}

void benchFirstTouchPixelBuffer(benchmark::State& state, int size) {
  firstTouch(state, size, platform::allocateLarge, platform::freeLarge);
}

void benchFirstTouchMalloc(benchmark::State& state, int size) {
  firstTouch(
      state, size, [](std::size_t n) { return std::malloc(n); },
      [](void* p, std::size_t) { std::free(p); });
}

// 2 MiB-aligned and advised to be backed by transparent huge pages.
void benchFirstTouchHugePages(benchmark::State& state, int size) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  firstTouch(
      state, size,
      [](std::size_t n) {
        const std::size_t rounded = (n + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, rounded);
        if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
        return p;
      },
      [](void* p, std::size_t) { std::free(p); });
}

void benchWritePlates(benchmark::State& state, std::string tmp, int size) {
  const std::size_t n = static_cast<std::size_t>(size) * size;
  PixelBuffer pixels;
  if (!pixels.allocate(n)) {
    state.SkipWithError("out of memory");
    return;
  }
  std::memset(pixels.mutableData(), 128, n);
  PlateLayout layout;
  if (Error err = grayPlateLayout(size, size, &layout); !err.ok()) {
    state.SkipWithError(err.message().c_str());
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < 7; ++i) {
      const std::string path = tmp + "/plate_" + std::to_string(i) + ".tif";
      // As platesep writes a plate: beside its name, then moved over it.
      std::unique_ptr<platform::ReplacingFile> file;
      Error err = platform::createReplacing(path, &file);
      PlateWriter writer(*file, layout);
      if (err.ok()) err = writer.start();
      if (err.ok()) err = writer.append({pixels.data(), n});
      if (err.ok()) err = writer.finish();
      if (err.ok()) err = file->commit();
      if (!err.ok()) state.SkipWithError(err.message().c_str());
    }
  }
  state.SetBytesProcessed(state.iterations() * 7 * static_cast<std::int64_t>(n));
  for (int i = 0; i < 7; ++i)
    (void)platform::removeFile(tmp + "/plate_" + std::to_string(i) + ".tif");
}

void add(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  const std::string data = env("PLATESEP_BENCH_DATA", "");
  const std::string tmp = env("PLATESEP_BENCH_TMP", ".");
  const std::vector<std::string> sizes = split(env("PLATESEP_BENCH_SIZES", "2000"));
  const std::vector<std::string> comps = split(env("PLATESEP_BENCH_COMPRESSIONS", "lzw,zip,none"));

  for (const std::string& sizeText : sizes) {
    const int size = std::atoi(sizeText.c_str());
    const std::int64_t pixels = std::int64_t{size} * size;
    for (const std::string& comp : comps) {
      const std::string dir = data + "/" + sizeText + "/" + comp;
      if (data.empty() || !fileExists(channelPath(dir, 0))) continue;
      add(benchmark::RegisterBenchmark(("decode/ours/" + sizeText + "/" + comp).c_str(),
                                       benchDecodeOurs, dir, pixels));
      add(benchmark::RegisterBenchmark(("decode/libtiff/" + sizeText + "/" + comp).c_str(),
                                       benchDecodeLibtiff, dir, pixels));
    }
    add(benchmark::RegisterBenchmark(("redistribute/" + sizeText).c_str(), benchRedistribute, data,
                                     size));
    add(benchmark::RegisterBenchmark(("redistribute_pass/" + sizeText).c_str(),
                                     benchRedistributePass, data, size));
    add(benchmark::RegisterBenchmark(("first_touch/pixelbuffer/" + sizeText).c_str(),
                                     benchFirstTouchPixelBuffer, size));
    add(benchmark::RegisterBenchmark(("first_touch/malloc/" + sizeText).c_str(),
                                     benchFirstTouchMalloc, size));
    add(benchmark::RegisterBenchmark(("first_touch/hugepages/" + sizeText).c_str(),
                                     benchFirstTouchHugePages, size));
    add(benchmark::RegisterBenchmark(("write_plates/" + sizeText).c_str(), benchWritePlates, tmp,
                                     size));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
