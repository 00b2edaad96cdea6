// make_scan: writes scan-like test images for the platesep-direct
// benchmarks, fast and at any size the plates can hold:
//
//   make_scan CMYK OUT.tif SIZE ROWS_PER_STRIP GRAIN
//       an uncompressed 8-bit CMYK TIFF of SIZE x SIZE (BigTIFF past 4 GB),
//       strips of ROWS_PER_STRIP rows; tiffcp makes the compressed ones
//   make_scan CHANNELS OUTBASE SIZE GRAIN
//       the four channel files ImageMagick's split writes for the same
//       image: OUTBASE_C.tif ... _K.tif, 8-bit gray BlackIsZero, negated
//       (255 - ink), uncompressed, one strip
//   make_scan ROWS SIZE GRAIN FIRST COUNT
//       rows FIRST.. of the same image's inks, interleaved, on standard
//       output
//
// The inks are smooth tones (sums of slow waves, different for each ink)
// with grain of +-GRAIN levels in every pixel (a negative GRAIN: +-|GRAIN|
// in one sample of four) and, for each ink, a region without ink, so that
// every branch of the yellow rule is taken. Grain decides how well LZW and
// Deflate compress it: 8 gives about what scans give, 0 a file of a few per
// cent.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "make_scan: %s\n", msg.c_str());
  std::exit(1);
}

class Image {
 public:
  Image(std::uint64_t size, int grain) : size_(size), grain_(grain) {
    for (int k = 0; k < 4; ++k) {
      sx_[k].resize(size);
      sy_[k].resize(size);
      for (std::uint64_t i = 0; i < size; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(size);
        sx_[k][i] =
            70 * std::sin(6.28 * (1.3 + 0.4 * k) * t + k) + 20 * std::sin(6.28 * 17 * t + 2 * k);
        sy_[k][i] =
            60 * std::sin(6.28 * (0.9 + 0.3 * k) * t + 3 * k) + 15 * std::sin(6.28 * 23 * t + k);
      }
    }
  }
  // The four inks of row y, interleaved: 0 = no ink.
  void row(std::uint64_t y, std::uint8_t* out) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (y * 0xBF58476D1CE4E5B9ull);
    for (std::uint64_t x = 0; x < size_; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (int k = 0; k < 4; ++k) {
        // Each ink leaves paper white in its own fifth of the width, in the
        // upper half.
        const bool paper =
            y < size_ / 2 && x >= k * size_ / 5 && x < (k + 1) * size_ / 5 - size_ / 30;
        int v = paper ? 0 : static_cast<int>(128 + sx_[k][x] + sy_[k][y]);
        const std::uint64_t noise = state >> (8 * k);
        if (!paper && grain_ > 0) v += static_cast<int>(noise % (2 * grain_ + 1)) - grain_;
        // Sparse grain: one sample in four.
        if (!paper && grain_ < 0 && (noise & 0x300) == 0)
          v += static_cast<int>(noise % (1 - 2 * grain_)) + grain_;
        out[4 * x + k] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }

 private:
  std::uint64_t size_;
  int grain_;
  std::vector<double> sx_[4], sy_[4];
};

class Writer {
 public:
  explicit Writer(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (f_ == nullptr) die("cannot create " + path);
  }
  ~Writer() {
    if (std::fclose(f_) != 0) die("cannot write " + path_);
  }
  void bytes(const void* p, std::size_t n) {
    if (std::fwrite(p, 1, n, f_) != n) die("cannot write " + path_);
  }
  void u16(std::uint64_t v) { le(v, 2); }
  void u32(std::uint64_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }

 private:
  void le(std::uint64_t v, int n) {
    std::uint8_t b[8];
    for (int i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    bytes(b, static_cast<std::size_t>(n));
  }
  std::FILE* f_;
  std::string path_;
};

struct Entry {
  std::uint16_t tag;
  std::vector<std::uint64_t> values;
  bool shortType = true;  // SHORT, else LONG (LONG8 in a BigTIFF)
};

// A little-endian TIFF, or BigTIFF when `big`, with its pixel data first:
// the header, then `dataSize` bytes that `data` writes, then the IFD and
// the values that do not fit in their entries.
void writeTiff(Writer& w, bool big, std::uint64_t dataSize, const std::vector<Entry>& entries,
               const std::function<void()>& data) {
  const std::uint64_t header = big ? 16 : 8;
  const std::uint64_t ifd = header + dataSize + (dataSize & 1);
  const std::uint64_t entrySize = big ? 20 : 12;
  const std::uint64_t fieldSize = big ? 8 : 4;
  std::uint64_t valuesAt = ifd + (big ? 8 : 2) + entrySize * entries.size() + fieldSize;
  w.bytes("II", 2);
  if (big) {
    w.u16(43);
    w.u16(8);
    w.u16(0);
    w.u64(ifd);
  } else {
    w.u16(42);
    w.u32(ifd);
  }
  data();
  if (dataSize & 1) w.bytes("", 1);
  if (big) {
    w.u64(entries.size());
  } else {
    w.u16(entries.size());
  }
  std::vector<const Entry*> outside;
  for (const Entry& e : entries) {
    const std::uint64_t valueSize = e.shortType ? 2 : fieldSize;
    const std::uint16_t type = e.shortType ? 3 : big ? 16 : 4;
    w.u16(e.tag);
    w.u16(type);
    if (big) {
      w.u64(e.values.size());
    } else {
      w.u32(e.values.size());
    }
    if (valueSize * e.values.size() <= fieldSize) {
      std::uint64_t used = 0;
      for (std::uint64_t v : e.values) {
        if (valueSize == 2)
          w.u16(v);
        else if (valueSize == 4)
          w.u32(v);
        else
          w.u64(v);
        used += valueSize;
      }
      for (; used < fieldSize; used += 2) w.u16(0);
    } else {
      if (big)
        w.u64(valuesAt);
      else
        w.u32(valuesAt);
      valuesAt += valueSize * e.values.size();
      outside.push_back(&e);
    }
  }
  if (big)
    w.u64(0);
  else
    w.u32(0);
  for (const Entry* e : outside) {
    for (std::uint64_t v : e->values) {
      if (e->shortType)
        w.u16(v);
      else if (big)
        w.u64(v);
      else
        w.u32(v);
    }
  }
}

int makeCmyk(const std::string& path, std::uint64_t size, std::uint64_t rowsPerStrip, int grain) {
  Image image(size, grain);
  const std::uint64_t rowBytes = 4 * size;
  const std::uint64_t dataSize = rowBytes * size;
  const bool big = dataSize > 0xF0000000ull;
  const std::uint64_t header = big ? 16 : 8;
  std::vector<std::uint64_t> offsets, counts;
  for (std::uint64_t y = 0; y < size; y += rowsPerStrip) {
    offsets.push_back(header + y * rowBytes);
    counts.push_back(std::min(rowsPerStrip, size - y) * rowBytes);
  }
  Writer w(path);
  std::vector<std::uint8_t> row(rowBytes);
  writeTiff(w, big, dataSize,
            {{256, {size}, false},
             {257, {size}, false},
             {258, {8, 8, 8, 8}},
             {259, {1}},
             {262, {5}},
             {273, offsets, false},
             {277, {4}},
             {278, {rowsPerStrip}, false},
             {279, counts, false},
             {284, {1}}},
            [&] {
              for (std::uint64_t y = 0; y < size; ++y) {
                image.row(y, row.data());
                w.bytes(row.data(), row.size());
              }
            });
  return 0;
}

// Rows [first, first + count) of the image's inks, interleaved, on standard
// output: what an independent check of the plates starts from, without a
// copy of the whole image on disk.
int writeRows(std::uint64_t size, int grain, std::uint64_t first, std::uint64_t count) {
  Image image(size, grain);
  std::vector<std::uint8_t> row(4 * size);
  for (std::uint64_t y = first; y < first + count && y < size; ++y) {
    image.row(y, row.data());
    if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) die("cannot write rows");
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int makeChannels(const std::string& base, std::uint64_t size, int grain) {
  const char* names[4] = {"C", "M", "Y", "K"};
  Image image(size, grain);
  std::vector<std::uint8_t> row(4 * size), channel(size);
  for (int k = 0; k < 4; ++k) {
    Writer w(base + "_" + names[k] + ".tif");
    writeTiff(w, false, size * size,
              {{256, {size}, false},
               {257, {size}, false},
               {258, {8}},
               {259, {1}},
               {262, {1}},
               {273, {8}, false},
               {277, {1}},
               {278, {size}, false},
               {279, {size * size}, false}},
              [&] {
                for (std::uint64_t y = 0; y < size; ++y) {
                  image.row(y, row.data());
                  for (std::uint64_t x = 0; x < size; ++x)
                    channel[x] = static_cast<std::uint8_t>(255 - row[4 * x + k]);
                  w.bytes(channel.data(), channel.size());
                }
              });
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "CMYK" && argc == 6) {
    return makeCmyk(argv[2], std::strtoull(argv[3], nullptr, 10),
                    std::strtoull(argv[4], nullptr, 10), std::atoi(argv[5]));
  }
  if (mode == "CHANNELS" && argc == 5) {
    return makeChannels(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
  }
  if (mode == "ROWS" && argc == 6) {
    return writeRows(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]),
                     std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[5], nullptr, 10));
  }
  std::fprintf(
      stderr,
      "usage: make_scan CMYK OUT.tif SIZE ROWS_PER_STRIP GRAIN | make_scan CHANNELS OUTBASE SIZE GRAIN"
      " | make_scan ROWS SIZE GRAIN FIRST COUNT\n");
  return 2;
}
