// encoders_bench: the plate encoders alone, on one core, over the strips of
// real plates held in memory.
//
//   encoders_bench PLATE.tif...
//
// Each plate (8-bit gray, read with libtiff) is cut into the strips
// platesep-direct writes compressed plates in (as many rows as fit in
// 64 KiB). Every coder then runs over all strips of all plates, again and
// again for at least half a second, and prints one line: its name, MB of
// plate data coded per second of this thread's CPU time, and the coded size
// against the plates' size. The coders: the horizontal predictor alone,
// PackBits, LZW and Deflate as the plates get them (StripEncoder, the
// predictor included), and libdeflate's zlib format at other levels on the
// differenced strips, to choose the level by. ENCODERS_BENCH_ONLY=NAME runs
// that coder alone (for a profiler); ENCODERS_BENCH_STRIP_BYTES=N cuts
// strips of about N bytes instead, to see what the strip size costs.
#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/strip_encoder.h"
#include "tiffout/tiff_writer.h"

namespace {

struct Strip {
  std::span<const std::uint8_t> rows;
  std::size_t width;
};

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool readPlate(const char* path, std::vector<std::uint8_t>* pixels, std::size_t* width,
               std::size_t* height) {
  TIFF* tif = TIFFOpen(path, "r");
  if (tif == nullptr) return false;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 0, samples = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (bits != 8 || samples != 1 || TIFFScanlineSize(tif) != static_cast<tmsize_t>(w)) {
    TIFFClose(tif);
    return false;
  }
  pixels->resize(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, pixels->data() + static_cast<std::size_t>(y) * w, y) < 0) {
      TIFFClose(tif);
      return false;
    }
  }
  TIFFClose(tif);
  *width = w;
  *height = h;
  return true;
}

// Runs `code` over every strip until half a second of CPU time has passed;
// prints MB/s of plate data and the coded size against it.
void measure(const char* name, const std::vector<Strip>& strips, std::size_t total,
             const std::function<std::size_t(const Strip&)>& code) {
  const char* only = std::getenv("ENCODERS_BENCH_ONLY");
  if (only != nullptr && *only != '\0' && std::string(only) != name) return;
  std::size_t coded = 0;
  for (const Strip& s : strips) coded += code(s);  // warm, and the size
  int rounds = 0;
  const double start = threadSeconds();
  double elapsed = 0;
  do {
    for (const Strip& s : strips) code(s);
    ++rounds;
    elapsed = threadSeconds() - start;
  } while (elapsed < 0.5);
  const double mbPerSecond = static_cast<double>(total) * rounds / elapsed / 1e6;
  std::printf("%-14s %9.0f MB/s  %6.3f of the size  %zu bytes\n", name, mbPerSecond,
              static_cast<double>(coded) / static_cast<double>(total), coded);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: encoders_bench PLATE.tif...\n");
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> plates;
  std::vector<Strip> strips;
  std::size_t total = 0;
  std::size_t largestStrip = 0;
  for (int i = 1; i < argc; ++i) {
    std::vector<std::uint8_t> pixels;
    std::size_t width = 0, height = 0;
    if (!readPlate(argv[i], &pixels, &width, &height)) {
      std::fprintf(stderr, "encoders_bench: %s: not an 8-bit gray TIFF libtiff reads\n", argv[i]);
      return 1;
    }
    plates.push_back(std::move(pixels));
    const char* stripBytes = std::getenv("ENCODERS_BENCH_STRIP_BYTES");
    const std::size_t rows =
        stripBytes != nullptr && *stripBytes != '\0'
            ? std::max<std::size_t>(1, std::strtoull(stripBytes, nullptr, 10) / width)
            : compressedRowsPerStrip(static_cast<std::int64_t>(width));
    const std::vector<std::uint8_t>& p = plates.back();
    for (std::size_t y = 0; y < height; y += rows) {
      const std::size_t n = std::min(rows, height - y);
      strips.push_back({{p.data() + y * width, n * width}, width});
      largestStrip = std::max(largestStrip, n * width);
    }
    total += width * height;
  }
  std::printf("%zu plates, %zu strips, %.1f MB\n", plates.size(), strips.size(),
              static_cast<double>(total) / 1e6);

  std::vector<std::uint8_t> differenced(largestStrip);
  measure("predictor", strips, total, [&](const Strip& s) {
    codecs::differenceRows(s.rows.data(), s.width, s.rows.size() / s.width, differenced.data());
    return s.rows.size();
  });

  using codecs::PlateCompression;
  const std::pair<const char*, PlateCompression> kinds[] = {
      {"packbits", PlateCompression::kPackBits},
      {"lzw", PlateCompression::kLzw},
      {"deflate", PlateCompression::kDeflate},
  };
  std::vector<std::uint8_t> out;
  for (const auto& [name, kind] : kinds) {
    std::unique_ptr<codecs::StripEncoder> encoder = codecs::makeStripEncoder(kind);
    if (encoder == nullptr) return 1;
    measure(name, strips, total, [&](const Strip& s) {
      const std::size_t bound = encoder->bound(s.width, s.rows.size() / s.width);
      if (out.size() < bound) out.resize(bound);
      return encoder->encode(s.rows, s.width, out.data());
    });
  }

  // libdeflate's levels on the differenced strips, as the plates would get
  // them.
  for (const int level : {1, 2, 3, 4, 6, 9}) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return 1;
    const std::string name = "deflate-" + std::to_string(level);
    measure(name.c_str(), strips, total, [&](const Strip& s) {
      codecs::differenceRows(s.rows.data(), s.width, s.rows.size() / s.width, differenced.data());
      const std::size_t bound = libdeflate_zlib_compress_bound(c, s.rows.size());
      if (out.size() < bound) out.resize(bound);
      return libdeflate_zlib_compress(c, differenced.data(), s.rows.size(), out.data(), bound);
    });
    libdeflate_free_compressor(c);
  }
  return 0;
}
