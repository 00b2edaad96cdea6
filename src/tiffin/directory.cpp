/*
 * Reads the header of a classic TIFF or BigTIFF file and the directory it points to, keeps the
 * values of the tags the caller consults, and works out from them how the image is cut into strips
 * or tiles. readDirectory must succeed before blockGridOf is called on its result. The grid keeps
 * pointers to fields of the directory, so the directory must outlive it and not be read anew
 * meanwhile. Sizes and offsets claimed by the file are compared with its length before memory is
 * taken for them.
 */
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
  // The first test keeps the subtraction from wrapping, and no sum is formed that could overflow.
  // In a file of 100 bytes, 20 bytes at offset 90 fail because only 10 remain.
  if (offset > fileSize || dst.size() > fileSize - offset) return endOfFile();
  if (dst.empty()) return Error();
  std::size_t got = 0;
  Error err = source.readAt(offset, dst, &got);
  if (!err.ok()) return err;
  // A source may deliver less than asked without reporting an error; that counts as the end of the
  // file too.
  if (got < dst.size()) return endOfFile();
  return Error();
}

int indexOf(std::span<const std::uint16_t> tags, std::uint16_t tag) {
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag) return static_cast<int>(i);
  }
  return -1;
}

std::uint64_t load64(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? loadBigEndian64(p) : loadLittleEndian64(p);
}

// Where the parts of a directory lie, in a classic TIFF file or a BigTIFF
// one.
struct Layout {
  bool bigTiff = false;
  std::uint32_t entryCountSize = tiff::kEntryCountSize;
  std::uint32_t entrySize = tiff::kEntrySize;
  std::uint32_t countAt = tiff::kEntryCountAt;
  std::uint32_t valueAt = tiff::kEntryValueAt;
  std::uint32_t valueFieldSize = tiff::kValueFieldSize;

  static Layout big() {
    // The values are matched to the members by position, so their order must follow the
    // declarations above.
    return Layout{true,
                  tiff::big::kEntryCountSize,
                  tiff::big::kEntrySize,
                  tiff::big::kEntryCountAt,
                  tiff::big::kEntryValueAt,
                  tiff::big::kValueFieldSize};
  }
  // A count or an offset: 32 bits in a classic file, 64 in a BigTIFF one.
  std::uint64_t loadWord(const std::uint8_t* p, bool bigEndian) const {
    return bigTiff ? load64(p, bigEndian) : load32(p, bigEndian);
  }
};

// Reads the classic header first and goes on to the further 8 bytes only once the version says
// BigTIFF, so a short classic file is not refused for lacking them. The byte order has to be
// settled before the version or any later number can be loaded.
Error readHeader(ByteSource& source, bool acceptBigTiff, bool* bigEndian, Layout* layout,
                 std::uint64_t* ifdOffset) {
  std::uint8_t header[tiff::big::kHeaderSize];
  std::size_t got = 0;
  Error err = source.readAt(0, std::span(header, tiff::kHeaderSize), &got);
  if (!err.ok()) return err;
  if (got < tiff::kHeaderSize) return unexpectedEndOfFile();
  if (header[0] == tiff::kLittleEndianMark && header[1] == tiff::kLittleEndianMark) {
    *bigEndian = false;
  } else if (header[0] == tiff::kBigEndianMark && header[1] == tiff::kBigEndianMark) {
    *bigEndian = true;
  } else {
    return invalidFormat("malformed header");
  }
  const std::uint16_t version = load16(header + 2, *bigEndian);
  if (version == tiff::kVersion) {
    *layout = Layout();
    *ifdOffset = load32(header + 4, *bigEndian);
    return Error();
  }
  // A BigTIFF file that the caller does not accept gets the same error as an unknown version.
  if (version != tiff::big::kVersion || !acceptBigTiff) return invalidFormat("malformed header");
  // A BigTIFF header goes on to the size of its offsets, which is 8, and a
  // word that is 0.
  if (load16(header + 4, *bigEndian) != tiff::big::kOffsetSize ||
      load16(header + 6, *bigEndian) != 0) {
    return invalidFormat("malformed header");
  }
  err = source.readAt(tiff::kHeaderSize, std::span(header + tiff::kHeaderSize, 8), &got);
  if (!err.ok()) return err;
  if (got < 8) return unexpectedEndOfFile();
  *layout = Layout::big();
  *ifdOffset = load64(header + tiff::kHeaderSize, *bigEndian);
  return Error();
}

// Takes one directory entry into *f: the type is judged first, then the size, and only then is the
// value fetched. The bytes are kept in the file's order and decoded later by Field::at, which is
// why the byte order is stored with them.
Error readEntry(ByteSource& source, std::uint64_t fileSize, bool bigEndian, const Layout& layout,
                const std::uint8_t* entry, bool asBytes, Field* f) {
  const std::uint16_t type = load16(entry + tiff::kEntryTypeAt, bigEndian);
  const std::uint64_t count = layout.loadWord(entry + layout.countAt, bigEndian);
  switch (type) {
    case tiff::type::kUndefined:
      if (asBytes) break;
      return unsupportedFeature("IFD entry datatype");
    case tiff::type::kByte:
    case tiff::type::kShort:
    case tiff::type::kLong:
      break;
    // The 64-bit types are taken only in a BigTIFF file; a classic one that uses them is refused.
    case tiff::type::kLong8:
    case tiff::type::kIfd8:
      if (layout.bigTiff) break;
      return unsupportedFeature("IFD entry datatype");
    case tiff::type::kAscii:
    case tiff::type::kRational:
      return unsupportedFeature("data type");
    default:
      return unsupportedFeature("IFD entry datatype");
  }
  // A plain product could wrap: 2^61 values of 8 bytes would come out as 0 and pass the limit. The
  // saturated product stays huge and is refused.
  const std::uint64_t size = mulSaturating(tiff::fieldTypeSize(type), count);
  if (size > tiff::kMaxFieldBytes) return invalidFormat("IFD data too large");
  f->present = true;
  f->type = type;
  f->count = static_cast<std::uint32_t>(count);  // below 2^31 after the size check
  f->bigEndian = bigEndian;
  const std::uint8_t* value = entry + layout.valueAt;
  // A value that fits lies in the entry itself, otherwise the entry holds its offset. In a classic
  // file, with 4 bytes of room, two 16-bit values are stored in place and three are stored
  // elsewhere.
  if (size <= layout.valueFieldSize) {
    f->bytes.assign(value, value + size);
    return Error();
  }
  const std::uint64_t offset = layout.loadWord(value, bigEndian);
  // Checked before the vector is sized, so a claimed length never takes
  // memory that the file cannot back.
  if (offset > fileSize || size > fileSize - offset) return endOfFile();
  f->bytes.resize(size);
  return readExact(source, fileSize, offset, f->bytes);
}

}  // namespace

// Decodes value i on demand, with the width that the type gives. The index is not checked, so the
// caller must keep i below count; on an absent field there is nothing to read.
std::uint64_t Field::at(std::uint32_t i) const {
  switch (type) {
    case tiff::type::kByte:
    case tiff::type::kUndefined:
      return bytes[i];
    case tiff::type::kShort:
      return load16(bytes.data() + std::size_t{i} * 2, bigEndian);
    case tiff::type::kLong8:
    case tiff::type::kIfd8:
      return load64(bytes.data() + std::size_t{i} * 8, bigEndian);
    default:
      return load32(bytes.data() + std::size_t{i} * 4, bigEndian);
  }
}

// A tag that was not consulted looks the same as one the file lacks: both give the shared empty
// field. That field is static, so a reference to it stays valid after the directory is gone.
const Field& Directory::field(std::uint16_t tag) const {
  static const Field kAbsent;
  const int index = indexOf(tags, tag);
  return index >= 0 ? fields[static_cast<std::size_t>(index)] : kAbsent;
}

// Goes through the entries in file order, reading the consulted tags and passing each to `check`
// as soon as its value is in; the first error ends the reading. After a failure *directory may be
// partly filled.
Error readDirectory(ByteSource& source, std::span<const std::uint16_t> consulted,
                    const EntryCheck& check, Directory* directory, bool acceptBigTiff,
                    std::span<const std::uint16_t> byteTags, TagOrder order) {
  Directory& d = *directory;
  d = Directory();
  d.fileSize = source.size();
  // tags and fields run in parallel: the index of a tag in one is the index of its value in the
  // other.
  d.tags.assign(consulted.begin(), consulted.end());
  d.fields.assign(consulted.size(), Field());

  std::uint64_t offset = 0;
  Layout layout;
  Error err = readHeader(source, acceptBigTiff, &d.bigEndian, &layout, &offset);
  if (!err.ok()) return err;
  d.bigTiff = layout.bigTiff;

  std::uint8_t countBytes[tiff::big::kEntryCountSize];
  err = readExact(source, d.fileSize, offset, std::span(countBytes, layout.entryCountSize));
  if (!err.ok()) return err;
  const std::uint64_t n =
      layout.bigTiff ? load64(countBytes, d.bigEndian) : load16(countBytes, d.bigEndian);
  // A BigTIFF count may claim anything: the entries must lie within the
  // file before any memory is taken for them.
  const std::uint64_t entriesAt = offset + layout.entryCountSize;
  const std::uint64_t entriesSize = mulSaturating(n, layout.entrySize);
  // The sum above cannot wrap, since the count has just been read from within the file. With 1000
  // bytes and entries starting at 10, 100 entries of 12 bytes need 1200 where 990 remain, which
  // gives the end-of-file error.
  if (entriesAt > d.fileSize || entriesSize > d.fileSize - entriesAt) return endOfFile();
  std::vector<std::uint8_t> entries(static_cast<std::size_t>(entriesSize));
  err = readExact(source, d.fileSize, entriesAt, entries);
  if (!err.ok()) return err;

  // Below every possible tag, so that a first tag of 0 still counts as ascending.
  int previousTag = -1;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* entry = entries.data() + static_cast<std::size_t>(i) * layout.entrySize;
    const std::uint16_t tag = load16(entry, d.bigEndian);
    const int index = indexOf(consulted, tag);
    // libtiff reads a directory out of order with a warning, and of a tag
    // given twice keeps the first entry: files made by hand with an
    // ImageWidth, Photometric or StripOffsets entry repeated, before and
    // after the first one, read with the first one's value in tiffinfo and
    // tiffcp (libtiff 4.5).
    const bool repeated = order == TagOrder::kAsLibtiff && index >= 0 &&
                          d.fields[static_cast<std::size_t>(index)].present;
    if (index >= 0 && !repeated) {
      Field& f = d.fields[static_cast<std::size_t>(index)];
      f = Field();
      const bool asBytes = std::find(byteTags.begin(), byteTags.end(), tag) != byteTags.end();
      err = readEntry(source, d.fileSize, d.bigEndian, layout, entry, asBytes, &f);
      if (!err.ok()) return err;
      if (check) {
        err = check(tag, f);
        if (!err.ok()) return err;
      }
    }
    // Comes after the entry is read, so an error in its value, or from `check`, is reported ahead
    // of the bad order. Equal tags fail as well, and tags that were not consulted take part in the
    // order.
    if (order == TagOrder::kAscending && static_cast<int>(tag) <= previousTag) {
      return invalidFormat("tags are not sorted in ascending order");
    }
    previousTag = tag;
  }
  return Error();
}

// Blocks are numbered row after row from the top left, and those at the right and bottom edges are
// cut to the image. For a 100 x 50 image in 64 x 32 tiles, two across, block 3 starts at (64, 32)
// and uses 36 columns and 18 rows. inPlane must be below perPlane, or the subtractions wrap.
BlockArea BlockGrid::area(std::uint64_t inPlane) const {
  BlockArea a;
  a.x0 = (inPlane % across) * blockWidth;
  a.y0 = (inPlane / across) * blockHeight;
  a.usedCols = std::min(blockWidth, imageWidth - a.x0);
  a.usedRows = std::min(blockHeight, imageHeight - a.y0);
  return a;
}

Error blockGridOf(const Directory& directory, std::uint64_t width, std::uint64_t height,
                  BlockGrid* grid) {
  namespace tag = tiff::tag;
  grid->imageWidth = width;
  grid->imageHeight = height;
  // A TileWidth other than 0 decides for tiles, even if strip tags are present too.
  grid->tiled = directory.field(tag::kTileWidth).first() != 0;
  if (grid->tiled) {
    constexpr std::uint64_t kMinTileSide = 8;
    grid->blockWidth = directory.field(tag::kTileWidth).first();
    grid->blockHeight = directory.field(tag::kTileLength).first();
    // Besides tiny tiles this stops a TileLength of 0, by which the height would be divided below.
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
    // Without a usable RowsPerStrip the whole image is one strip. Otherwise 50 rows at 16 a strip
    // make 4 strips, the last with 2 rows used. A value above the height gives one strip, which
    // area() cuts to the image.
    grid->blockHeight = rowsPerStrip == 0 ? height : rowsPerStrip;
    grid->across = 1;
    grid->perPlane = rowsPerStrip == 0 ? 1 : ceilDiv(height, rowsPerStrip);
    grid->offsets = &directory.field(tag::kStripOffsets);
    grid->byteCounts = &directory.field(tag::kStripByteCounts);
  }
  return Error();
}

}  // namespace tiffin
