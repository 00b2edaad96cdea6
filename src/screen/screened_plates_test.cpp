/*
 * Checks the screened plate writer end to end on small synthetic scans written to a scratch
 * folder. A source of repeatable patches feeds the writer through the fixture's run(), which
 * returns the finished files as bytes. Those bytes are compared between band heights and thread
 * counts, then decoded strip by strip and held against rows screened again one at a time, with the
 * yellow built from four separate plates. The recomputation works only while its screens,
 * threshold and resolutions agree with what run() passes. A second test breaks the source midway
 * and looks at what is left in the folder.
 */
#include "screen/screened_plates.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "codecs/ccitt.h"
#include "plates/redistribute.h"
#include "screen/device_grid.h"
#include "testing/band_sources.h"
#include "testing/memory_io.h"
#include "testing/scratch_fixture.h"
#include "testing/test_support.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/directory.h"

namespace screen {
namespace {

using testsupport::Bytes;

// Four planes of patches of random tones, a quarter of them paper so that
// every yellow plate gets yellow.
std::array<Bytes, 4> patchPlanes(std::int64_t w, std::int64_t h) {
  // The fixed seed gives the same planes on each call, so separate sources can be compared with
  // one another and with planes read later.
  std::mt19937 rng(5);
  std::array<Bytes, 4> planes;
  for (Bytes& p : planes) {
    p.resize(static_cast<std::size_t>(w * h));
    std::array<std::uint8_t, 16> tones{};
    for (std::uint8_t& t : tones) t = rng() % 4 == 0 ? 255 : static_cast<std::uint8_t>(rng());
    // Patches are 8 by 8 pixels and the 4 by 4 set of tones repeats every 32: pixel x=9, y=17
    // takes tone 2 * 4 + 1 = 9.
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x)
        p[static_cast<std::size_t>(y * w + x)] =
            tones[static_cast<std::size_t>((y / 8) % 4 * 4 + (x / 8) % 4)];
  }
  return planes;
}

// The patches handed out a band at a time; fails at band `failAt`.
class PatchSource final : public testsupport::PlanesBandSource {
 public:
  PatchSource(std::int64_t w, std::int64_t h, std::int64_t bandRows, int failAt = -1)
      : PlanesBandSource(patchPlanes(w, h), w, h, bandRows, failAt) {}
};

// A screened plate decoded by the project's Group 4 decoder: packed rows.
struct Decoded {
  std::int64_t width = 0, height = 0;
  Bytes rows;
};

Decoded decodePlate(const Bytes& file) {
  namespace tag = tiff::tag;
  const std::uint16_t consulted[] = {tag::kImageWidth, tag::kImageLength, tag::kStripOffsets,
                                     tag::kRowsPerStrip, tag::kStripByteCounts};
  testsupport::MemorySource source(file);
  tiffin::Directory d;
  EXPECT_TRUE(tiffin::readDirectory(source, consulted, nullptr, &d, true).ok());
  Decoded out{d.field(tag::kImageWidth).first(), d.field(tag::kImageLength).first(), {}};
  const std::int64_t stride = (out.width + 7) / 8;
  const std::int64_t perStrip = d.field(tag::kRowsPerStrip).first();
  out.rows.resize(static_cast<std::size_t>(stride * out.height));
  for (std::uint32_t s = 0; s < d.field(tag::kStripOffsets).size(); ++s) {
    // Strip offsets count from the start of the file, and `file` holds all of it, so they index it
    // directly.
    const auto at = static_cast<std::ptrdiff_t>(d.field(tag::kStripOffsets).at(s));
    const Bytes strip(
        file.begin() + at,
        file.begin() + at + static_cast<std::ptrdiff_t>(d.field(tag::kStripByteCounts).at(s)));
    // The last strip may be short: with 256 rows a strip, 567 rows leave 567 - 2 * 256 = 55 for
    // strip 2.
    const std::int64_t rows = std::min(perStrip, out.height - s * perStrip);
    std::int64_t got = 0;
    // Group 4 starts each strip from an imaginary white row, so a strip decodes on its own,
    // straight into its place in `rows`.
    const Error err = codecs::decodeCcitt(
        strip, codecs::CcittMode::kGroup4, false, out.width, rows,
        std::span(out.rows).subspan(static_cast<std::size_t>(s * perStrip * stride),
                                    static_cast<std::size_t>(rows * stride)),
        &got);
    EXPECT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(rows, got);
  }
  return out;
}

class ScreenedPlatesTest : public testsupport::ScratchFolderTest {
 protected:
  ScreenedPlatesTest() : ScratchFolderTest("растр ") {}

  std::array<Bytes, 4> run(PatchSource& source, unsigned threads, Error* readError) {
    ScreenSettings s;
    s.ruling = 150;
    s.deviceResolution = 1000;  // 3.33 device pixels a scan pixel
    testing::internal::CaptureStderr();
    const Error err = writeScreenedPlates(source, path("scan.tif"), 255, s, {300, 300}, threads,
                                          nullptr, readError);
    testing::internal::GetCapturedStderr();
    // A failed read is reported through readError alone, so the returned error must be empty even
    // then; the files are loaded only if reading succeeded.
    EXPECT_TRUE(err.ok()) << err.message();
    std::array<Bytes, 4> files;
    if (!readError->ok()) return files;
    for (std::size_t p = 0; p < 4; ++p)
      files[p] = testsupport::readFile(
          testsupport::toPath(path(std::string("scan_screen_") + kScreenedLetters[p] + ".tif")));
    return files;
  }
};

// The plates are the screened planes however the scan comes in bands and
// however many threads screen it: C, M and K each at its angle, Y the
// union of the four yellow plates each screened at its own, which never
// share a device pixel.
TEST_F(ScreenedPlatesTest, PlatesAreTheScreenedPlanesWhateverTheBandsAndThreads) {
  const std::int64_t w = 61, h = 170;  // 203 x 567 device pixels: three strips
  std::array<Bytes, 4> first;
  for (const auto& [bandRows, threads] :
       {std::pair<std::int64_t, unsigned>{1, 1}, {7, 3}, {170, 8}}) {
    PatchSource source(w, h, bandRows);
    Error readError;
    const std::array<Bytes, 4> files = run(source, threads, &readError);
    ASSERT_TRUE(readError.ok());
    // The first combination becomes the reference that later ones must match byte for byte.
    if (first[0].empty()) {
      first = files;
    } else {
      for (std::size_t p = 0; p < 4; ++p)
        EXPECT_EQ(first[p], files[p]) << bandRows << " rows, plate " << p;
    }
  }

  // Only this source's planes are used from here on, so its band height has no effect.
  PatchSource source(w, h, 7);
  const DeviceGrid grid = deviceGrid(w, h, 300, 300, 1000);
  ASSERT_EQ(203, grid.width);
  ASSERT_EQ(567, grid.height);
  const ThresholdCell cell(DotShape::kEuclidean);
  // run() sets just the ruling and the device resolution, so these angles and the dot shape must
  // equal the defaults of ScreenSettings.
  const Screen c(150, 1000, 15, cell), m(150, 1000, 75, cell), y(150, 1000, 0, cell),
      k(150, 1000, 45, cell);
  const std::array<const Screen*, 4> inkScreens = {&c, &m, &y, &k};
  // The order must follow the YellowPlates members filled below, since index q picks both the
  // plane and its screen.
  const std::array<const Screen*, 4> yellowScreens = {&y, &c, &m, &k};  // Y, Y-angle-C, -M, -K
  const std::size_t stride = static_cast<std::size_t>((grid.width + 7) / 8);
  std::array<Decoded, 4> decoded;
  for (std::size_t p = 0; p < 4; ++p) {
    decoded[p] = decodePlate(first[p]);
    ASSERT_EQ(grid.width, decoded[p].width);
    ASSERT_EQ(grid.height, decoded[p].height);
  }
  std::array<Bytes, 4> yellows;
  for (Bytes& b : yellows) b.resize(static_cast<std::size_t>(w));
  Bytes row(stride), union_(stride);
  for (std::int64_t dy = 0; dy < grid.height; ++dy) {
    const std::size_t at = static_cast<std::size_t>(grid.scanRow(dy) * w);
    const auto plane = [&](std::size_t i) {
      return std::span<const std::uint8_t>(source.planes[i])
          .subspan(at, static_cast<std::size_t>(w));
    };
    // Index 2 is left out: the Y plate is a union and is checked separately below.
    for (const std::size_t p : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      const Screen* one[] = {inkScreens[p]};
      screenRow(plane(p), {}, grid.columns, one, dy, row);
      // Whole bytes are compared: 203 pixels take 26 bytes, so the 5 padding bits at the end must
      // agree too.
      ASSERT_EQ(row,
                Bytes(decoded[p].rows.begin() + static_cast<std::ptrdiff_t>(dy * stride),
                      decoded[p].rows.begin() + static_cast<std::ptrdiff_t>((dy + 1) * stride)))
          << "plate " << p << " row " << dy;
    }
    // The threshold 255 has to be the one run() passes, or the yellow would be split differently
    // from the plate's.
    redistributeYellow(
        plane(0).data(), plane(1).data(), plane(2).data(), plane(3).data(),
        static_cast<std::size_t>(w), 255,
        YellowPlates{yellows[0].data(), yellows[1].data(), yellows[2].data(), yellows[3].data()});
    std::fill(union_.begin(), union_.end(), 0);
    for (std::size_t q = 0; q < 4; ++q) {
      const Screen* one[] = {yellowScreens[q]};
      screenRow(yellows[q], {}, grid.columns, one, dy, row);
      for (std::size_t i = 0; i < stride; ++i) {
        // Overlap is tested before merging, because the OR would hide it: 0x0C and 0x30 merge to
        // 0x3C, while 0x0C and 0x14 share 0x04 and fail.
        ASSERT_EQ(0, union_[i] & row[i]) << "yellow plates " << q << " overlap in row " << dy;
        union_[i] |= row[i];
      }
    }
    ASSERT_EQ(union_,
              Bytes(decoded[2].rows.begin() + static_cast<std::ptrdiff_t>(dy * stride),
                    decoded[2].rows.begin() + static_cast<std::ptrdiff_t>((dy + 1) * stride)))
        << "yellow row " << dy;
  }
}

TEST_F(ScreenedPlatesTest, AFailedBandLeavesTheEarlierPlates) {
  testsupport::writeText(testsupport::toPath(path("scan_screen_Y.tif")), "earlier");
  // 170 rows in bands of 7 make 25 bands, so band 12 fails about halfway, well after the first
  // band has been read.
  PatchSource source(61, 170, 7, 12);
  Error readError;
  run(source, 2, &readError);
  EXPECT_EQ("lzw: invalid code", readError.message());
  // The planted file must be the only name left, which rules out both new plates and leftover
  // temporary files.
  EXPECT_EQ(std::vector<std::string>{"scan_screen_Y.tif"}, names());
  EXPECT_EQ("earlier", testsupport::readText(testsupport::toPath(path("scan_screen_Y.tif"))));
}

}  // namespace
}  // namespace screen
