// Photoshop files built in memory for tests and fuzz seeds: PSD or PSB,
// any colour mode and depth in the header, the composite raw, RLE, ZIP or
// ZIP with prediction, image resources and a layer section of the caller's
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/tiff_builder.h"

namespace testsupport {

struct PsdContents {
  std::uint32_t width = 1, height = 1;
  std::uint16_t depth = 8;
  std::uint16_t mode = 4;  // CMYK
  bool psb = false;
  std::uint16_t compression = 1;
  // One plane of stored values per channel (16 bits big-endian), or empty
  // for planes that vary across the image.
  std::vector<Bytes> planes;
  std::uint16_t channels = 4;  // when `planes` is empty
  Bytes resources;             // whole resource blocks
  Bytes layers;                // the layer and mask section's contents
};

inline void putBig(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One image resource block, its data padded to an even size.
inline Bytes psdResource(std::uint16_t id, const Bytes& data) {
  Bytes out = {'8', 'B', 'I', 'M'};
  putBig(out, id, 2);
  out.push_back(0);  // an empty name, padded to two bytes
  out.push_back(0);
  putBig(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out.push_back(0);
  return out;
}

// Resource 1057 with hasRealMergedData as given.
inline Bytes psdVersionInfo(bool hasRealMergedData) {
  Bytes data;
  putBig(data, 1, 4);
  data.push_back(hasRealMergedData ? 1 : 0);
  putBig(data, 0, 4);  // writer and reader names, empty
  putBig(data, 0, 4);
  putBig(data, 1, 4);
  return psdResource(1057, data);
}

// Stored values that vary across each plane, with no ink (all ones) and
// full ink (zero) among them.
inline Bytes psdPlane(std::uint32_t width, std::uint32_t height, std::uint16_t depth, int channel) {
  Bytes p;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t v = x * (7919u + 131u * channel) + y * 104729u + 16411u * channel;
      if ((x + 5u * channel) % 17 < 4) v = 0xFFFF;
      if ((y + channel) % 11 == 0) v = 0;
      if (depth == 16)
        putBig(p, v & 0xFFFF, 2);
      else
        p.push_back(static_cast<std::uint8_t>(v >> 3));
    }
  }
  return p;
}

// The rows of `plane` as differences from the sample before, for ZIP with
// prediction.
inline Bytes psdPredicted(const Bytes& plane, std::uint64_t rowBytes, std::uint16_t depth) {
  Bytes out = plane;
  for (std::size_t r = 0; r + rowBytes <= out.size(); r += rowBytes) {
    if (depth == 8) {
      for (std::size_t i = rowBytes - 1; i >= 1; --i)
        out[r + i] = static_cast<std::uint8_t>(plane[r + i] - plane[r + i - 1]);
    } else {
      for (std::size_t i = rowBytes - 2; i >= 2; i -= 2) {
        const unsigned v = (plane[r + i] << 8) | plane[r + i + 1];
        const unsigned u = (plane[r + i - 2] << 8) | plane[r + i - 1];
        const unsigned d = (v - u) & 0xFFFF;
        out[r + i] = static_cast<std::uint8_t>(d >> 8);
        out[r + i + 1] = static_cast<std::uint8_t>(d);
      }
    }
  }
  return out;
}

inline Bytes psdFile(PsdContents psd) {
  if (psd.planes.empty()) {
    for (int c = 0; c < psd.channels; ++c)
      psd.planes.push_back(psdPlane(psd.width, psd.height, psd.depth, c));
  }
  Bytes out = {'8', 'B', 'P', 'S'};
  putBig(out, psd.psb ? 2 : 1, 2);
  putBig(out, 0, 6);
  putBig(out, psd.planes.size(), 2);
  putBig(out, psd.height, 4);
  putBig(out, psd.width, 4);
  putBig(out, psd.depth, 2);
  putBig(out, psd.mode, 2);
  putBig(out, 0, 4);  // colour mode data
  putBig(out, psd.resources.size(), 4);
  out.insert(out.end(), psd.resources.begin(), psd.resources.end());
  putBig(out, psd.layers.size(), psd.psb ? 8 : 4);
  out.insert(out.end(), psd.layers.begin(), psd.layers.end());
  putBig(out, psd.compression, 2);
  const std::uint64_t rowBytes = std::uint64_t{psd.width} * (psd.depth / 8);
  Bytes all;
  for (const Bytes& p : psd.planes) {
    all.insert(all.end(), p.begin(), p.end());
  }
  switch (psd.compression) {
    case 1: {
      Bytes table, rows;
      for (const Bytes& p : psd.planes) {
        for (std::uint32_t y = 0; y < psd.height; ++y) {
          const Bytes row = encodePackBits(std::span<const std::uint8_t>(
              p.data() + y * rowBytes, static_cast<std::size_t>(rowBytes)));
          putBig(table, row.size(), psd.psb ? 4 : 2);
          rows.insert(rows.end(), row.begin(), row.end());
        }
      }
      out.insert(out.end(), table.begin(), table.end());
      out.insert(out.end(), rows.begin(), rows.end());
      break;
    }
    case 2: {
      const Bytes z = encodeDeflate(all);
      out.insert(out.end(), z.begin(), z.end());
      break;
    }
    case 3: {
      Bytes predicted;
      for (const Bytes& p : psd.planes) {
        const Bytes d = psdPredicted(p, rowBytes, psd.depth);
        predicted.insert(predicted.end(), d.begin(), d.end());
      }
      const Bytes z = encodeDeflate(predicted);
      out.insert(out.end(), z.begin(), z.end());
      break;
    }
    default:
      out.insert(out.end(), all.begin(), all.end());
      break;
  }
  return out;
}

}  // namespace testsupport
