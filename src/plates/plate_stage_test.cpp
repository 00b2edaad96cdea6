#include "plates/plate_stage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "naming/naming.h"
#include "platform/platform.h"
#include "plates/plate_test_support.h"
#include "tiffout/tiff_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace plate_test;

// Channel files are 8-bit gray TIFF files, which the plate writer makes too.
void writeGray(const std::string& path, std::int64_t w, std::int64_t h, const Bytes& pixels) {
  std::unique_ptr<platform::WritableFile> file;
  ASSERT_TRUE(platform::createOrTruncate(path, &file).ok()) << path;
  ASSERT_TRUE(writeGrayscaleTiff(*file, GrayView{w, h, pixels.data()}).ok()) << path;
  file->close();
}

// A 3x2 image: yellow under no black, under black but no cyan, under black
// and cyan but no magenta, under all three, no yellow, white paper.
const Bytes kC = {0, 255, 0, 0, 0, 255};
const Bytes kM = {0, 0, 255, 0, 0, 255};
const Bytes kY = {100, 101, 102, 103, 255, 255};
const Bytes kK = {255, 0, 0, 0, 0, 255};
const Bytes kWant[7] = {
    kC, kM, {255, 255, 255, 103, 255, 255}, kK,
    {255, 101, 255, 255, 255, 255},  // Y-angle-C
    {255, 255, 102, 255, 255, 255},  // Y-angle-M
    {100, 255, 255, 255, 255, 255},  // Y-angle-K
};

std::array<std::string, 4> writeChannels(const std::string& input) {
  std::array<std::string, 4> files = {addSuffix(input, "_C"), addSuffix(input, "_M"),
                                      addSuffix(input, "_Y"), addSuffix(input, "_K")};
  const Bytes* pixels[4] = {&kC, &kM, &kY, &kK};
  for (int i = 0; i < 4; ++i) writeGray(files[static_cast<std::size_t>(i)], 3, 2, *pixels[i]);
  return files;
}

StageRun runStage(const std::array<std::string, 4>& files, const std::string& input, std::uint8_t t) {
  testing::internal::CaptureStderr();
  StageRun r;
  r.err = processAndWritePlates(files, input, t);
  r.log = logMessages(testing::internal::GetCapturedStderr());
  return r;
}

std::vector<std::string> plateNames(const std::string& input) {
  std::vector<std::string> names;
  for (const char* label : kPlateLabels) names.push_back(baseName(input) + "_separation_" + label + ".tif");
  return names;
}

TEST(PlateStageTest, ReadsChannelsAndWritesPlatesInOrder) {
  const fs::path dir = freshDir("plate_stage_test_order");
  fs::create_directories(dir / "r1.2");
  // A plain name, no extension, a dot in the directory.
  for (const fs::path& input : {dir / "scan.tif", dir / "scan", dir / "r1.2" / "page"}) {
    const std::array<std::string, 4> files = writeChannels(input.string());
    const StageRun run = runStage(files, input.string(), 204);
    ASSERT_TRUE(run.err.ok()) << input << ": " << run.err.message();
    const std::vector<std::string> names = plateNames(input.string());
    std::vector<std::string> want = {"Этап 2: Чтение каналов...",
                                     "Этап 3: Перераспределение желтого канала...",
                                     "Этап 4: Запись 7 финальных файлов-пластин..."};
    for (const std::string& name : names) {
      EXPECT_EQ(".tif", name.substr(name.size() - 4));
      want.push_back(" -> Файл-пластина сохранен: " + name);
    }
    EXPECT_EQ(want, run.log) << input;
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(plateFile(3, 2, kWant[i]), readFile(names[i])) << names[i];
    // The stage leaves the channel files to the driver.
    for (const std::string& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  }
}

TEST(PlateStageTest, ThirdPlateBlockedByADirectory) {
  const fs::path dir = freshDir("plate_stage_test_blocked");
  const std::string input = (dir / "scan.tif").string();
  const std::array<std::string, 4> files = writeChannels(input);
  const std::vector<std::string> names = plateNames(input);
  fs::create_directory(names[2]);
  const StageRun run = runStage(files, input, 204);
  ASSERT_FALSE(run.err.ok());
  const std::string prefix = "не удалось создать финальный файл " + names[2] + ": open " + names[2] + ": ";
  EXPECT_EQ(prefix, run.err.message().substr(0, prefix.size())) << run.err.message();
  EXPECT_EQ(plateFile(3, 2, kWant[0]), readFile(names[0]));
  EXPECT_EQ(plateFile(3, 2, kWant[1]), readFile(names[1]));
  for (std::size_t i = 3; i < 7; ++i) EXPECT_FALSE(fs::exists(names[i])) << names[i];
  ASSERT_EQ(5u, run.log.size());
  EXPECT_EQ(" -> Файл-пластина сохранен: " + names[1], run.log.back());
  for (const std::string& f : files) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(PlateStageTest, ChannelFileOfAnotherSizeIsRefusedBeforeAnyPlate) {
  const fs::path dir = freshDir("plate_stage_test_mismatch");
  const std::string input = (dir / "scan.tif").string();
  const std::array<std::string, 4> files = writeChannels(input);
  writeGray(files[2], 2, 2, Bytes(4, 0));  // a smaller yellow raster
  const StageRun run = runStage(files, input, 204);
  EXPECT_EQ("размер канала Y (2x2) не совпадает с размером канала C (3x2)", run.err.message());
  for (const std::string& name : plateNames(input)) EXPECT_FALSE(fs::exists(name)) << name;
}

}  // namespace
