// The first directory of a TIFF or BigTIFF file written by another program,
// read just far enough for tests to take its strips or tiles and hand them
// to a decompressor. Trusts the file: for tests only, never for input.
// Header-only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "testing/memory_io.h"

namespace testsupport {

struct TiffBlocks {
  // Every entry's values as numbers (BYTE to LONG8), and as the bytes the
  // values take in the file (for JPEGTables, say).
  std::map<std::uint16_t, std::vector<std::uint64_t>> values;
  std::map<std::uint16_t, Bytes> raw;
  bool bigTiff = false;

  std::uint64_t first(std::uint16_t tag, std::uint64_t fallback = 0) const {
    const auto it = values.find(tag);
    return it == values.end() || it->second.empty() ? fallback : it->second[0];
  }
  // The coded bytes of every strip, or of every tile, in file order.
  std::vector<Bytes> blocks;
};

inline TiffBlocks readTiffBlocks(const Bytes& file) {
  TiffBlocks t;
  const bool big = file.at(0) == 'M';
  auto load = [&](std::size_t at, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t byte = file.at(at + static_cast<std::size_t>(i));
      v |= big ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
    }
    return v;
  };
  t.bigTiff = load(2, 2) == 43;
  const int offsetSize = t.bigTiff ? 8 : 4;
  std::size_t ifd = static_cast<std::size_t>(t.bigTiff ? load(8, 8) : load(4, 4));
  const std::uint64_t entries = t.bigTiff ? load(ifd, 8) : load(ifd, 2);
  ifd += t.bigTiff ? 8 : 2;
  const std::size_t entrySize = t.bigTiff ? 20 : 12;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + static_cast<std::size_t>(i) * entrySize;
    const auto tag = static_cast<std::uint16_t>(load(e, 2));
    const auto type = static_cast<std::uint16_t>(load(e + 2, 2));
    const std::uint64_t count = load(e + 4, offsetSize);
    int size = 1;
    if (type == 3 || type == 8) size = 2;
    if (type == 4 || type == 9 || type == 11 || type == 13) size = 4;
    if (type == 5 || type == 10 || type == 12 || type == 16 || type == 17 || type == 18) size = 8;
    const std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
    const std::size_t field = e + 4 + static_cast<std::size_t>(offsetSize);
    const std::size_t at = total <= static_cast<std::size_t>(offsetSize)
                               ? field
                               : static_cast<std::size_t>(load(field, offsetSize));
    t.raw[tag] = Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + total));
    std::vector<std::uint64_t>& v = t.values[tag];
    for (std::uint64_t k = 0; k < count && size <= 8 && type != 5 && type != 10; ++k) {
      v.push_back(load(at + static_cast<std::size_t>(k) * static_cast<std::size_t>(size), size));
    }
  }
  const bool tiled = t.values.count(322) != 0;
  const std::vector<std::uint64_t>& offsets = t.values[tiled ? 324 : 273];
  const std::vector<std::uint64_t>& counts = t.values[tiled ? 325 : 279];
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    t.blocks.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(offsets[i]),
                          file.begin() + static_cast<std::ptrdiff_t>(offsets[i] + counts[i]));
  }
  return t;
}

// The image of a file with 8-bit samples, contiguous, as
// width * height * samples bytes, top row first: each block decoded by
// `decode`, its horizontal differences added back (Predictor 2), and put
// in its place. Bytes a block lacks stay 0; bytes beyond the image's edge
// (a tile's padding) are dropped.
inline Bytes assemblePixels(const TiffBlocks& t, const std::function<Bytes(const Bytes&)>& decode) {
  const std::size_t width = static_cast<std::size_t>(t.first(256));
  const std::size_t height = static_cast<std::size_t>(t.first(257));
  const std::size_t samples = static_cast<std::size_t>(t.first(277, 1));
  const bool tiled = t.values.count(322) != 0;
  const std::size_t blockWidth = tiled ? static_cast<std::size_t>(t.first(322)) : width;
  const std::size_t blockHeight = static_cast<std::size_t>(
      tiled ? t.first(323) : std::min<std::uint64_t>(t.first(278, height), height));
  const std::size_t across = (width + blockWidth - 1) / blockWidth;
  Bytes image(width * height * samples);
  for (std::size_t b = 0; b < t.blocks.size(); ++b) {
    Bytes pixels = decode(t.blocks[b]);
    if (t.first(317, 1) == 2) {
      const std::size_t rowBytes = blockWidth * samples;
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (i % rowBytes >= samples)
          pixels[i] = static_cast<std::uint8_t>(pixels[i] + pixels[i - samples]);
      }
    }
    const std::size_t x0 = (b % across) * blockWidth;
    const std::size_t y0 = (b / across) * blockHeight;
    for (std::size_t y = 0; y < blockHeight && y0 + y < height; ++y) {
      for (std::size_t x = 0; x < blockWidth && x0 + x < width; ++x) {
        for (std::size_t s = 0; s < samples; ++s) {
          const std::size_t from = (y * blockWidth + x) * samples + s;
          if (from < pixels.size()) image[((y0 + y) * width + x0 + x) * samples + s] = pixels[from];
        }
      }
    }
  }
  return image;
}

}  // namespace testsupport
