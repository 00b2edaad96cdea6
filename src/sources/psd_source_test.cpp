#include "sources/psd_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sources/cmyk_rows.h"
#include "sources/cmyk_source.h"
#include "testing/memory_io.h"
#include "testing/psd_builder.h"

namespace sources {
namespace {

using testsupport::Bytes;
using testsupport::MemorySource;
using testsupport::PsdContents;
using testsupport::psdFile;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Read {
  std::string openError;  // "" when opened
  std::string readError;  // the first band's error, "" when all read
  CmykRefusal refusal;
  int beforePixelsCalls = 0;
  std::array<Bytes, 4> plates;
  std::int64_t bandRows = 0;
};

// Opens `file` as platesep-direct does, through openCmykSource unless a
// band size is given, and reads every band.
Read readAll(MemorySource& source, std::uint64_t bandBytes = 0) {
  Read r;
  const bands::BeforePixels count = [&](std::int64_t, std::int64_t) {
    ++r.beforePixelsCalls;
    return Error();
  };
  std::unique_ptr<bands::CmykBandSource> bands;
  const Error err = bandBytes == 0
                        ? openCmykSource(source, count, CmykSourceOptions{}, &bands, &r.refusal)
                        : openPsdBands(source, count, &bands, &r.refusal, 0, bandBytes);
  r.openError = err.message();
  if (!err.ok()) {
    EXPECT_EQ(nullptr, bands);
    return r;
  }
  r.bandRows = bands->bandRows();
  const auto width = static_cast<std::size_t>(bands->width());
  for (Bytes& p : r.plates) p.resize(width * static_cast<std::size_t>(bands->height()));
  for (std::int64_t y = 0; y < bands->height(); y += bands->bandRows()) {
    const std::int64_t rows = std::min(bands->bandRows(), bands->height() - y);
    std::array<std::uint8_t*, 4> inks;
    for (int k = 0; k < 4; ++k) inks[k] = r.plates[k].data() + static_cast<std::size_t>(y) * width;
    if (Error e = bands->readBand(rows, inks); !e.ok()) {
      r.readError = e.message();
      break;
    }
  }
  return r;
}

// The plate values of a stored plane: the same bytes at 8 bits, v / 257 at
// 16.
Bytes platesOf(const Bytes& plane, int depth) {
  if (depth == 8) return plane;
  Bytes out;
  for (std::size_t i = 0; i + 1 < plane.size(); i += 2)
    out.push_back(psdPlateValue16(static_cast<std::uint16_t>((plane[i] << 8) | plane[i + 1])));
  return out;
}

// The mapping ImageMagick 6 gives a 16-bit Photoshop value, measured over
// all 65536 values: what its 16-bit ink (65535 - v) gives in a plate.
TEST(PsdSourceTest, SixteenBitValuesMapAsTheInkTheyStandFor) {
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    ASSERT_EQ(plateValue16(static_cast<std::uint16_t>(65535 - v)),
              psdPlateValue16(static_cast<std::uint16_t>(v)))
        << v;
  }
}

// Every compression, both versions and depths, sizes that are multiples of
// nothing, bands of one row up to the whole image: the inks' plates are the
// stored planes (Photoshop's CMYK is stored inverted, as the plates are),
// and channels after the inks are not read into them.
TEST(PsdSourceTest, ReadsEveryCompressionVersionAndDepthInBands) {
  for (std::uint16_t compression : {0, 1, 2, 3}) {
    for (bool psb : {false, true}) {
      for (std::uint16_t depth : {8, 16}) {
        for (std::uint16_t channels : {4, 6}) {
          for (std::uint64_t bandBytes : {std::uint64_t{1}, std::uint64_t{600}, std::uint64_t{0}}) {
            SCOPED_TRACE(testing::Message()
                         << "compression " << compression << (psb ? " PSB" : " PSD") << " depth "
                         << depth << " channels " << channels << " band bytes " << bandBytes);
            PsdContents psd;
            psd.width = 37;
            psd.height = 23;
            psd.depth = depth;
            psd.psb = psb;
            psd.compression = compression;
            psd.channels = channels;
            MemorySource source(psdFile(psd));
            const Read r = readAll(source, bandBytes);
            ASSERT_EQ("", r.openError);
            ASSERT_EQ("", r.readError);
            EXPECT_EQ(1, r.beforePixelsCalls);
            if (bandBytes == 1) {
              EXPECT_EQ(1, r.bandRows);
            }
            for (int k = 0; k < 4; ++k) {
              EXPECT_EQ(platesOf(testsupport::psdPlane(37, 23, depth, k), depth), r.plates[k])
                  << "ink " << k;
            }
          }
        }
      }
    }
  }
}

// Raw and RLE data are read a band at a time where the band's rows lie: one
// read per ink a band, none larger than an ink's share of the band.
TEST(PsdSourceTest, RawAndRleReadOneInkOfOneBandAtATime) {
  for (std::uint16_t compression : {0, 1}) {
    SCOPED_TRACE(compression);
    PsdContents psd;
    psd.width = 100;
    psd.height = 90;
    psd.compression = compression;
    const Bytes file = psdFile(psd);
    MemorySource source(file);
    const Read r = readAll(source, 4000);  // 10 rows a band
    ASSERT_EQ("", r.readError);
    ASSERT_EQ(10, r.bandRows);
    // The coded rows of a band are at most a PackBits header byte per 128.
    EXPECT_LE(source.largestRead(), compression == 0 ? 1000u : 1000u + 10u * 2u);
    const int headerReads = source.reads() - 9 * 4;
    EXPECT_GT(headerReads, 0);
    EXPECT_LT(headerReads, 16);
  }
}

TEST(PsdSourceTest, RefusesOtherModesDepthsCompressionsAndBlankComposites) {
  struct Case {
    const char* name;
    PsdContents psd;
    NotCmyk what;
    std::uint32_t detail;
  };
  const auto psdOf = [](std::uint16_t mode, std::uint16_t depth, std::uint16_t compression,
                        Bytes resources = {}) {
    PsdContents s;
    s.width = 5;
    s.height = 3;
    s.mode = mode;
    s.depth = depth;
    s.compression = compression;
    s.resources = std::move(resources);
    if (depth != 8 && depth != 16) {
      // Planes of the right size for the header's depth.
      for (int c = 0; c < 4; ++c) s.planes.push_back(Bytes(depth == 1 ? 3 : 5 * 3 * 4, 0));
    }
    return s;
  };
  const Case cases[] = {
      {"bitmap", psdOf(0, 8, 0), NotCmyk::kPsdColorMode, 0},
      {"gray", psdOf(1, 8, 0), NotCmyk::kPsdColorMode, 1},
      {"indexed", psdOf(2, 8, 0), NotCmyk::kPsdColorMode, 2},
      {"RGB", psdOf(3, 16, 1), NotCmyk::kPsdColorMode, 3},
      {"multichannel", psdOf(7, 8, 0), NotCmyk::kPsdColorMode, 7},
      {"duotone", psdOf(8, 8, 0), NotCmyk::kPsdColorMode, 8},
      {"Lab", psdOf(9, 8, 0), NotCmyk::kPsdColorMode, 9},
      {"CMYK, 1 bit", psdOf(4, 1, 0), NotCmyk::kPsdBitDepth, 1},
      {"CMYK, 32 bits", psdOf(4, 32, 0), NotCmyk::kPsdBitDepth, 32},
      {"compression 4", psdOf(4, 8, 4), NotCmyk::kPsdCompression, 4},
      {"no real merged data", psdOf(4, 8, 1, testsupport::psdVersionInfo(false)),
       NotCmyk::kPsdBlankComposite, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(psdFile(c.psd));
    const Read r = readAll(source);
    EXPECT_NE("", r.openError);
    EXPECT_EQ(c.what, r.refusal.what);
    EXPECT_EQ(c.detail, r.refusal.detail);
    EXPECT_EQ(0, r.beforePixelsCalls);
  }
  // A real merged composite is read, whatever else the version says.
  MemorySource merged(psdFile(psdOf(4, 8, 1, testsupport::psdVersionInfo(true))));
  EXPECT_EQ("", readAll(merged).openError);
}

// Headers and tables that cannot be right end the reading before any pixel
// memory is taken, with what is wrong.
TEST(PsdSourceTest, InconsistentHeadersFailBeforeAnyPixel) {
  PsdContents base;
  base.width = 6;
  base.height = 4;
  const Bytes good = psdFile(base);
  const auto changed = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
    return f;
  };
  PsdContents rle = base;
  // 26 header, 4 colour mode, 4 resources, 4 layers, 2 compression: the
  // row table at 40.
  constexpr std::size_t kTable = 40;
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  PsdContents many = base;
  many.channels = 57;
  PsdContents three = base;
  three.channels = 3;
  PsdContents resources = base;
  resources.resources = testsupport::psdResource(1005, Bytes(16, 0));
  Bytes badResource = psdFile(resources);
  badResource[26 + 4 + 4 + 4 + 2 + 2 + 3] = 200;  // the resource's size, past its section
  Bytes raw = [&] {
    PsdContents s = base;
    s.compression = 0;
    return psdFile(s);
  }();
  raw.resize(raw.size() - 1);
  const Case cases[] = {
      {"signature", changed(0, {'8', 'B', 'P', 'X'}), "psd: invalid format: bad signature"},
      {"version", changed(4, {0, 3}), "psd: invalid format: unknown version 3"},
      {"57 channels", psdFile(many), "psd: invalid format: 57 channels (at most 56)"},
      {"no channels", changed(12, {0, 0}), "psd: invalid format: 0 channels (at most 56)"},
      {"CMYK with three channels", psdFile(three), "psd: invalid format: CMYK with 3 channels"},
      {"width 0", changed(18, {0, 0, 0, 0}), "psd: invalid format: image without pixels"},
      {"height past any", changed(14, {0, 0x10, 0, 0}),
       "psd: invalid format: image size 6 x 1048576 out of range"},
      {"colour mode data past the end", changed(26, {0x7F, 0, 0, 0}),
       "psd: invalid format: color mode data section runs past the end of the file"},
      {"resources past the end", changed(30, {0, 0, 0x10, 0}),
       "psd: invalid format: image resources section runs past the end of the file"},
      {"layers past the end", changed(34, {0xFF, 0xFF, 0xFF, 0xFF}),
       "psd: invalid format: layer and mask information section runs past the end of the file"},
      {"a resource past its section", badResource,
       "psd: invalid format: image resources do not add up"},
      {"raw data cut short", raw, "psd: invalid format: image data runs past the end of the file"},
      {"RLE rows past the end", changed(kTable + 2, {0x7F, 0xFF}),
       "psd: invalid format: RLE row 1 of channel 0 is longer than its row can be coded"},
      {"RLE table past the end", Bytes(good.begin(), good.begin() + kTable + 10),
       "psd: invalid format: RLE row table runs past the end of the file"},
      {"RLE rows that add up past the end", Bytes(good.begin(), good.end() - 1),
       "psd: invalid format: RLE row table runs past the end of the file"},
      {"header cut short", Bytes(good.begin(), good.begin() + 20), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.file);
    const Read r = readAll(source, 1 << 20);
    EXPECT_EQ(c.error, r.openError);
    EXPECT_EQ(NotCmyk::kNone, r.refusal.what);
    EXPECT_EQ(0, r.beforePixelsCalls);
  }
}

// Damaged pixel data ends the reading with the decoder's error, never a
// crash; of several damaged inks the first in ink order is the one told.
TEST(PsdSourceTest, DamagedDataEndsWithTheDecodersError) {
  PsdContents base;
  base.width = 40;
  base.height = 9;
  PsdContents zip = base;
  zip.compression = 2;
  const Bytes goodZip = psdFile(zip);
  PsdContents zeros = base;
  zeros.planes.assign(4, Bytes(40 * 9, 0));  // each row one literal run of 40
  const Bytes goodRle = psdFile(zeros);
  constexpr std::size_t kData = 40;  // after the compression code
  const std::size_t rleData = kData + 4 * 9 * 2;
  struct Case {
    const char* name;
    Bytes file;
    const char* error;
  };
  Bytes zipHeader = goodZip;
  zipHeader[kData] = 0x79;
  Bytes zipCut(goodZip.begin(), goodZip.end() - 60);
  Bytes zipCorrupt = goodZip;
  for (std::size_t i = kData + 2; i < kData + 40; ++i) zipCorrupt[i] = 0xFF;
  // A stream of the right kind that holds too few bytes.
  PsdContents shortZip = zip;
  shortZip.planes = {Bytes(40 * 9, 1), Bytes(40 * 9, 2), Bytes(40 * 9, 3), Bytes(40 * 9 - 1, 4)};
  // RLE: a row whose first run holds two bytes instead of 40 reads the
  // rest as 19 runs of one: 21 bytes, short of the row.
  Bytes rleShortRow = goodRle;
  rleShortRow[rleData] = 1;  // the first run of C's first row holds two bytes
  Bytes rleTwoInks = goodRle;
  rleTwoInks[rleData + std::size_t{9} * 41] = 1;  // M's first row
  rleTwoInks[rleData] = 1;
  // One byte, then 19 runs of one and a run header with no byte after it.
  Bytes rleCutRun = goodRle;
  rleCutRun[rleData] = 0;
  const Case cases[] = {
      {"ZIP header", zipHeader, "zlib: invalid header"},
      {"ZIP cut short", zipCut, "unexpected EOF"},
      {"ZIP corrupt", zipCorrupt, nullptr},
      {"ZIP too short for the inks", psdFile(shortZip),
       "psd: invalid format: not enough pixel data"},
      {"RLE row short", rleShortRow, "psd: invalid format: RLE row 0 of channel 0 is short"},
      {"RLE rows of two inks short", rleTwoInks,
       "psd: invalid format: RLE row 0 of channel 0 is short"},
      {"RLE run cut off by its row's end", rleCutRun, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.file);
    const Read r = readAll(source, 1000);
    EXPECT_EQ("", r.openError);
    if (c.error != nullptr) {
      EXPECT_EQ(c.error, r.readError);
    } else {
      EXPECT_EQ(0u, r.readError.rfind("flate: corrupt input before offset", 0)) << r.readError;
    }
  }
}

TEST(PsdSourceTest, ReadsResolutionAndNamesOfExtraChannels) {
  const auto unicode = [](std::initializer_list<const char*> names) {
    Bytes d;
    for (const char* n : names) {
      const std::string s(n);
      testsupport::putBig(d, s.size(), 4);
      for (char ch : s) testsupport::putBig(d, static_cast<unsigned char>(ch), 2);
    }
    return testsupport::psdResource(1045, d);
  };
  const auto pascal = [](std::initializer_list<const char*> names) {
    Bytes d;
    for (const char* n : names) {
      const std::string s(n);
      d.push_back(static_cast<std::uint8_t>(s.size()));
      d.insert(d.end(), s.begin(), s.end());
    }
    return testsupport::psdResource(1006, d);
  };
  Bytes display = {0, 0, 0, 1};
  for (std::uint8_t kind : {2, 0}) {
    const Bytes entry = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, kind};
    display.insert(display.end(), entry.begin(), entry.end());
  }
  Bytes resolution = {0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x00, 0x96, 0x80, 0, 0, 2, 0, 1};
  struct Case {
    const char* name;
    Bytes resources;
    std::vector<std::string> names;
    std::vector<int> kinds;
  };
  const Case cases[] = {
      {"Unicode names over the old ones",
       pascal({"Old 1", "Old 2"}) + unicode({"PANTONE 485 C", "Alpha"}) +
           testsupport::psdResource(1077, display),
       {"PANTONE 485 C", "Alpha"},
       {2, 0}},
      {"old names alone", pascal({"Spot"}), {"Spot", ""}, {-1, -1}},
      {"none", {}, {"", ""}, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsdContents psd;
    psd.channels = 6;
    psd.resources = testsupport::psdResource(1005, resolution) + c.resources;
    MemorySource source(psdFile(psd));
    PsdLayout layout;
    CmykRefusal refusal;
    ASSERT_TRUE(readPsdLayout(source, &layout, &refusal).ok());
    ASSERT_TRUE(layout.resolution.has_value());
    EXPECT_EQ(300u << 16, layout.resolution->horizontal);
    EXPECT_EQ(0x00968000u, layout.resolution->vertical);  // 150.5
    EXPECT_EQ(1, layout.resolution->horizontalUnit);
    EXPECT_EQ(2, layout.resolution->verticalUnit);
    ASSERT_EQ(2u, layout.extraChannels.size());
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(c.names[i], layout.extraChannels[i].name);
      EXPECT_EQ(c.kinds[i], layout.extraChannels[i].kind);
    }
  }
}

// What the plates need beyond the pixels: the resolution as a fraction of
// pixels per inch, and the channels left out with their names; a merged
// transparency (a negative layer count) is no channel of the document's.
TEST(PsdSourceTest, FactsGiveResolutionAndLeftOutChannels) {
  Bytes names;
  for (const std::string n : {"Spot 1", "Alpha 1"}) {
    testsupport::putBig(names, n.size(), 4);
    for (char ch : n) testsupport::putBig(names, static_cast<unsigned char>(ch), 2);
  }
  const Bytes resources = testsupport::psdResource(1005, {0x01, 0x2C, 0, 0, 0, 2, 0, 1, 0x00, 0x96,
                                                          0x80, 0, 0, 2, 0, 1}) +
                          testsupport::psdResource(1045, names);
  // A layer info of length 2 with a layer count of -1 (no layer records:
  // enough for the count to be read).
  const Bytes negativeCount = {0, 0, 0, 2, 0xFF, 0xFF, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::uint16_t channels;
    Bytes layers;
    int leftOut;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"two channels of its own", 6, {}, 2, {"Spot 1", "Alpha 1"}},
      {"transparency and two", 7, negativeCount, 2, {"Spot 1", "Alpha 1"}},
      {"transparency alone", 5, negativeCount, 0, {}},
      {"inks alone", 4, {}, 0, {}},
      {"more channels than names", 8, {}, 4, {"Spot 1", "Alpha 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsdContents psd;
    psd.width = 3;
    psd.height = 2;
    psd.channels = c.channels;
    psd.resources = resources;
    psd.layers = c.layers;
    MemorySource source(psdFile(psd));
    std::unique_ptr<bands::CmykBandSource> bands;
    CmykRefusal refusal;
    ASSERT_TRUE(openPsdBands(source, nullptr, &bands, &refusal).ok());
    const bands::ImageFacts facts = bands->facts();
    ASSERT_TRUE(facts.resolution.has_value());
    EXPECT_EQ((bands::Resolution{300, 1, 301, 2, bands::Resolution::Unit::kInch}),
              *facts.resolution);
    EXPECT_EQ(c.leftOut, facts.leftOutCount);
    EXPECT_EQ(c.names, facts.leftOutNames);
  }
}

}  // namespace
}  // namespace sources
