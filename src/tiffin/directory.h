// The header and the first image file directory (IFD) of a TIFF file, read
// and checked for every reader built on this module. Only the first IFD is
// read; further IFDs are ignored. A reader names the tags it consults: their
// entries are checked and their values read, every other entry is skipped
// whatever its field type and counts only in the order of tags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <vector>

#include "base/byte_io.h"
#include "base/error.h"
#include "tiffformat/tiff_format.h"

namespace tiffin {

// The field of one consulted entry, its values as they stand in the file.
struct Field {
  bool present = false;
  // BYTE, SHORT or LONG once present; LONG8 or IFD8 too in BigTIFF, and
  // UNDEFINED for a tag read as bytes.
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bytes;  // count values of the type's size
  bool bigEndian = false;

  // Value i, i < count: 64 bits for the offsets and counts of a BigTIFF
  // file.
  std::uint64_t at(std::uint32_t i) const;
  // The first value; `fallback` when the tag is absent, 0 when it is
  // present without values. A 64-bit value past 32 bits reads as
  // 4294967295, which is refused wherever a size or code is checked, never
  // as its low bits.
  std::uint32_t first(std::uint32_t fallback = 0) const {
    if (!present) return fallback;
    if (count == 0) return 0;
    const std::uint64_t v = at(0);
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
  }
  // The number of values; 0 when absent.
  std::uint32_t size() const { return present ? count : 0; }
};

struct Directory {
  bool bigEndian = false;
  bool bigTiff = false;
  std::uint64_t fileSize = 0;
  // The consulted tags and, at the same index, their fields.
  std::vector<std::uint16_t> tags;
  std::vector<Field> fields;

  // The field of `tag`; an absent field for a tag that is not consulted or
  // not in the file.
  const Field& field(std::uint16_t tag) const;
};

// The tags every reader of strips and tiles consults: the image's size and
// samples, its compression and colour model, and where its blocks lie. A
// reader consults these and its own (withTags).
inline constexpr std::uint16_t kImageTags[] = {
    tiff::tag::kImageWidth,
    tiff::tag::kImageLength,
    tiff::tag::kBitsPerSample,
    tiff::tag::kCompression,
    tiff::tag::kPhotometricInterpretation,
    tiff::tag::kFillOrder,
    tiff::tag::kStripOffsets,
    tiff::tag::kRowsPerStrip,
    tiff::tag::kStripByteCounts,
    tiff::tag::kPredictor,
    tiff::tag::kTileWidth,
    tiff::tag::kTileLength,
    tiff::tag::kTileOffsets,
    tiff::tag::kTileByteCounts,
    tiff::tag::kExtraSamples,
    tiff::tag::kSampleFormat,
};

// kImageTags followed by a reader's own tags.
template <std::size_t N>
constexpr std::array<std::uint16_t, std::size(kImageTags) + N> withTags(
    const std::uint16_t (&own)[N]) {
  std::array<std::uint16_t, std::size(kImageTags) + N> all{};
  std::size_t i = 0;
  for (std::uint16_t t : kImageTags) all[i++] = t;
  for (std::uint16_t t : own) all[i++] = t;
  return all;
}

// Checks of a consulted entry beyond its field type and size. Called in the
// order of the entries in the file, for each consulted entry right after
// its values were read and before its place in the order of tags is checked;
// an error it returns ends the reading.
using EntryCheck = std::function<Error(std::uint16_t tag, const Field& field)>;

// Reads the header and the first IFD of `source` into *directory, consulting
// the tags in `consulted`. The checks, in this order; the first that fails
// gives the error:
//   - the header: "unexpected EOF" for a source shorter than 8 bytes,
//     "tiff: invalid format: malformed header" for one that does not begin
//     with II 42 or MM 42 (BigTIFF among them unless `acceptBigTiff`); with
//     `acceptBigTiff`, II 43 or MM 43 also, followed by 8 and 0 (else
//     "malformed header") and a 64-bit IFD offset ("unexpected EOF" for a
//     source shorter than 16 bytes);
//   - the IFD's entry count and entries lying within the source, else "EOF"
//     (checked before any memory is taken for them);
//   - each entry in file order: when consulted, its field type
//     ("tiff: unsupported feature: data type" for ASCII and RATIONAL,
//     "tiff: unsupported feature: IFD entry datatype" for every type but
//     BYTE, SHORT and LONG, and in BigTIFF LONG8 and IFD8; for a tag in
//     `byteTags`, UNDEFINED as well, its values kept as bytes), its size
//     ("tiff: invalid format: IFD data too large" when count times type
//     size passes 2147483647 bytes), its values lying within the source
//     ("EOF", checked before any memory is taken for them), then `check`;
//     with TagOrder::kAscending, for every entry, its tag being greater
//     than the one before ("tiff: invalid format: tags are not sorted in
//     ascending order"). With TagOrder::kAsLibtiff the entries may come in
//     any order, and of a tag given more than once the first entry counts,
//     the later ones are skipped unread.
// A read failure of the source comes back unchanged. Reads only the header,
// the IFD and the values of consulted entries that do not fit in an entry.
enum class TagOrder {
  kAscending,  // as TIFF 6.0 asks: every tag greater than the one before
  kAsLibtiff,  // any order; a tag given again is skipped (libtiff warns and reads on)
};
Error readDirectory(ByteSource& source, std::span<const std::uint16_t> consulted,
                    const EntryCheck& check, Directory* directory, bool acceptBigTiff = false,
                    std::span<const std::uint16_t> byteTags = {},
                    TagOrder order = TagOrder::kAscending);

// How a file's strips or tiles cover one plane of a `width` x `height`
// image, from TileWidth, TileLength and RowsPerStrip.
// Where one strip or tile lies in the image: its top-left pixel, and how many
// of its columns and rows lie inside the image (an edge tile reaches past
// the right or bottom edge, the last strip may hold fewer rows).
struct BlockArea {
  std::uint64_t x0 = 0, y0 = 0;
  std::uint64_t usedCols = 0, usedRows = 0;
};

struct BlockGrid {
  std::uint64_t imageWidth = 0, imageHeight = 0;  // the `width` and `height` given
  bool tiled = false;                             // TileWidth is given and not 0
  std::uint64_t blockWidth = 0, blockHeight = 0;  // tile size, or image width and rows per strip
  std::uint64_t across = 0;                       // blocks per row of blocks
  std::uint64_t perPlane = 0;                     // blocks in one plane
  const Field* offsets = nullptr;                 // TileOffsets or StripOffsets
  const Field* byteCounts = nullptr;              // TileByteCounts or StripByteCounts

  // The area of block `inPlane` of a plane, inPlane < perPlane.
  BlockArea area(std::uint64_t inPlane) const;
};

// Fills `grid`; a tile side under 8 gives "tiff: invalid format: tile size
// is too small" (TIFF asks for multiples of 16). RowsPerStrip 0 or missing
// means one strip. Whether there are as many offsets and counts as blocks is
// for the caller to check. `grid` points into `directory`.
Error blockGridOf(const Directory& directory, std::uint64_t width, std::uint64_t height,
                  BlockGrid* grid);

}  // namespace tiffin
