// The layout of a screened plate file: a 1-bit TIFF, little-endian,
// WhiteIsZero (1 = ink), CCITT Group 4 strips, resolution in pixels per
// inch. The strips are written first and the directory after them, so a
// plate of any size is written in one pass with only its strip list held:
// the file opens with kBilevelHeaderRoom bytes that are filled in last, with
// bilevelHeader, once the directory's place and the file's size are known.
// A file that fits 4 GiB is a classic TIFF (the room's last 8 bytes unused),
// a larger one a BigTIFF. Pure byte layout, no I/O.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

inline constexpr std::uint64_t kBilevelHeaderRoom = 16;

struct BilevelLayout {
  std::int64_t width = 0;  // pixels, 1 to 2^32 - 1
  std::int64_t height = 0;
  std::int64_t rowsPerStrip = 0;
  std::uint32_t resolution = 0;  // pixels per inch on both axes
};

// Whether a file whose strips end at `dataEnd` needs BigTIFF: whether the
// classic directory for `strips` strips after them would reach past what
// 32-bit offsets address.
bool bilevelNeedsBigTiff(std::uint64_t dataEnd, std::size_t strips);

// The directory and the values it points to, to be written at `at` (even,
// at or after the strips). Strips in order; offsets and byte counts from
// the file's start.
std::vector<std::uint8_t> bilevelDirectory(const BilevelLayout& layout,
                                           std::span<const std::uint64_t> offsets,
                                           std::span<const std::uint64_t> byteCounts,
                                           std::uint64_t at, bool bigTiff);

// The header pointing at the directory at `directoryAt`: 8 bytes for a
// classic TIFF, 16 for a BigTIFF.
std::vector<std::uint8_t> bilevelHeader(std::uint64_t directoryAt, bool bigTiff);
