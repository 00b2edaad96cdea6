// The plate file layout spelled out byte by byte, independently of the plate
// writer: what every plate file of W x H pixels must hold. Header-only;
// tests only.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "testing/memory_io.h"

namespace testsupport {

// The whole plate file for the first w * h bytes of `pixels`: header, pixels,
// a zero filler byte after an odd count, the 12-entry directory (a SHORT
// value field keeps the last two bytes of the entry before it), then the
// two 72/1 resolutions.
inline Bytes plateLayout(std::uint32_t w, std::uint32_t h, const Bytes& pixels) {
  const std::uint32_t n = w * h;
  const std::uint32_t p = n + (n & 1);
  Bytes out;
  const auto le16 = [&out](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto le32 = [&le16](std::uint32_t v) {
    le16(v & 0xFFFF);
    le16(v >> 16);
  };
  out = {'I', 'I', 42, 0};
  le32(p + 8);
  out.insert(out.end(), pixels.begin(), pixels.begin() + n);
  if (p != n) out.push_back(0);
  le16(12);
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  std::uint32_t field = 0;  // the value field as the entry before left it
  for (const Entry& e : std::initializer_list<Entry>{{256, 3, w},
                                                     {257, 3, h},
                                                     {258, 3, 8},
                                                     {259, 3, 1},
                                                     {262, 3, 1},
                                                     {273, 4, 8},
                                                     {277, 3, 1},
                                                     {278, 3, h},
                                                     {279, 4, n},
                                                     {282, 5, p + 158},
                                                     {283, 5, p + 166},
                                                     {296, 3, 2}}) {
    field = e.type == 3 ? ((field & 0xFFFF0000u) | e.value) : e.value;
    le16(e.tag);
    le16(e.type);
    le32(1);
    le32(field);
  }
  le32(0);
  for (int i = 0; i < 2; ++i) {
    le32(72);
    le32(1);
  }
  return out;
}

}  // namespace testsupport
