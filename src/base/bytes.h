// Numbers in byte buffers: 16-, 32- and 64-bit loads in either byte order,
// little-endian stores, and the bit reversal of a byte. All inline: the
// decoders call them in their innermost loops.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace bytes_detail {

template <typename T>
inline T loadNative(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr std::uint16_t swap(std::uint16_t v) { return __builtin_bswap16(v); }
constexpr std::uint32_t swap(std::uint32_t v) { return __builtin_bswap32(v); }
constexpr std::uint64_t swap(std::uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
inline T loadLittle(const std::uint8_t* p) {
  const T v = loadNative<T>(p);
  if constexpr (std::endian::native == std::endian::big) return swap(v);
  return v;
}

template <typename T>
inline T loadBig(const std::uint8_t* p) {
  const T v = loadNative<T>(p);
  if constexpr (std::endian::native == std::endian::little) return swap(v);
  return v;
}

}  // namespace bytes_detail

inline std::uint16_t loadLittleEndian16(const std::uint8_t* p) {
  return bytes_detail::loadLittle<std::uint16_t>(p);
}
inline std::uint32_t loadLittleEndian32(const std::uint8_t* p) {
  return bytes_detail::loadLittle<std::uint32_t>(p);
}
inline std::uint64_t loadLittleEndian64(const std::uint8_t* p) {
  return bytes_detail::loadLittle<std::uint64_t>(p);
}
inline std::uint16_t loadBigEndian16(const std::uint8_t* p) {
  return bytes_detail::loadBig<std::uint16_t>(p);
}
inline std::uint32_t loadBigEndian32(const std::uint8_t* p) {
  return bytes_detail::loadBig<std::uint32_t>(p);
}
inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
  return bytes_detail::loadBig<std::uint64_t>(p);
}

// A 16- or 32-bit number in the byte order a file states.
inline std::uint16_t load16(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? loadBigEndian16(p) : loadLittleEndian16(p);
}
inline std::uint32_t load32(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? loadBigEndian32(p) : loadLittleEndian32(p);
}

inline void storeLittleEndian16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeLittleEndian32(std::uint8_t* p, std::uint32_t v) {
  storeLittleEndian16(p, static_cast<std::uint16_t>(v));
  storeLittleEndian16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// The byte with its bits in reverse order: bit 0 becomes bit 7.
inline constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

constexpr std::uint8_t reverseBits(std::uint8_t b) { return kReversedBytes[b]; }
