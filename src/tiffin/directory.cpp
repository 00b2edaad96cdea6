#include "tiffin/directory.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/checked_math.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/messages.h"

namespace tiffin {
namespace {

// Reads exactly dst.size() bytes at `offset`; "EOF" when they are not all
// within the source, tested before anything is read.
Error readExact(ByteSource& source, std::uint64_t fileSize, std::uint64_t offset,
                std::span<std::uint8_t> dst) {
  if (offset > fileSize || dst.size() > fileSize - offset) return endOfFile();
  if (dst.empty()) return Error();
  std::size_t got = 0;
  Error err = source.readAt(offset, dst, &got);
  if (!err.ok()) return err;
  if (got < dst.size()) return endOfFile();
  return Error();
}

int indexOf(std::span<const std::uint16_t> tags, std::uint16_t tag) {
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag) return static_cast<int>(i);
  }
  return -1;
}

Error readHeader(ByteSource& source, bool* bigEndian, std::uint64_t* ifdOffset) {
  std::uint8_t header[tiff::kHeaderSize];
  std::size_t got = 0;
  Error err = source.readAt(0, header, &got);
  if (!err.ok()) return err;
  if (got < sizeof header) return unexpectedEndOfFile();
  if (header[0] == tiff::kLittleEndianMark && header[1] == tiff::kLittleEndianMark &&
      loadLittleEndian16(header + 2) == tiff::kVersion) {
    *bigEndian = false;
  } else if (header[0] == tiff::kBigEndianMark && header[1] == tiff::kBigEndianMark &&
             loadBigEndian16(header + 2) == tiff::kVersion) {
    *bigEndian = true;
  } else {
    return invalidFormat("malformed header");
  }
  *ifdOffset = load32(header + 4, *bigEndian);
  return Error();
}

Error readEntry(ByteSource& source, std::uint64_t fileSize, bool bigEndian,
                const std::uint8_t* entry, Field* f) {
  const std::uint16_t type = load16(entry + tiff::kEntryTypeAt, bigEndian);
  const std::uint32_t count = load32(entry + tiff::kEntryCountAt, bigEndian);
  switch (type) {
    case tiff::type::kByte:
    case tiff::type::kShort:
    case tiff::type::kLong:
      break;
    case tiff::type::kAscii:
    case tiff::type::kRational:
      return unsupportedFeature("data type");
    default:
      return unsupportedFeature("IFD entry datatype");
  }
  const std::uint64_t size = std::uint64_t{tiff::fieldTypeSize(type)} * count;
  if (size > tiff::kMaxFieldBytes) return invalidFormat("IFD data too large");
  f->present = true;
  f->type = type;
  f->count = count;
  f->bigEndian = bigEndian;
  const std::uint8_t* value = entry + tiff::kEntryValueAt;
  if (size <= tiff::kValueFieldSize) {
    f->bytes.assign(value, value + size);
    return Error();
  }
  const std::uint64_t offset = load32(value, bigEndian);
  // Checked before the vector is sized, so a claimed length never takes
  // memory that the file cannot back.
  if (offset > fileSize || size > fileSize - offset) return endOfFile();
  f->bytes.resize(size);
  return readExact(source, fileSize, offset, f->bytes);
}

}  // namespace

std::uint32_t Field::at(std::uint32_t i) const {
  switch (type) {
    case tiff::type::kByte:
      return bytes[i];
    case tiff::type::kShort:
      return load16(bytes.data() + std::size_t{i} * 2, bigEndian);
    default:
      return load32(bytes.data() + std::size_t{i} * 4, bigEndian);
  }
}

const Field& Directory::field(std::uint16_t tag) const {
  static const Field kAbsent;
  const int index = indexOf(tags, tag);
  return index >= 0 ? fields[static_cast<std::size_t>(index)] : kAbsent;
}

Error readDirectory(ByteSource& source, std::span<const std::uint16_t> consulted,
                    const EntryCheck& check, Directory* directory) {
  Directory& d = *directory;
  d = Directory();
  d.fileSize = source.size();
  d.tags.assign(consulted.begin(), consulted.end());
  d.fields.assign(consulted.size(), Field());

  std::uint64_t offset = 0;
  Error err = readHeader(source, &d.bigEndian, &offset);
  if (!err.ok()) return err;

  std::uint8_t countBytes[tiff::kEntryCountSize];
  err = readExact(source, d.fileSize, offset, countBytes);
  if (!err.ok()) return err;
  const std::uint16_t n = load16(countBytes, d.bigEndian);
  std::vector<std::uint8_t> entries(std::size_t{n} * tiff::kEntrySize);
  err = readExact(source, d.fileSize, offset + tiff::kEntryCountSize, entries);
  if (!err.ok()) return err;

  int previousTag = -1;
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint8_t* entry = entries.data() + std::size_t{i} * tiff::kEntrySize;
    const std::uint16_t tag = load16(entry, d.bigEndian);
    const int index = indexOf(consulted, tag);
    if (index >= 0) {
      Field& f = d.fields[static_cast<std::size_t>(index)];
      f = Field();
      err = readEntry(source, d.fileSize, d.bigEndian, entry, &f);
      if (!err.ok()) return err;
      if (check) {
        err = check(tag, f);
        if (!err.ok()) return err;
      }
    }
    if (static_cast<int>(tag) <= previousTag) {
      return invalidFormat("tags are not sorted in ascending order");
    }
    previousTag = tag;
  }
  return Error();
}

BlockArea BlockGrid::area(std::uint64_t inPlane) const {
  BlockArea a;
  a.x0 = (inPlane % across) * blockWidth;
  a.y0 = (inPlane / across) * blockHeight;
  a.usedCols = std::min(blockWidth, imageWidth - a.x0);
  a.usedRows = std::min(blockHeight, imageHeight - a.y0);
  return a;
}

Error blockGridOf(const Directory& directory, std::uint64_t width, std::uint64_t height, BlockGrid* grid) {
  namespace tag = tiff::tag;
  grid->imageWidth = width;
  grid->imageHeight = height;
  grid->tiled = directory.field(tag::kTileWidth).first() != 0;
  if (grid->tiled) {
    constexpr std::uint64_t kMinTileSide = 8;
    grid->blockWidth = directory.field(tag::kTileWidth).first();
    grid->blockHeight = directory.field(tag::kTileLength).first();
    if (grid->blockWidth < kMinTileSide || grid->blockHeight < kMinTileSide) {
      return invalidFormat("tile size is too small");
    }
    grid->across = ceilDiv(width, grid->blockWidth);
    grid->perPlane = grid->across * ceilDiv(height, grid->blockHeight);
    grid->offsets = &directory.field(tag::kTileOffsets);
    grid->byteCounts = &directory.field(tag::kTileByteCounts);
  } else {
    const std::uint64_t rowsPerStrip = directory.field(tag::kRowsPerStrip).first();
    grid->blockWidth = width;
    grid->blockHeight = rowsPerStrip == 0 ? height : rowsPerStrip;
    grid->across = 1;
    grid->perPlane = rowsPerStrip == 0 ? 1 : ceilDiv(height, rowsPerStrip);
    grid->offsets = &directory.field(tag::kStripOffsets);
    grid->byteCounts = &directory.field(tag::kStripByteCounts);
  }
  return Error();
}

}  // namespace tiffin
