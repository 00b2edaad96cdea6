// libtiff_hotpath: the comparator for platesep's hot path. It does the same
// work as a platesep run after the four channel splits, the way a careful
// program built on libtiff would: libtiff's strip reading straight into an
// ordinary malloc'd raster, one auto-vectorised pass that spreads the yellow,
// and each plate written with one writev() in platesep's plate layout, so the
// plates can be compared byte for byte.
//
//   libtiff_hotpath [--hugepages] THRESHOLD C.tif M.tif Y.tif K.tif OUTBASE
//
// writes OUTBASE_separation_LABEL.tif for the seven plates and prints the
// time of each phase on standard output:
//   decode=SECONDS redistribute=SECONDS write=SECONDS
// --hugepages backs the big buffers with 2 MiB-aligned, MADV_HUGEPAGE memory
// instead of malloc, to show what first touch of fresh memory costs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool gHugePages = false;

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "libtiff_hotpath: %s\n", msg.c_str());
  std::exit(1);
}

std::uint8_t* allocate(std::size_t n) {
  if (!gHugePages) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(n == 0 ? 1 : n));
    if (p == nullptr) die("out of memory");
    return p;
  }
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t rounded = (n + kHuge - 1) / kHuge * kHuge + kHuge;
  void* p = std::aligned_alloc(kHuge, rounded);
  if (p == nullptr) die("out of memory");
  ::madvise(p, rounded, MADV_HUGEPAGE);
  return static_cast<std::uint8_t*>(p);
}

struct Raster {
  std::uint32_t width = 0, height = 0;
  std::uint8_t* pixels = nullptr;
};

Raster readGray(const char* path) {
  TIFF* tif = TIFFOpen(path, "r");
  if (tif == nullptr) die(std::string("cannot open ") + path);
  Raster r;
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (bits != 8 || samples != 1 || TIFFIsTiled(tif))
    die(std::string("not 8-bit gray strips: ") + path);
  const std::size_t n = std::size_t{r.width} * r.height;
  r.pixels = allocate(n);
  std::size_t at = 0;
  const tstrip_t strips = TIFFNumberOfStrips(tif);
  for (tstrip_t s = 0; s < strips && at < n; ++s) {
    const tmsize_t got = TIFFReadEncodedStrip(tif, s, r.pixels + at, static_cast<tmsize_t>(n - at));
    if (got < 0) die(std::string("cannot decode ") + path);
    at += static_cast<std::size_t>(got);
  }
  if (at != n) die(std::string("short pixel data: ") + path);
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    for (std::size_t i = 0; i < n; ++i) r.pixels[i] = static_cast<std::uint8_t>(255 - r.pixels[i]);
  }
  TIFFClose(tif);
  return r;
}

// Branch-free so that GCC vectorises it: every output byte is written once.
void redistribute(const std::uint8_t* __restrict c, const std::uint8_t* __restrict m,
                  std::uint8_t* __restrict y, const std::uint8_t* __restrict k,
                  std::uint8_t* __restrict yc, std::uint8_t* __restrict ym,
                  std::uint8_t* __restrict yk, std::size_t n, std::uint8_t t) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t yv = y[i];
    const bool inked = yv != 255;
    const bool toK = inked & (k[i] >= t);
    const bool toC = inked & !toK & (c[i] >= t);
    const bool toM = inked & !toK & !toC & (m[i] >= t);
    yk[i] = toK ? yv : 255;
    yc[i] = toC ? yv : 255;
    ym[i] = toM ? yv : 255;
    y[i] = (toK | toC | toM) ? 255 : yv;
  }
}

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// platesep's plate layout: header, pixels, a filler byte for odd sizes, then
// the 12-entry directory and the two resolution values.
void writePlate(const std::string& path, const Raster& r, const std::uint8_t* pixels) {
  const std::uint32_t n = r.width * r.height;
  const std::uint32_t p = n + (n & 1);
  std::uint8_t header[8] = {0x49, 0x49, 0x2A, 0x00};
  put32(header + 4, p + 8);
  std::uint8_t tail[1 + 166] = {};
  std::uint8_t* ifd = tail + 1;
  put16(ifd, 12);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  const Entry entries[12] = {
      {256, 3, r.width}, {257, 3, r.height}, {258, 3, 8},       {259, 3, 1},
      {262, 3, 1},       {273, 4, 8},        {277, 3, 1},       {278, 3, r.height},
      {279, 4, n},       {282, 5, p + 158},  {283, 5, p + 166}, {296, 3, 2},
  };
  std::uint8_t rec[12] = {};
  for (int i = 0; i < 12; ++i) {
    put16(rec, entries[i].tag);
    put16(rec + 2, entries[i].type);
    put32(rec + 4, 1);
    if (entries[i].type == 3) {
      put16(rec + 8, entries[i].value);  // bytes 10-11 keep the previous entry's
    } else {
      put32(rec + 8, entries[i].value);
    }
    std::memcpy(ifd + 2 + 12 * i, rec, 12);
  }
  put32(ifd + 146, 0);
  put32(ifd + 150, 72);
  put32(ifd + 154, 1);
  put32(ifd + 158, 72);
  put32(ifd + 162, 1);

  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) die("cannot create " + path);
  iovec iov[3] = {
      {header, 8}, {const_cast<std::uint8_t*>(pixels), n}, {tail + (n & 1 ? 0 : 1), 166 + (n & 1)}};
  const std::size_t total = 8 + n + (n & 1) + 166;
  const ssize_t wrote = ::writev(fd, iov, 3);
  if (wrote < 0 || static_cast<std::size_t>(wrote) != total) die("short write to " + path);
  ::close(fd);
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--hugepages") == 0) {
    gHugePages = true;
    ++arg;
  }
  if (argc - arg != 6) {
    std::fprintf(
        stderr, "usage: libtiff_hotpath [--hugepages] THRESHOLD C.tif M.tif Y.tif K.tif OUTBASE\n");
    return 2;
  }
  const auto threshold = static_cast<std::uint8_t>(std::atoi(argv[arg]));
  TIFFSetWarningHandler(nullptr);

  const auto t0 = std::chrono::steady_clock::now();
  Raster ch[4];
  for (int i = 0; i < 4; ++i) ch[i] = readGray(argv[arg + 1 + i]);
  const auto t1 = std::chrono::steady_clock::now();

  const std::size_t n = std::size_t{ch[0].width} * ch[0].height;
  std::uint8_t* yc = allocate(n);
  std::uint8_t* ym = allocate(n);
  std::uint8_t* yk = allocate(n);
  redistribute(ch[0].pixels, ch[1].pixels, ch[2].pixels, ch[3].pixels, yc, ym, yk, n, threshold);
  const auto t2 = std::chrono::steady_clock::now();

  const std::string base = argv[arg + 5];
  const char* labels[7] = {"C", "M", "Y", "K", "Y-angle-C", "Y-angle-M", "Y-angle-K"};
  const std::uint8_t* plates[7] = {
      ch[0].pixels, ch[1].pixels, ch[2].pixels, ch[3].pixels, yc, ym, yk};
  for (int i = 0; i < 7; ++i)
    writePlate(base + "_separation_" + labels[i] + ".tif", ch[0], plates[i]);
  const auto t3 = std::chrono::steady_clock::now();

  std::printf("decode=%.6f redistribute=%.6f write=%.6f\n", seconds(t0, t1), seconds(t1, t2),
              seconds(t2, t3));
  return 0;
}
