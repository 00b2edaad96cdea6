/*
 * Builds the bytes of a little-endian, one-directory TIFF around strips that the caller writes.
 * The caller asks bilevelNeedsBigTiff once the strips' end is known, then gives that answer and
 * the directory's position to both bilevelDirectory and bilevelHeader. Nothing is kept between
 * calls, so the two must be given the same flag and position. Inside, entries settles tags, types
 * and values, and bilevelDirectory turns that list into bytes, moving values too wide for their
 * field behind the directory.
 */
#include "tiffout/bilevel_tiff.h"

#include "tiffformat/tiff_format.h"

namespace {

// Appends the low `bytes` bytes of `value`, lowest first: 2400 in two bytes becomes 60 09 in hex.
// Higher bits are dropped silently.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites bytes already in `out`, which must reach at least to at + bytes; the vector does not
// grow here.
void putAt(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::vector<std::uint64_t> values;
};

// The entries in ascending tag order, as TIFF wants them.
std::vector<Entry> entries(const BilevelLayout& layout, std::span<const std::uint64_t> offsets,
                           std::span<const std::uint64_t> byteCounts, bool bigTiff) {
  namespace tag = tiff::tag;
  namespace type = tiff::type;
  const auto side = [](std::int64_t v) {
    // SHORT while the side fits one, as on the contone plates; LONG past.
    return v > 0xFFFF ? type::kLong : type::kShort;
  };
  // The byte counts share this type, so both lists go from 4 to 8 bytes a strip in BigTIFF.
  const std::uint16_t offsetType = bigTiff ? type::kLong8 : type::kLong;
  const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  return {
      {tag::kImageWidth, side(layout.width), {u(layout.width)}},
      {tag::kImageLength, side(layout.height), {u(layout.height)}},
      {tag::kBitsPerSample, type::kShort, {1}},
      {tag::kCompression, type::kShort, {tiff::compression::kCcittGroup4}},
      {tag::kPhotometricInterpretation, type::kShort, {tiff::photometric::kWhiteIsZero}},
      {tag::kStripOffsets, offsetType, {offsets.begin(), offsets.end()}},
      {tag::kSamplesPerPixel, type::kShort, {1}},
      {tag::kRowsPerStrip, type::kLong, {u(layout.rowsPerStrip)}},
      {tag::kStripByteCounts, offsetType, {byteCounts.begin(), byteCounts.end()}},
      // A RATIONAL is stored as numerator, denominator.
      {tag::kXResolution, type::kRational, {layout.resolution, 1}},
      {tag::kYResolution, type::kRational, {layout.resolution, 1}},
      {tag::kT6Options, type::kLong, {0}},
      {tag::kResolutionUnit, type::kShort, {tiff::resolution_unit::kInch}},
  };
}

int valueBytes(std::uint16_t type) {
  switch (type) {
    case tiff::type::kShort:
      return 2;
    case tiff::type::kLong8:
      return 8;
    default:  // LONG, and each half of a RATIONAL
      return 4;
  }
}

}  // namespace

bool bilevelNeedsBigTiff(std::uint64_t dataEnd, std::size_t strips) {
  // The classic directory: 13 entries, and past them the two strip lists
  // and the two resolutions.
  const std::uint64_t directory = tiff::kEntryCountSize + 13 * tiff::kEntrySize +
                                  tiff::kNextDirectorySize + 8 * std::uint64_t{strips} + 16;
  // The 1 leaves room for a padding byte when the strips end at an odd place, as the directory
  // must start at an even one.
  return dataEnd + 1 + directory > 0xFFFFFFFFull;
}

std::vector<std::uint8_t> bilevelDirectory(const BilevelLayout& layout,
                                           std::span<const std::uint64_t> offsets,
                                           std::span<const std::uint64_t> byteCounts,
                                           std::uint64_t at, bool bigTiff) {
  const std::vector<Entry> list = entries(layout, offsets, byteCounts, bigTiff);
  const int countBytes = bigTiff ? 8 : 2;
  const int lengthBytes = bigTiff ? 8 : 4;  // an entry's count, a value field, the next offset
  const std::size_t entrySize = bigTiff ? tiff::big::kEntrySize : tiff::kEntrySize;
  // Offsets to outlying values depend on the directory's full size, so it is worked out before the
  // first entry: 2 + 13 * 12 + 4 = 162 bytes classic, 8 + 13 * 20 + 8 = 276 in BigTIFF.
  const std::size_t fixed = static_cast<std::size_t>(countBytes) + list.size() * entrySize +
                            static_cast<std::size_t>(lengthBytes);
  std::vector<std::uint8_t> out;
  put(out, list.size(), countBytes);
  std::vector<std::uint8_t> values;  // what does not fit a value field, after the directory
  for (const Entry& e : list) {
    put(out, e.tag, 2);
    put(out, e.type, 2);
    const int each = valueBytes(e.type);
    const std::size_t count =
        e.type == tiff::type::kRational ? e.values.size() / 2 : e.values.size();
    put(out, count, lengthBytes);
    const std::size_t bytes = e.values.size() * static_cast<std::size_t>(each);
    if (bytes <= static_cast<std::size_t>(lengthBytes)) {
      // Values start at the low end of a zeroed field: a SHORT 1 in a classic entry is 01 00 00
      // 00.
      const std::size_t field = out.size();
      put(out, 0, lengthBytes);
      for (std::size_t i = 0; i < e.values.size(); ++i) {
        putAt(out, field + i * static_cast<std::size_t>(each), e.values[i], each);
      }
    } else {
      // The size of `values` so far is where this entry's data will start, so the offset is taken
      // before the data is appended. With a classic directory at 24 and two strips, the offsets
      // land at 186, the byte counts at 194 and the resolutions at 202 and 210.
      put(out, at + fixed + values.size(), lengthBytes);
      for (const std::uint64_t v : e.values) put(values, v, each);
    }
  }
  put(out, 0, lengthBytes);  // no next directory
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

std::vector<std::uint8_t> bilevelHeader(std::uint64_t directoryAt, bool bigTiff) {
  std::vector<std::uint8_t> out = {tiff::kLittleEndianMark, tiff::kLittleEndianMark};
  if (bigTiff) {
    put(out, tiff::big::kVersion, 2);
    put(out, tiff::big::kOffsetSize, 2);
    put(out, 0, 2);
    put(out, directoryAt, 8);
  } else {
    put(out, tiff::kVersion, 2);
    put(out, directoryAt, 4);
  }
  return out;
}
