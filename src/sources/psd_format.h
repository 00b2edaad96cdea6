// The layout of a Photoshop file, PSD (version 1) or PSB (version 2): the
// header, the lengths of its sections, the image resources a CMYK reading
// needs and where each row of the merged composite (the image data
// section) lies. Everything here is read and checked before any pixel
// memory is taken: a length that runs past the file, a row table that does
// not add up or a header out of range fails at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_io.h"
#include "base/error.h"
#include "sources/refusal.h"

namespace sources {

// Photoshop keeps at most this many channels, inks included.
inline constexpr std::uint32_t kPsdMaxChannels = 56;

enum class PsdCompression : std::uint16_t {
  kRaw = 0,
  kRle = 1,           // PackBits rows after a table of every row's coded length
  kZip = 2,           // one zlib stream over every channel in turn
  kZipPredicted = 3,  // the same, each row stored as differences
};

// The resolution the file states (resource 1005): pixels per inch as a
// 16.16 fixed-point value, whatever unit the application showed it in.
struct PsdResolution {
  std::uint32_t horizontal = 0;  // 16.16 fixed point
  std::uint32_t vertical = 0;
  std::uint16_t horizontalUnit = 1;  // 1 pixels per inch, 2 pixels per centimetre (as shown)
  std::uint16_t verticalUnit = 1;
};

// A channel after the four inks: a spot colour or a saved selection.
struct PsdExtraChannel {
  std::string name;  // UTF-8; empty when the file names none
  // From resource 1077: 0 and 1 a selection, 2 a spot colour; -1 unknown.
  int kind = -1;
};

struct PsdLayout {
  bool psb = false;  // version 2: 4-byte row lengths, 8-byte layer section length
  std::uint32_t channels = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;  // bits per channel: 8 or 16 once accepted
  PsdCompression compression = PsdCompression::kRaw;
  std::uint64_t rowBytes = 0;  // bytes of one decoded row of one channel
  // Where the compressed (or raw) data of the composite begins, after the
  // compression code and, for RLE, the row table; and where the file ends.
  std::uint64_t dataOffset = 0;
  std::uint64_t dataEnd = 0;
  // RLE only: for each of the four inks, where each of its rows begins,
  // height + 1 offsets (the last one where the ink's data ends).
  std::vector<std::uint64_t> rowStarts[4];
  std::optional<PsdResolution> resolution;
  // The composite's first channel after the inks is its transparency (the
  // layer count is negative). The inks are read as they are stored, as
  // ImageMagick reads them.
  bool mergedTransparency = false;
  // The document's channels after the inks (and the transparency).
  std::vector<PsdExtraChannel> extraChannels;
};

// Reads the layout of the Photoshop file in `source`. A file that is a
// valid Photoshop file but not one read here (another colour mode or depth,
// an unknown compression, a composite that is blank because the file was
// saved without one) fails with *refusal set and a short English error.
// Other errors: "psd: invalid format: DETAIL" for a file that breaks the
// format, "unexpected EOF" for one cut short inside the header or a table,
// and a read error of the source unchanged.
Error readPsdLayout(ByteSource& source, PsdLayout* layout, CmykRefusal* refusal);

// "psd: invalid format: " and `detail`.
Error psdInvalid(const std::string& detail);

}  // namespace sources
