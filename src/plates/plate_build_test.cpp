/*
 * Runs the yellow redistribution and plate writing on small rasters built in memory, then compares
 * the seven files byte for byte, the captured log line for line and the error texts. A test takes
 * a fresh folder, builds its four rasters and goes through runStage, since the stage changes the Y
 * raster in place and a used set cannot serve as input again. The failure cases also pin down how
 * far a run got: size errors leave the folder empty, while a failing plate leaves those written
 * before it.
 */
#include "plates/plate_build.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plates/plate_stage.h"
#include "plates/redistribute.h"
#include "plates/plate_test_support.h"
#include "tiffout/tiff_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace plate_test;

// Width and height are stored as given and not checked against the pixel count, so callers pass w
// * h bytes. Empty pixels are allowed: the empty-image test relies on an allocation of 0 bytes
// succeeding.
GrayRaster makeRaster(std::int64_t w, std::int64_t h, const Bytes& pixels) {
  GrayRaster r;
  r.width = w;
  r.height = h;
  EXPECT_TRUE(r.pixels.allocate(pixels.size()));
  std::copy(pixels.begin(), pixels.end(), r.pixels.mutableData());
  return r;
}

// Four channels of a 3x2 image whose six pixels cover the rules: yellow
// under no black, under black but no cyan, under black and cyan but no
// magenta, under all three, no yellow, and an uninked pixel.
struct Sample {
  // Read the four arrays by column, with 0 as full ink and 255 as none. Pixel 0 has K = 255, so
  // its yellow 100 goes to Y-angle-K; pixel 1 has C = 255, so 101 goes to Y-angle-C; pixel 2 has M
  // = 255, so 102 goes to Y-angle-M; pixel 3 has all three inks and keeps 103 in Y. The four
  // yellows differ so that a value landing on the wrong plate or pixel shows up.
  Bytes c = {0, 255, 0, 0, 0, 255};
  Bytes m = {0, 0, 255, 0, 0, 255};
  Bytes y = {100, 101, 102, 103, 255, 255};
  Bytes k = {255, 0, 0, 0, 0, 255};
  // Copies the pixels into new rasters, so the arrays above stay unchanged and can serve as the
  // expected plates after a run.
  std::array<GrayRaster, 4> rasters() const {
    return {makeRaster(3, 2, c), makeRaster(3, 2, m), makeRaster(3, 2, y), makeRaster(3, 2, k)};
  }
};

// The log is read from stderr, so the capture must start before the stage and end after it.
// `channels` is the caller's own set: after a successful run its Y raster holds the redistributed
// yellow.
StageRun runStage(std::array<GrayRaster, 4>& channels, const std::string& input, std::uint8_t threshold) {
  testing::internal::CaptureStderr();
  StageRun r;
  r.err = redistributeAndWritePlates(channels, input, threshold);
  r.log = logMessages(testing::internal::GetCapturedStderr());
  return r;
}

// Joins the names by hand instead of calling the naming code, so the tests check that code too.
// `base` is the input path already without its extension, and the order is that of kPlateLabels,
// which the indexes in the tests rely on.
std::vector<std::string> plateNames(const std::string& base) {
  std::vector<std::string> names;
  for (const char* label : kPlateLabels) names.push_back(base + "_separation_" + label + ".tif");
  return names;
}

TEST(PlateBuildTest, WritesSevenPlatesInOrderWithMovedYellow) {
  const fs::path dir = freshDir("plate_build_test_order");
  const Sample s;
  auto channels = s.rasters();
  const std::string input = (dir / "scan.tif").string();
  const StageRun run = runStage(channels, input, 204);
  ASSERT_TRUE(run.err.ok()) << run.err.message();

  const std::vector<std::string> names = plateNames((dir / "scan").string());
  std::vector<std::string> wantLog = {"Этап 3: Перераспределение желтого канала...",
                                      "Этап 4: Запись 7 финальных файлов-пластин..."};
  for (const std::string& name : names) wantLog.push_back(" -> Файл-пластина сохранен: " + name);
  EXPECT_EQ(wantLog, run.log);

  const Bytes white(6, 255);
  // In plate order C, M, Y, K, then the three angled yellows. Each yellow value of the sample
  // appears on exactly one of the four yellow plates, with 255 in its place on the others.
  const Bytes want[7] = {
      s.c, s.m,
      {255, 255, 255, 103, 255, 255},  // Y: only under all three inks
      s.k,
      {255, 101, 255, 255, 255, 255},  // Y-angle-C
      {255, 255, 102, 255, 255, 255},  // Y-angle-M
      {100, 255, 255, 255, 255, 255},  // Y-angle-K
  };
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(plateFile(3, 2, want[i]), readFile(names[i])) << names[i];
  }
  // Counting the folder's entries shows that nothing was left beside the seven plates.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(7u, files);
}

TEST(PlateBuildTest, PlateNamesComeFromTheInputBase) {
  const fs::path dir = freshDir("plate_build_test_names");
  fs::create_directories(dir / "r1.2");
  struct Case {
    std::string input, base;
  };
  // Only a dot in the file name itself starts an extension: the one in the folder r1.2 must not
  // cut the path, and a.b.tif loses just .tif.
  const Case cases[] = {
      {(dir / "scan").string(), (dir / "scan").string()},              // no extension
      {(dir / "r1.2" / "scan").string(), (dir / "r1.2" / "scan").string()},  // dotted directory
      {(dir / "page.tiff").string(), (dir / "page").string()},         // always .tif
      {(dir / "a.b.tif").string(), (dir / "a.b").string()},            // last dot only
  };
  for (const Case& c : cases) {
    auto channels = Sample().rasters();
    const StageRun run = runStage(channels, c.input, 255);
    ASSERT_TRUE(run.err.ok()) << c.input << ": " << run.err.message();
    // Two stage lines and seven saved lines, so plate i is logged at index 2 + i.
    ASSERT_EQ(9u, run.log.size()) << c.input;
    const std::vector<std::string> names = plateNames(c.base);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(" -> Файл-пластина сохранен: " + names[i], run.log[2 + i]) << c.input;
      EXPECT_TRUE(fs::is_regular_file(names[i])) << names[i];
    }
  }
  EXPECT_FALSE(fs::exists(dir / "r1"));
}

TEST(PlateBuildTest, ExistingPlateFileIsOverwritten) {
  const fs::path dir = freshDir("plate_build_test_overwrite");
  // The old file is far longer than a plate of six pixels, so the comparison would fail if its
  // tail survived the new write.
  const std::string cName = (dir / "scan_separation_C.tif").string();
  { std::ofstream(cName, std::ios::binary) << std::string(5000, 'x'); }
  auto channels = Sample().rasters();
  ASSERT_TRUE(runStage(channels, (dir / "scan.tif").string(), 204).err.ok());
  EXPECT_EQ(plateFile(3, 2, Sample().c), readFile(cName));
}

TEST(PlateBuildTest, PlateThatCannotBeCreatedStopsTheRun) {
  const fs::path dir = freshDir("plate_build_test_blocked");
  const std::vector<std::string> names = plateNames((dir / "scan").string());
  fs::create_directory(names[2]);  // a directory where the Y plate belongs
  const Sample s;
  auto channels = s.rasters();
  const StageRun run = runStage(channels, (dir / "scan.tif").string(), 204);
  ASSERT_FALSE(run.err.ok());
  const std::string prefix = "не удалось создать финальный файл " + names[2] + ": open " + names[2] + ": ";
  // Only the start of the message is compared, because the reason after it comes from the system
  // and differs between platforms.
  EXPECT_EQ(prefix, run.err.message().substr(0, prefix.size())) << run.err.message();
  ASSERT_NE(nullptr, run.err.cause());
  // The wrapped message ends with its cause, which starts at "open"; stepping back from the end of
  // the prefix by the length of that part finds where the cause begins.
  EXPECT_EQ(run.err.message().substr(prefix.size() - ("open " + names[2] + ": ").size()),
            run.err.cause()->message());

  // C and M come before the blocked Y plate and stay on disk complete; the four after it are never
  // started. The log therefore holds two stage lines and two saved lines.
  EXPECT_EQ(plateFile(3, 2, s.c), readFile(names[0]));
  EXPECT_EQ(plateFile(3, 2, s.m), readFile(names[1]));
  for (std::size_t i = 3; i < 7; ++i) EXPECT_FALSE(fs::exists(names[i])) << names[i];
  ASSERT_EQ(4u, run.log.size());
  EXPECT_EQ(" -> Файл-пластина сохранен: " + names[0], run.log[2]);
  EXPECT_EQ(" -> Файл-пластина сохранен: " + names[1], run.log[3]);
}

TEST(PlateBuildTest, FailedWriteNamesTheLabel) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  const fs::path dir = freshDir("plate_build_test_full");
  const std::vector<std::string> names = plateNames((dir / "scan").string());
  // Opening the M plate opens the device, and every write to it fails.
  fs::create_symlink("/dev/full", names[1]);
  auto channels = Sample().rasters();
  // Creating the M plate succeeds through the link and only writing fails, which yields the
  // encoding message with the label instead of the creation message with the file name.
  const StageRun run = runStage(channels, (dir / "scan.tif").string(), 204);
  ASSERT_FALSE(run.err.ok());
  const std::string writeError = "write " + names[1] + ": No space left on device";
  EXPECT_EQ("не удалось закодировать финальный канал M: " + writeError, run.err.message());
  ASSERT_NE(nullptr, run.err.cause());
  EXPECT_EQ(writeError, run.err.cause()->message());
  EXPECT_TRUE(fs::is_regular_file(names[0]));
  for (std::size_t i = 2; i < 7; ++i) EXPECT_FALSE(fs::exists(names[i])) << names[i];
  // Two stage lines and the saved line of C: a plate is logged only after its write succeeded.
  EXPECT_EQ(3u, run.log.size());
#endif
}

TEST(PlateBuildTest, RefusesRastersTooLargeForThePlateFormat) {
  struct Case {
    std::int64_t w, h;
    const char* message;
  };
  const Case cases[] = {
      {65536, 1, "размер изображения 65536x1 превышает предел формата пластин 65535x65535"},
      {1, 65536, "размер изображения 1x65536 превышает предел формата пластин 65535x65535"},
  };
  for (const Case& c : cases) {
    const fs::path dir = freshDir("plate_build_test_large");
    // With the other side at 1, a raster one past the limit takes just 65536 bytes.
    const Bytes pixels(static_cast<std::size_t>(c.w * c.h), 255);
    std::array<GrayRaster, 4> channels = {makeRaster(c.w, c.h, pixels), makeRaster(c.w, c.h, pixels),
                                          makeRaster(c.w, c.h, pixels), makeRaster(c.w, c.h, pixels)};
    const StageRun run = runStage(channels, (dir / "big.tif").string(), 204);
    EXPECT_EQ(c.message, run.err.message());
    // The size check comes before the first stage line, so a refused run logs nothing and creates
    // no file.
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(fs::is_empty(dir));
  }
  // The largest width the format holds still goes through.
  const fs::path dir = freshDir("plate_build_test_widest");
  const Bytes pixels(65535, 7);
  std::array<GrayRaster, 4> channels = {makeRaster(65535, 1, pixels), makeRaster(65535, 1, pixels),
                                        makeRaster(65535, 1, pixels), makeRaster(65535, 1, pixels)};
  const StageRun run = runStage(channels, (dir / "wide.tif").string(), 204);
  ASSERT_TRUE(run.err.ok()) << run.err.message();
  // K passes through the stage unchanged, so its plate must hold exactly the input pixels.
  EXPECT_EQ(plateFile(65535, 1, pixels), readFile(dir / "wide_separation_K.tif"));
}

TEST(PlateBuildTest, RefusesChannelsOfAnotherSize) {
  struct Case {
    std::size_t channel;
    std::int64_t w, h;
    const char* message;
  };
  const Case cases[] = {
      {1, 2, 2, "размер канала M (2x2) не совпадает с размером канала C (3x2)"},
      {2, 3, 1, "размер канала Y (3x1) не совпадает с размером канала C (3x2)"},
      {3, 2, 3, "размер канала K (2x3) не совпадает с размером канала C (3x2)"},
      {3, 0, 0, "размер канала K (0x0) не совпадает с размером канала C (3x2)"},
  };
  for (const Case& c : cases) {
    const fs::path dir = freshDir("plate_build_test_mismatch");
    auto channels = Sample().rasters();
    channels[c.channel] = makeRaster(c.w, c.h, Bytes(static_cast<std::size_t>(c.w * c.h), 0));
    // Taken after the channel is swapped, so in the Y case it holds the replacement's pixels.
    // Finding them unchanged afterwards shows that the refusal came before the redistribution.
    const Bytes yBefore(channels[2].pixels.data(), channels[2].pixels.data() + channels[2].pixels.size());
    const StageRun run = runStage(channels, (dir / "scan.tif").string(), 204);
    EXPECT_EQ(c.message, run.err.message());
    EXPECT_TRUE(fs::is_empty(dir)) << c.message;
    EXPECT_EQ(yBefore, Bytes(channels[2].pixels.data(), channels[2].pixels.data() + channels[2].pixels.size()));
  }
}

// A width of 0 with a height of 4 gives no pixels but is not an error: the sizes agree, the yellow
// step handles 0 pixels, and seven files stating 0 x 4 are still written.
TEST(PlateBuildTest, EmptyImageGivesSevenEmptyPlates) {
  const fs::path dir = freshDir("plate_build_test_empty");
  std::array<GrayRaster, 4> channels = {makeRaster(0, 4, {}), makeRaster(0, 4, {}),
                                        makeRaster(0, 4, {}), makeRaster(0, 4, {})};
  const StageRun run = runStage(channels, (dir / "e.tif").string(), 204);
  ASSERT_TRUE(run.err.ok()) << run.err.message();
  for (const std::string& name : plateNames((dir / "e").string())) {
    EXPECT_EQ(plateFile(0, 4, {}), readFile(name)) << name;
  }
}

}  // namespace
