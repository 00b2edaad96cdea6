#include "sources/psd_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>

#include "base/checked_math.h"

namespace sources {
namespace {

constexpr std::uint64_t kHeaderSize = 26;
constexpr std::uint16_t kModeCmyk = 4;
// Resources read here.
constexpr std::uint16_t kResolutionInfo = 1005;
constexpr std::uint16_t kAlphaNames = 1006;
constexpr std::uint16_t kUnicodeAlphaNames = 1045;
constexpr std::uint16_t kVersionInfo = 1057;
constexpr std::uint16_t kDisplayInfo = 1077;
// A resource of these is read whole: names, a few bytes a channel. Larger
// ones are a damaged length rather than anything a file needs.
constexpr std::uint64_t kMaxReadResource = std::uint64_t{1} << 20;

std::uint16_t load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t load32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
std::uint64_t load64(const std::uint8_t* p) {
  return (std::uint64_t{load32(p)} << 32) | load32(p + 4);
}

// Reads exactly dst.size() bytes at `offset`; a source that ends before
// gives "unexpected EOF".
Error readExact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> dst) {
  std::size_t got = 0;
  if (Error err = source.readAt(offset, dst, &got); !err.ok()) return err;
  if (got < dst.size()) return Error::failure("unexpected EOF");
  return Error();
}

// UTF-16 code units, big-endian, as UTF-8.
std::string utf8FromUtf16(std::span<const std::uint8_t> units) {
  std::string out;
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    std::uint32_t c = load16(units.data() + i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < units.size()) {
      const std::uint32_t low = load16(units.data() + i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The names of resource 1045: a list of Unicode strings, each a 4-byte
// count of UTF-16 units and the units. Names past the data are not made up.
std::vector<std::string> unicodeNames(std::span<const std::uint8_t> data) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (data.size() - at >= 4) {
    const std::uint64_t units = load32(data.data() + at);
    at += 4;
    if (units * 2 > data.size() - at) break;
    auto name = utf8FromUtf16(data.subspan(at, static_cast<std::size_t>(units * 2)));
    // Photoshop counts a closing zero unit in some versions.
    while (!name.empty() && name.back() == '\0') name.pop_back();
    names.push_back(std::move(name));
    at += static_cast<std::size_t>(units * 2);
  }
  return names;
}

// The names of resource 1006: Pascal strings one after another, in the
// application's 8-bit character set; characters outside ASCII are shown as
// '?', since that set is not stated.
std::vector<std::string> pascalNames(std::span<const std::uint8_t> data) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t n = data[at++];
    if (n > data.size() - at) break;
    std::string name;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = data[at + i];
      name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    names.push_back(std::move(name));
    at += n;
  }
  return names;
}

class LayoutReader {
 public:
  LayoutReader(ByteSource& source, PsdLayout* layout, CmykRefusal* refusal)
      : source_(source), layout_(*layout), refusal_(*refusal), fileSize_(source.size()) {}

  Error read();

 private:
  Error readHeader();
  Error readResources(std::uint64_t at, std::uint64_t length);
  Error useResource(std::uint16_t id, std::uint64_t at, std::uint64_t size);
  Error readImageData(std::uint64_t at);
  Error readRowTable(std::uint64_t at);
  // The 4- or 8-byte length at `at`, checked to lie within the file after it.
  Error sectionLength(std::uint64_t at, std::size_t fieldSize, const char* section,
                      std::uint64_t* length);

  ByteSource& source_;
  PsdLayout& layout_;
  CmykRefusal& refusal_;
  const std::uint64_t fileSize_;
  std::vector<std::string> unicodeNames_, pascalNames_;
  std::vector<int> kinds_;
  bool blankComposite_ = false;
  bool mergedTransparency_ = false;
};

Error LayoutReader::sectionLength(std::uint64_t at, std::size_t fieldSize, const char* section,
                                  std::uint64_t* length) {
  std::array<std::uint8_t, 8> field{};
  if (Error err = readExact(source_, at, std::span(field.data(), fieldSize)); !err.ok()) return err;
  *length = fieldSize == 8 ? load64(field.data()) : load32(field.data());
  const std::uint64_t after = at + fieldSize;
  if (*length > fileSize_ - after) {
    return psdInvalid(std::string(section) + " section runs past the end of the file");
  }
  return Error();
}

Error LayoutReader::readHeader() {
  std::array<std::uint8_t, kHeaderSize> h{};
  if (Error err = readExact(source_, 0, h); !err.ok()) return err;
  if (std::memcmp(h.data(), "8BPS", 4) != 0) return psdInvalid("bad signature");
  const std::uint16_t version = load16(&h[4]);
  if (version != 1 && version != 2) return psdInvalid("unknown version " + std::to_string(version));
  layout_.psb = version == 2;
  layout_.channels = load16(&h[12]);
  layout_.height = load32(&h[14]);
  layout_.width = load32(&h[18]);
  layout_.depth = load16(&h[22]);
  const std::uint16_t mode = load16(&h[24]);
  if (layout_.channels == 0 || layout_.channels > kPsdMaxChannels) {
    return psdInvalid(std::to_string(layout_.channels) + " channels (at most " +
                      std::to_string(kPsdMaxChannels) + ")");
  }
  if (mode != kModeCmyk) {
    refusal_ = {NotCmyk::kPsdColorMode, mode};
    return Error::failure("not a CMYK Photoshop file");
  }
  if (layout_.depth != 8 && layout_.depth != 16) {
    refusal_ = {NotCmyk::kPsdBitDepth, layout_.depth};
    return Error::failure("not an 8- or 16-bit CMYK Photoshop file");
  }
  if (layout_.channels < 4) {
    return psdInvalid("CMYK with " + std::to_string(layout_.channels) + " channels");
  }
  if (layout_.width == 0 || layout_.height == 0) return psdInvalid("image without pixels");
  // PSB allows 300000 pixels a side, PSD 30000; what the plates hold is
  // checked above this reader. Larger headers are damaged.
  constexpr std::uint32_t kMaxSide = 300000;
  if (layout_.width > kMaxSide || layout_.height > kMaxSide) {
    return psdInvalid("image size " + std::to_string(layout_.width) + " x " +
                      std::to_string(layout_.height) + " out of range");
  }
  layout_.rowBytes = std::uint64_t{layout_.width} * (layout_.depth / 8);
  return Error();
}

Error LayoutReader::readResources(std::uint64_t at, std::uint64_t length) {
  const std::uint64_t end = at + length;
  while (at < end) {
    // Signature, ID and the name's length byte.
    std::array<std::uint8_t, 7> head{};
    if (end - at < head.size()) return psdInvalid("image resources do not add up");
    if (Error err = readExact(source_, at, head); !err.ok()) return err;
    const std::uint16_t id = load16(&head[4]);
    // The name is a Pascal string padded to an even size, length byte
    // included.
    const std::uint64_t nameSize = (std::uint64_t{head[6]} + 2) & ~std::uint64_t{1};
    if (end - at < 4 + 2 + nameSize + 4) return psdInvalid("image resources do not add up");
    std::array<std::uint8_t, 4> sizeField{};
    if (Error err = readExact(source_, at + 6 + nameSize, sizeField); !err.ok()) return err;
    const std::uint64_t size = load32(sizeField.data());
    const std::uint64_t dataAt = at + 6 + nameSize + 4;
    if (size > end - dataAt) return psdInvalid("image resources do not add up");
    if (Error err = useResource(id, dataAt, size); !err.ok()) return err;
    // The data is padded to an even size too; the padding of the last one
    // may be left out.
    at = dataAt + size + (size & 1);
  }
  return Error();
}

Error LayoutReader::useResource(std::uint16_t id, std::uint64_t at, std::uint64_t size) {
  if (id != kResolutionInfo && id != kAlphaNames && id != kUnicodeAlphaNames &&
      id != kVersionInfo && id != kDisplayInfo) {
    return Error();
  }
  if (size > kMaxReadResource) return Error();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  if (Error err = readExact(source_, at, data); !err.ok()) return err;
  switch (id) {
    case kResolutionInfo:
      // hRes (16.16), its unit, the width unit, vRes, its unit, the
      // height unit.
      if (data.size() >= 16) {
        PsdResolution r;
        r.horizontal = load32(&data[0]);
        r.horizontalUnit = load16(&data[4]);
        r.vertical = load32(&data[8]);
        r.verticalUnit = load16(&data[12]);
        layout_.resolution = r;
      }
      break;
    case kAlphaNames:
      pascalNames_ = pascalNames(data);
      break;
    case kUnicodeAlphaNames:
      unicodeNames_ = unicodeNames(data);
      break;
    case kVersionInfo:
      // A version, then hasRealMergedData: 0 when the composite was not
      // saved and the image data holds a blank (or placeholder) picture.
      if (data.size() >= 5 && data[4] == 0) blankComposite_ = true;
      break;
    case kDisplayInfo: {
      // A version, then per extra channel its colour space, colour (four
      // values), opacity and kind in 13 bytes.
      constexpr std::size_t kEntry = 13;
      kinds_.clear();
      for (std::size_t e = 4; e + kEntry <= data.size(); e += kEntry)
        kinds_.push_back(data[e + 12]);
      break;
    }
    default:
      break;
  }
  return Error();
}

Error LayoutReader::readRowTable(std::uint64_t at) {
  const std::uint64_t height = layout_.height;
  const std::size_t entrySize = layout_.psb ? 4 : 2;
  const std::uint64_t tableSize = std::uint64_t{layout_.channels} * height * entrySize;
  if (tableSize > fileSize_ - at) return psdInvalid("RLE row table runs past the end of the file");
  layout_.dataOffset = at + tableSize;
  // A PackBits row never needs more than one header byte per byte it
  // holds; a longer one is a damaged table, and would make a band's coded
  // bytes unbounded.
  const std::uint64_t longestRow = 2 * layout_.rowBytes + 64;
  std::uint64_t start = layout_.dataOffset;
  // Only the inks' rows are looked at: they come first, channel after
  // channel. Read in pieces so that the table costs no more memory than
  // the offsets kept.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::vector<std::uint8_t> piece;
  for (int ink = 0; ink < 4; ++ink) {
    std::vector<std::uint64_t>& starts = layout_.rowStarts[ink];
    starts.reserve(static_cast<std::size_t>(height + 1));
    starts.push_back(start);
    std::uint64_t row = 0;
    while (row < height) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(height - row, kPiece));
      piece.resize(n * entrySize);
      const std::uint64_t entryAt =
          at + (std::uint64_t{static_cast<unsigned>(ink)} * height + row) * entrySize;
      if (Error err = readExact(source_, entryAt, piece); !err.ok()) return err;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t length = entrySize == 4 ? load32(&piece[i * 4]) : load16(&piece[i * 2]);
        if (length > longestRow) {
          return psdInvalid("RLE row " + std::to_string(row + i) + " of channel " +
                            std::to_string(ink) + " is longer than its row can be coded");
        }
        start += length;
        starts.push_back(start);
      }
      row += n;
    }
    if (start > fileSize_) return psdInvalid("RLE row table runs past the end of the file");
  }
  return Error();
}

Error LayoutReader::readImageData(std::uint64_t at) {
  std::array<std::uint8_t, 2> code{};
  if (Error err = readExact(source_, at, code); !err.ok()) return err;
  const std::uint16_t compression = load16(code.data());
  layout_.dataEnd = fileSize_;
  at += 2;
  switch (compression) {
    case 0: {
      layout_.compression = PsdCompression::kRaw;
      layout_.dataOffset = at;
      const std::uint64_t inks = 4 * std::uint64_t{layout_.height} * layout_.rowBytes;
      if (inks > fileSize_ - at) return psdInvalid("image data runs past the end of the file");
      return Error();
    }
    case 1:
      layout_.compression = PsdCompression::kRle;
      return readRowTable(at);
    case 2:
    case 3:
      layout_.compression = compression == 2 ? PsdCompression::kZip : PsdCompression::kZipPredicted;
      layout_.dataOffset = at;
      return Error();
    default:
      refusal_ = {NotCmyk::kPsdCompression, compression};
      return Error::failure("unknown Photoshop compression");
  }
}

Error LayoutReader::read() {
  if (Error err = readHeader(); !err.ok()) return err;
  std::uint64_t at = kHeaderSize;
  std::uint64_t length = 0;
  if (Error err = sectionLength(at, 4, "color mode data", &length); !err.ok()) return err;
  at += 4 + length;
  if (Error err = sectionLength(at, 4, "image resources", &length); !err.ok()) return err;
  if (Error err = readResources(at + 4, length); !err.ok()) return err;
  at += 4 + length;
  const std::size_t layerField = layout_.psb ? 8 : 4;
  if (Error err = sectionLength(at, layerField, "layer and mask information", &length); !err.ok()) {
    return err;
  }
  if (length >= 2 * layerField + 2) {
    // The layer info's own length, then its layer count: a negative count
    // says that the composite's first channel after the inks is the merged
    // transparency rather than a channel of the document's own.
    std::array<std::uint8_t, 10> info{};
    const std::span<std::uint8_t> field(info.data(), layerField + 2);
    if (Error err = readExact(source_, at + layerField, field); !err.ok()) return err;
    const std::uint64_t infoLength = layerField == 8 ? load64(info.data()) : load32(info.data());
    const auto count = static_cast<std::int16_t>(load16(info.data() + layerField));
    mergedTransparency_ = infoLength >= 2 && count < 0;
  }
  at += layerField + length;
  if (blankComposite_) {
    refusal_ = {NotCmyk::kPsdBlankComposite, 0};
    return Error::failure("Photoshop file without a merged composite");
  }
  if (Error err = readImageData(at); !err.ok()) return err;

  // The names and kinds are those of the document's own channels: after
  // the transparency, when the composite has one.
  const std::vector<std::string>& names = unicodeNames_.empty() ? pascalNames_ : unicodeNames_;
  const std::uint32_t firstOwn = mergedTransparency_ ? 5 : 4;
  layout_.mergedTransparency = mergedTransparency_ && layout_.channels > 4;
  for (std::uint32_t c = firstOwn; c < layout_.channels; ++c) {
    PsdExtraChannel extra;
    const std::size_t i = c - firstOwn;
    if (i < names.size()) extra.name = names[i];
    if (i < kinds_.size()) extra.kind = kinds_[i];
    layout_.extraChannels.push_back(std::move(extra));
  }
  return Error();
}

}  // namespace

Error psdInvalid(const std::string& detail) {
  return Error::failure("psd: invalid format: " + detail);
}

Error readPsdLayout(ByteSource& source, PsdLayout* layout, CmykRefusal* refusal) {
  *layout = PsdLayout();
  *refusal = CmykRefusal{};
  try {
    return LayoutReader(source, layout, refusal).read();
  } catch (const std::bad_alloc&) {
    return Error::outOfMemory();
  }
}

}  // namespace sources
