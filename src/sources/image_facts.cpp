#include "sources/image_facts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace sources {
namespace {

using bands::ImageFacts;
using bands::Resolution;

// Tags of the facts.
constexpr std::uint16_t kXResolution = 282;
constexpr std::uint16_t kYResolution = 283;
constexpr std::uint16_t kResolutionUnit = 296;
constexpr std::uint16_t kInkNames = 333;
constexpr std::uint16_t kExtraSamples = 338;
constexpr std::uint16_t kPhotoshop = 34377;
// Facts are small; a field claiming more is not read.
constexpr std::uint64_t kMaxFactBytes = 16 << 20;

bool readExactly(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> dst) {
  std::size_t got = 0;
  const Error err = source.readAt(offset, dst, &got);
  return err.ok() && got == dst.size();
}

// A TIFF structure's numbers in its byte order.
struct Order {
  bool big = false;
  std::uint64_t get(const std::uint8_t* p, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      const int at = big ? i : n - 1 - i;
      v = (v << 8) | p[at];
    }
    return v;
  }
};

struct RawField {
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::vector<std::uint8_t> bytes;
};

std::uint32_t typeSize(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return 0;
  }
}

// The fields of `wanted` tags in the first directory of the TIFF structure
// at `base` in `source` (offsets count from `base`, as in an EXIF block).
bool readFields(ByteSource& source, std::uint64_t base, std::span<const std::uint16_t> wanted,
                Order* order, std::vector<std::pair<std::uint16_t, RawField>>* out) {
  std::uint8_t head[16];
  if (!readExactly(source, base, {head, 8})) return false;
  if (head[0] == 'I' && head[1] == 'I') {
    order->big = false;
  } else if (head[0] == 'M' && head[1] == 'M') {
    order->big = true;
  } else {
    return false;
  }
  const auto version = order->get(head + 2, 2);
  bool bigTiff = false;
  std::uint64_t ifd = 0;
  if (version == 42) {
    ifd = order->get(head + 4, 4);
  } else if (version == 43) {
    if (!readExactly(source, base, {head, 16})) return false;
    bigTiff = true;
    ifd = order->get(head + 8, 8);
  } else {
    return false;
  }
  const int countSize = bigTiff ? 8 : 2;
  const std::uint64_t entrySize = bigTiff ? 20 : 12;
  const int fieldSize = bigTiff ? 8 : 4;
  std::uint8_t countBytes[8];
  if (!readExactly(source, base + ifd, {countBytes, static_cast<std::size_t>(countSize)}))
    return false;
  const std::uint64_t count = order->get(countBytes, countSize);
  if (count > 65535) return false;
  std::vector<std::uint8_t> entries(static_cast<std::size_t>(count * entrySize));
  if (!readExactly(source, base + ifd + countSize, entries)) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = entries.data() + i * entrySize;
    const auto tag = static_cast<std::uint16_t>(order->get(e, 2));
    if (std::find(wanted.begin(), wanted.end(), tag) == wanted.end()) continue;
    RawField f;
    f.type = static_cast<std::uint16_t>(order->get(e + 2, 2));
    f.count = order->get(e + 4, bigTiff ? 8 : 4);
    const std::uint32_t size = typeSize(f.type);
    if (size == 0 || f.count > kMaxFactBytes / size) continue;
    const std::uint64_t bytes = f.count * size;
    f.bytes.resize(static_cast<std::size_t>(bytes));
    const std::uint8_t* value = e + (bigTiff ? 12 : 8);
    if (bytes <= static_cast<std::uint64_t>(fieldSize)) {
      std::copy(value, value + bytes, f.bytes.begin());
    } else if (!readExactly(source, base + order->get(value, fieldSize), f.bytes)) {
      continue;
    }
    out->emplace_back(tag, std::move(f));
  }
  return true;
}

const RawField* find(const std::vector<std::pair<std::uint16_t, RawField>>& fields,
                     std::uint16_t tag) {
  for (const auto& [t, f] : fields) {
    if (t == tag) return &f;
  }
  return nullptr;
}

// Value i of a SHORT, LONG or BYTE field.
std::optional<std::uint64_t> integerAt(const RawField& f, const Order& o, std::uint64_t i) {
  if (i >= f.count) return std::nullopt;
  switch (f.type) {
    case 1:
      return f.bytes[i];
    case 3:
      return o.get(f.bytes.data() + 2 * i, 2);
    case 4:
      return o.get(f.bytes.data() + 4 * i, 4);
    default:
      return std::nullopt;
  }
}

// The resolution the three tags state; absent without a usable X and Y
// (RATIONALs with a numerator and a denominator above 0).
std::optional<Resolution> resolutionOf(
    const std::vector<std::pair<std::uint16_t, RawField>>& fields, const Order& o) {
  const RawField* x = find(fields, kXResolution);
  const RawField* y = find(fields, kYResolution);
  if (x == nullptr || y == nullptr || x->type != 5 || y->type != 5 || x->count < 1 ||
      y->count < 1) {
    return std::nullopt;
  }
  Resolution r;
  r.xNumerator = static_cast<std::uint32_t>(o.get(x->bytes.data(), 4));
  r.xDenominator = static_cast<std::uint32_t>(o.get(x->bytes.data() + 4, 4));
  r.yNumerator = static_cast<std::uint32_t>(o.get(y->bytes.data(), 4));
  r.yDenominator = static_cast<std::uint32_t>(o.get(y->bytes.data() + 4, 4));
  if (r.xNumerator == 0 || r.xDenominator == 0 || r.yNumerator == 0 || r.yDenominator == 0)
    return std::nullopt;
  r.unit = Resolution::Unit::kInch;
  if (const RawField* u = find(fields, kResolutionUnit); u != nullptr) {
    switch (integerAt(*u, o, 0).value_or(2)) {
      case 1:
        r.unit = Resolution::Unit::kNone;
        break;
      case 3:
        r.unit = Resolution::Unit::kCentimetre;
        break;
      default:
        break;
    }
  }
  return r;
}

// Latin-1 (and Mac Roman's ASCII half) as UTF-8; bytes past ASCII in a
// name of unknown code page read as '?'.
std::string asciiName(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += p[i] < 0x80 && p[i] >= 0x20 ? static_cast<char>(p[i]) : '?';
  return s;
}

void appendUtf8(std::uint32_t c, std::string* s) {
  if (c < 0x80) {
    *s += static_cast<char>(c);
  } else if (c < 0x800) {
    *s += static_cast<char>(0xC0 | (c >> 6));
    *s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *s += static_cast<char>(0xE0 | (c >> 12));
    *s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *s += static_cast<char>(0xF0 | (c >> 18));
    *s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

}  // namespace

std::vector<std::string> photoshopChannelNames(std::span<const std::uint8_t> r) {
  std::vector<std::string> unicode;
  std::vector<std::string> pascal;
  bool haveUnicode = false;
  std::size_t at = 0;
  // Each block: "8BIM", a 16-bit id, a Pascal name padded to an even
  // length, a 32-bit size, the data padded to an even length; big-endian.
  while (at + 12 <= r.size() &&
         std::equal(r.begin() + static_cast<std::ptrdiff_t>(at),
                    r.begin() + static_cast<std::ptrdiff_t>(at) + 4, "8BIM")) {
    const unsigned id = (unsigned{r[at + 4]} << 8) | r[at + 5];
    std::size_t p = at + 6;
    const std::size_t nameLength = r[p];
    p += (nameLength + 2) & ~std::size_t{1};
    if (p + 4 > r.size()) break;
    const std::uint32_t size = be32(r.data() + p);
    p += 4;
    if (size > r.size() - p) break;
    const std::uint8_t* data = r.data() + p;
    if (id == 1045) {
      // Unicode strings: a 32-bit count of UTF-16 code units, then them.
      haveUnicode = true;
      std::size_t q = 0;
      while (q + 4 <= size) {
        const std::uint32_t units = be32(data + q);
        q += 4;
        if (units > (size - q) / 2) break;
        std::string name;
        for (std::uint32_t u = 0; u < units; ++u) {
          std::uint32_t c = (std::uint32_t{data[q + 2 * u]} << 8) | data[q + 2 * u + 1];
          if (c >= 0xD800 && c < 0xDC00 && u + 1 < units) {
            const std::uint32_t low =
                (std::uint32_t{data[q + 2 * u + 2]} << 8) | data[q + 2 * u + 3];
            if (low >= 0xDC00 && low < 0xE000) {
              c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
              ++u;
            }
          }
          if (c != 0) appendUtf8(c, &name);
        }
        q += 2 * std::size_t{units};
        unicode.push_back(name);
      }
    } else if (id == 1006) {
      std::size_t q = 0;
      while (q < size) {
        const std::size_t n = data[q];
        if (n > size - q - 1) break;
        pascal.push_back(asciiName(data + q + 1, n));
        q += 1 + n;
      }
    }
    at = p + ((size + 1) & ~std::uint32_t{1});
  }
  return haveUnicode ? unicode : pascal;
}

ImageFacts tiffFacts(ByteSource& source) {
  ImageFacts facts;
  constexpr std::uint16_t kWanted[] = {kXResolution, kYResolution,  kResolutionUnit,
                                       kInkNames,    kExtraSamples, kPhotoshop};
  Order o;
  std::vector<std::pair<std::uint16_t, RawField>> fields;
  if (!readFields(source, 0, kWanted, &o, &fields)) return facts;
  facts.resolution = resolutionOf(fields, o);

  const RawField* extra = find(fields, kExtraSamples);
  if (extra == nullptr) return facts;
  // The reader divides the inks by the first extra sample, whatever its
  // value, when the file declares an associated alpha (1) after any
  // unassociated one (2); that sample is the alpha, not a channel left out.
  bool premultiplied = false;
  for (std::uint64_t i = 0; i < extra->count; ++i) {
    const std::uint64_t v = integerAt(*extra, o, i).value_or(1);
    if (v == 1) premultiplied = true;
    if (v == 2) premultiplied = false;
  }
  std::vector<std::uint64_t> leftOut;  // indices among the extra samples
  for (std::uint64_t i = premultiplied ? 1 : 0; i < extra->count; ++i) {
    if (integerAt(*extra, o, i).value_or(1) == 0) leftOut.push_back(i);
  }
  facts.leftOutCount = static_cast<int>(leftOut.size());
  if (leftOut.empty()) return facts;

  // InkNames: NUL-terminated names of every ink sample, the four process
  // inks first; what follows them names the extra samples in order.
  std::vector<std::string> names;
  if (const RawField* ink = find(fields, kInkNames); ink != nullptr && ink->type == 2) {
    std::vector<std::string> all;
    std::string current;
    for (const std::uint8_t b : ink->bytes) {
      if (b == 0) {
        all.push_back(current);
        current.clear();
      } else {
        current += static_cast<char>(b);
      }
    }
    if (!current.empty()) all.push_back(current);
    if (all.size() > 4) names.assign(all.begin() + 4, all.end());
  }
  bool byExtraSample = true;  // names[i] is extra sample i's
  if (names.empty()) {
    if (const RawField* ps = find(fields, kPhotoshop); ps != nullptr) {
      // Photoshop names its extra channels, alpha channels among them but
      // not a transparency it keeps as an alpha sample.
      names = photoshopChannelNames(ps->bytes);
      byExtraSample = names.size() == extra->count;
    }
  }
  for (std::size_t k = 0; k < leftOut.size(); ++k) {
    const std::size_t i = byExtraSample ? static_cast<std::size_t>(leftOut[k]) : k;
    if (i < names.size() && !names[i].empty()) facts.leftOutNames.push_back(names[i]);
  }
  return facts;
}

ImageFacts jpegFacts(ByteSource& source) {
  ImageFacts facts;
  std::optional<Resolution> exif;
  std::uint64_t at = 2;  // after SOI
  for (int segments = 0; segments < 64; ++segments) {
    std::uint8_t marker[4];
    if (!readExactly(source, at, marker) || marker[0] != 0xFF) break;
    const std::uint8_t code = marker[1];
    // Only the segments before the frame header carry these facts.
    if (code == 0xDA || code == 0xD9 ||
        (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)) {
      break;
    }
    const std::uint32_t length = (std::uint32_t{marker[2]} << 8) | marker[3];
    if (length < 2) break;
    if (code == 0xE0 && length >= 16 && !facts.resolution) {
      std::uint8_t app0[14];
      if (readExactly(source, at + 4, app0) && std::equal(app0, app0 + 5, "JFIF")) {
        const unsigned units = app0[7];
        const std::uint32_t x = (std::uint32_t{app0[8]} << 8) | app0[9];
        const std::uint32_t y = (std::uint32_t{app0[10]} << 8) | app0[11];
        if (x != 0 && y != 0 && units <= 2) {
          Resolution r;
          r.xNumerator = x;
          r.yNumerator = y;
          r.unit = units == 0   ? Resolution::Unit::kNone
                   : units == 1 ? Resolution::Unit::kInch
                                : Resolution::Unit::kCentimetre;
          facts.resolution = r;
        }
      }
    } else if (code == 0xE1 && length >= 14 && !exif) {
      std::uint8_t sig[6];
      if (readExactly(source, at + 4, sig) && std::equal(sig, sig + 6, "Exif\0\0")) {
        constexpr std::uint16_t kWanted[] = {kXResolution, kYResolution, kResolutionUnit};
        Order o;
        std::vector<std::pair<std::uint16_t, RawField>> fields;
        if (readFields(source, at + 10, kWanted, &o, &fields)) exif = resolutionOf(fields, o);
      }
    }
    at += 2 + length;
  }
  // A JFIF density stands first: it is the JPEG file's own header, which
  // every decoder reads; EXIF is a camera's or an editor's note beside it.
  // A JFIF header of aspect ratio alone says nothing of the size, so EXIF
  // then gives it.
  if ((!facts.resolution || facts.resolution->unit == Resolution::Unit::kNone) && exif)
    facts.resolution = exif;
  return facts;
}

}  // namespace sources
