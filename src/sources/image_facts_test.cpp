/*
 * Checks the reading of resolution, left-out channels and channel names on files built byte by
 * byte in memory. put16 and put32 append numbers in a chosen byte order; tiff lays out entries
 * from rational and shorts as a one-directory file, and exif wraps that same structure as a JPEG
 * segment payload. resource builds Photoshop blocks, while jpeg strings segments together and
 * closes them with a start-of-scan marker. The tests share no state and compare the facts with the
 * numbers put into the bytes.
 */
#include "sources/image_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_io.h"

namespace sources {
namespace {

using testsupport::Bytes;
using testsupport::MemorySource;

void put16(Bytes& b, unsigned v, bool big) {
  if (big) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  } else {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}
// The 16-bit halves must swap along with the bytes in them: 8 becomes 00 00 00 08 in big-endian
// order and 08 00 00 00 in little-endian.
void put32(Bytes& b, std::uint32_t v, bool big) {
  if (big) {
    put16(b, v >> 16, true);
    put16(b, v & 0xFFFF, true);
  } else {
    put16(b, v & 0xFFFF, false);
    put16(b, v >> 16, false);
  }
}

// count is the number of values, not of bytes: a rational has count 1 and eight bytes of value.
struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  Bytes value;  // in the file's byte order
};

// A classic TIFF of one directory at 8 with `entries`, values after it.
Bytes tiff(std::vector<Entry> entries, bool big) {
  Bytes b = {static_cast<std::uint8_t>(big ? 'M' : 'I'),
             static_cast<std::uint8_t>(big ? 'M' : 'I')};
  put16(b, 42, big);
  put32(b, 8, big);
  put16(b, static_cast<unsigned>(entries.size()), big);
  // The first outside value follows the 8-byte header, the 2-byte entry count, 12 bytes an entry
  // and the 4-byte link to a next directory. With three entries that is 8 + 2 + 36 + 4 = 50.
  std::uint32_t valueAt = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  Bytes values;
  for (const Entry& e : entries) {
    put16(b, e.tag, big);
    put16(b, e.type, big);
    put32(b, e.count, big);
    // A value of up to four bytes sits in the entry itself, at the left with zeros after it; a
    // longer one leaves only its offset there.
    if (e.value.size() <= 4) {
      Bytes v = e.value;
      v.resize(4, 0);
      b.insert(b.end(), v.begin(), v.end());
    } else {
      put32(b, valueAt + static_cast<std::uint32_t>(values.size()), big);
      values.insert(values.end(), e.value.begin(), e.value.end());
      // Keeps the offset of the next value even, as TIFF asks.
      if (values.size() & 1) values.push_back(0);
    }
  }
  put32(b, 0, big);
  b.insert(b.end(), values.begin(), values.end());
  return b;
}

Entry rational(std::uint16_t tag, std::uint32_t n, std::uint32_t d, bool big) {
  Bytes v;
  put32(v, n, big);
  put32(v, d, big);
  return {tag, 5, 1, v};
}
// One or two values fit inside the entry; three take six bytes and go outside it, so the
// extra-sample cases cover both placements.
Entry shorts(std::uint16_t tag, std::vector<unsigned> values, bool big) {
  Bytes v;
  for (unsigned x : values) put16(v, x, big);
  return {tag, 3, static_cast<std::uint32_t>(values.size()), v};
}

TEST(ImageFactsTest, TiffResolutionInEitherByteOrder) {
  for (const bool big : {false, true}) {
    MemorySource src(tiff(
        {rational(282, 3000, 10, big), rational(283, 150, 1, big), shorts(296, {3}, big)}, big));
    const bands::ImageFacts f = tiffFacts(src);
    ASSERT_TRUE(f.resolution.has_value()) << big;
    // The fraction comes back as stored, 3000 over 10 and not reduced, and the axes differ so that
    // swapping them would fail.
    EXPECT_EQ((bands::Resolution{3000, 10, 150, 1, bands::Resolution::Unit::kCentimetre}),
              *f.resolution);
  }
  // No unit means inch; a zero denominator or a missing axis is no
  // resolution at all.
  MemorySource inch(tiff({rational(282, 300, 1, false), rational(283, 300, 1, false)}, false));
  EXPECT_EQ(bands::Resolution::Unit::kInch, tiffFacts(inch).resolution->unit);
  MemorySource zero(tiff({rational(282, 300, 0, false), rational(283, 300, 1, false)}, false));
  EXPECT_FALSE(tiffFacts(zero).resolution);
  MemorySource onlyX(tiff({rational(282, 300, 1, false)}, false));
  EXPECT_FALSE(tiffFacts(onlyX).resolution);
  MemorySource notTiff(Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
  EXPECT_EQ(bands::ImageFacts{}, tiffFacts(notTiff));
}

TEST(ImageFactsTest, ExtraSamplesLeftOutAndTheirNames) {
  // The explicit length keeps the embedded NULs. 41 also takes in the literal's own terminator,
  // which reads as an empty seventh name after Spot B and does no harm to the two before it.
  const std::string inks("Cyan\0Magenta\0Yellow\0Black\0Spot A\0Spot B\0", 41);
  const Entry inkNames{333, 2, static_cast<std::uint32_t>(inks.size()),
                       Bytes(inks.begin(), inks.end())};
  struct Case {
    const char* name;
    std::vector<unsigned> extra;
    bool named;
    int count;
    std::vector<std::string> names;
  };
  // Names go by position among the extra samples: in {2, 0} the spot is sample 1, so it takes the
  // second name, Spot B.
  const Case cases[] = {
      {"two spots", {0, 0}, true, 2, {"Spot A", "Spot B"}},
      {"unassociated alpha then a spot", {2, 0}, true, 1, {"Spot B"}},
      // An associated alpha makes the first extra sample the alpha, whatever
      // its value.
      {"spot read as alpha", {0, 1}, false, 0, {}},
      {"premultiplied, then a spot", {1, 0}, false, 1, {}},
      {"alpha only", {2}, true, 0, {}},
      {"no names", {0, 0, 0}, false, 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    if (c.named) entries.push_back(inkNames);
    entries.push_back(shorts(338, c.extra, false));
    MemorySource src(tiff(entries, false));
    const bands::ImageFacts f = tiffFacts(src);
    EXPECT_EQ(c.count, f.leftOutCount) << c.name;
    EXPECT_EQ(c.names, f.leftOutNames) << c.name;
  }
}

Bytes resource(unsigned id, const Bytes& data) {
  Bytes b = {'8', 'B', 'I', 'M'};
  put16(b, id, true);
  b.push_back(0);  // empty name, padded to even
  b.push_back(0);
  put32(b, static_cast<std::uint32_t>(data.size()), true);
  b.insert(b.end(), data.begin(), data.end());
  // The pad byte is not counted in the size field. The nine bytes of pascal below need it, or the
  // walk would look for the next 8BIM one byte late.
  if (data.size() & 1) b.push_back(0);
  return b;
}

TEST(ImageFactsTest, PhotoshopChannelNames) {
  // 1006: Pascal strings; 1045: 32-bit counts of UTF-16 units, which win.
  const Bytes pascal = {4, 'S', 'p', 'o', 't', 3, 'L', 'a', 'k'};
  Bytes unicode;
  put32(unicode, 3, true);
  for (unsigned u : {0x041B, 0x0430, 0x043A}) put16(unicode, u, true);  // "Лак"
  put32(unicode, 2, true);
  for (unsigned u : {0xD83D, 0xDE00}) put16(unicode, u, true);  // one character past 16 bits
  // An id that holds no names, put first so that the walk has to step over it by its size.
  Bytes other = resource(1005, Bytes(16, 1));
  Bytes both = other;
  const Bytes p = resource(1006, pascal), u = resource(1045, unicode);
  both.insert(both.end(), p.begin(), p.end());
  EXPECT_EQ((std::vector<std::string>{"Spot", "Lak"}), photoshopChannelNames(both));
  both.insert(both.end(), u.begin(), u.end());
  // The surrogates D83D DE00 join as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is four bytes
  // in UTF-8.
  EXPECT_EQ((std::vector<std::string>{"Лак", "\xF0\x9F\x98\x80"}), photoshopChannelNames(both));
  // A block cut short gives what came before it.
  Bytes cut = p;
  // The block is 12 bytes of header, 9 of data and a pad, 22 in all. Cut to 19 it has 7 bytes left
  // for a stated size of 9, so the walk stops before any name.
  cut.resize(cut.size() - 3);
  EXPECT_TRUE(photoshopChannelNames(cut).empty());
  EXPECT_TRUE(photoshopChannelNames(Bytes{}).empty());
}

Bytes jpeg(const std::vector<std::pair<std::uint8_t, Bytes>>& segments) {
  Bytes b = {0xFF, 0xD8};
  for (const auto& [marker, payload] : segments) {
    b.push_back(0xFF);
    b.push_back(marker);
    // A segment's length counts its own two bytes but not the marker.
    put16(b, static_cast<unsigned>(payload.size() + 2), true);
    b.insert(b.end(), payload.begin(), payload.end());
  }
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9};
  b.insert(b.end(), sos.begin(), sos.end());
  return b;
}

Bytes jfif(std::uint8_t units, unsigned x, unsigned y) {
  Bytes b = {'J', 'F', 'I', 'F', 0, 1, 1, units};
  put16(b, x, true);
  put16(b, y, true);
  // Two zero thumbnail dimensions bring the payload to 14 bytes and the segment length to 16, the
  // least jpegFacts accepts for a JFIF header.
  b.push_back(0);
  b.push_back(0);
  return b;
}

Bytes exif(std::uint32_t x, std::uint32_t y, unsigned unit) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  // Offsets inside this structure count from its own first byte, after the six signature bytes,
  // and not from the start of the JPEG file.
  const Bytes t =
      tiff({rational(282, x, 1, true), rational(283, y, 1, true), shorts(296, {unit}, true)}, true);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

TEST(ImageFactsTest, JpegDensityJfifFirstThenExif) {
  using Unit = bands::Resolution::Unit;
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, Bytes>> segments;
    std::optional<bands::Resolution> want;
  };
  // The first row uses 300 and 301 so that swapped axes show. The last holds a segment of another
  // kind, which is passed over by its length until start of scan ends the search.
  const Case cases[] = {
      {"JFIF dpi", {{0xE0, jfif(1, 300, 301)}}, bands::Resolution{300, 1, 301, 1, Unit::kInch}},
      {"JFIF per cm",
       {{0xE0, jfif(2, 118, 118)}},
       bands::Resolution{118, 1, 118, 1, Unit::kCentimetre}},
      {"EXIF only", {{0xE1, exif(240, 240, 2)}}, bands::Resolution{240, 1, 240, 1, Unit::kInch}},
      {"both: JFIF wins",
       {{0xE0, jfif(1, 300, 300)}, {0xE1, exif(72, 72, 2)}},
       bands::Resolution{300, 1, 300, 1, Unit::kInch}},
      {"JFIF aspect ratio, EXIF",
       {{0xE0, jfif(0, 1, 1)}, {0xE1, exif(600, 600, 3)}},
       bands::Resolution{600, 1, 600, 1, Unit::kCentimetre}},
      {"JFIF aspect ratio alone",
       {{0xE0, jfif(0, 2, 1)}},
       bands::Resolution{2, 1, 1, 1, Unit::kNone}},
      {"none", {{0xEE, Bytes{'A', 'd', 'o', 'b', 'e', 0}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    MemorySource src(jpeg(c.segments));
    EXPECT_EQ(c.want, jpegFacts(src).resolution) << c.name;
  }
}

}  // namespace
}  // namespace sources
