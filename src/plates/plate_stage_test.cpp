#include "plates/plate_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "base/inks.h"
#include "naming/naming.h"
#include "testing/plate_layout.h"
#include "testing/scratch_fixture.h"
#include "testing/test_support.h"
#include "testing/tiff_builder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::fromPath;
using testsupport::plateLayout;
using testsupport::toPath;

// An 8x8 image (large enough that a small file-size limit stops a plate
// half-way): its first six pixels are yellow under no black, under black but
// no cyan, under black and cyan but no magenta, under all three, no yellow,
// white paper; the rest is white paper.
constexpr std::uint32_t kSide = 8;
Bytes image(std::initializer_list<std::uint8_t> head) {
  Bytes b(kSide * kSide, 255);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}
const Bytes kC = image({0, 255, 0, 0, 0, 255});
const Bytes kM = image({0, 0, 255, 0, 0, 255});
const Bytes kY = image({100, 101, 102, 103, 255, 255});
const Bytes kK = image({255, 0, 0, 0, 0, 255});
const Bytes kWant[7] = {
    kC,
    kM,
    image({255, 255, 255, 103, 255, 255}),
    kK,
    image({255, 101, 255, 255, 255, 255}),  // Y-angle-C
    image({255, 255, 102, 255, 255, 255}),  // Y-angle-M
    image({100, 255, 255, 255, 255, 255}),  // Y-angle-K
};

// Channel files are 8-bit gray TIFF files, which plate files are too.
std::array<std::string, 4> writeChannels(const std::string& input) {
  const std::array<std::string, 4> files = allChannelFiles(input);
  const Bytes* pixels[4] = {&kC, &kM, &kY, &kK};
  for (std::size_t i = 0; i < 4; ++i)
    testsupport::writeFile(toPath(files[i]), plateLayout(kSide, kSide, *pixels[i]));
  return files;
}

std::vector<std::string> plateNames(const std::string& input) {
  std::vector<std::string> names;
  for (const char* label : kPlateLabels) names.push_back(plateFile(input, label));
  return names;
}

// A complete plate that an earlier run left under plate i's name.
Bytes earlierPlate(std::size_t i) {
  return plateLayout(2, 2, Bytes(4, static_cast<std::uint8_t>(10 + i)));
}

// What a stage returned and logged.
struct StageRun {
  std::string message;  // empty on success
  std::vector<std::string> log;
};

StageRun runStage(const std::array<std::string, 4>& files, const std::string& input,
                  std::uint8_t t) {
  testing::internal::CaptureStderr();
  const Error err = processAndWritePlates(files, input, t);
  return {err.message(), testsupport::logMessages(testing::internal::GetCapturedStderr())};
}

const std::vector<std::string> kStageLines = {"Этап 2: Чтение каналов...",
                                              "Этап 3: Перераспределение желтого канала...",
                                              "Этап 4: Запись 7 финальных файлов-пластин..."};
const std::string kFailed = "Ошибка при обработке и сохранении файлов: ";

std::string saved(const std::string& name) { return " -> Файл-пластина сохранен: " + name; }

class PlateStageTest : public testsupport::ScratchFolderTest {
 protected:
  PlateStageTest() : ScratchFolderTest("этап ") {}
};

TEST_F(PlateStageTest, ReadsChannelsAndWritesPlatesInOrder) {
  fs::create_directories(toPath(path("r1.2")));
  // A plain name, no extension, a dot in the directory.
  for (const std::string& input : {path("scan.tif"), path("scan"), path("r1.2/page")}) {
    const std::array<std::string, 4> files = writeChannels(input);
    const StageRun run = runStage(files, input, 204);
    ASSERT_EQ("", run.message) << input;
    const std::vector<std::string> plates = plateNames(input);
    std::vector<std::string> want = kStageLines;
    for (const std::string& name : plates) {
      EXPECT_EQ(".tif", name.substr(name.size() - 4));
      want.push_back(saved(name));
    }
    EXPECT_EQ(want, run.log) << input;
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(plateLayout(kSide, kSide, kWant[i]), testsupport::readFile(toPath(plates[i])))
          << plates[i];
    }
    // The stage leaves the channel files to the driver.
    for (const std::string& f : files) EXPECT_TRUE(fs::exists(toPath(f))) << f;
  }
}

TEST_F(PlateStageTest, AChannelFileThatCannotBeReadEndsTheStageWithItsLine) {
  struct Case {
    const char* what;
    Ink ink;
    std::function<void(const std::string&)> spoil;
    std::function<std::string(const std::string&)> line;
  };
  const auto quoted = [](const std::string& p) {
    std::string out = "\"";
    for (char ch : p)
      out += (ch == '\\' || ch == '"') ? std::string("\\") + ch : std::string(1, ch);
    return out + "\"";
  };
  const Case cases[] = {
      {"missing", Ink::kMagenta, [](const std::string& f) { fs::remove(toPath(f)); },
       [&](const std::string& f) {
         return "Не удалось открыть файл канала " + quoted(f) + ": open " + f + ": ";
       }},
      {"empty", Ink::kBlack, [](const std::string& f) { testsupport::writeText(toPath(f), ""); },
       [&](const std::string& f) {
         return "Не удалось декодировать файл канала " + quoted(f) + ": unexpected EOF";
       }},
      {"not gray", Ink::kYellow,
       [](const std::string& f) {
         testsupport::TiffBuilder b;
         b.tag(256, 1).tag(257, 1).tag(258, 3, {8, 8, 8}).tag(262, 2).strips({Bytes(3, 0)});
         testsupport::writeFile(toPath(f), b.build());
       },
       [&](const std::string& f) {
         return "Файл канала " + quoted(f) + " не является grayscale изображением.";
       }},
      // Only a gray raster's size is refused early: any other kind ends with
      // the not-gray line, however large.
      {"not gray and too wide for a plate", Ink::kCyan,
       [](const std::string& f) {
         testsupport::TiffBuilder b;
         b.tag(256, 70000)
             .tag(257, 1)
             .tag(258, 3, {8, 8, 8})
             .tag(262, 2)
             .strips({Bytes(210000, 0)});
         testsupport::writeFile(toPath(f), b.build());
       },
       [&](const std::string& f) {
         return "Файл канала " + quoted(f) + " не является grayscale изображением.";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = path("scan.tif");
    const std::array<std::string, 4> files = writeChannels(input);
    const std::string& file = files[static_cast<std::size_t>(c.ink)];
    c.spoil(file);
    const StageRun run = runStage(files, input, 204);
    const std::string line = c.line(file);
    // The line is whole: no stage prefix; the missing file ends with the
    // system's text.
    EXPECT_EQ(line, run.message.substr(0, line.size())) << run.message;
    if (c.ink != Ink::kMagenta) {
      EXPECT_EQ(line, run.message);
    }
    EXPECT_EQ(std::vector<std::string>{kStageLines[0]}, run.log);
    for (const std::string& name : plateNames(input))
      EXPECT_FALSE(fs::exists(toPath(name))) << name;
  }
}

TEST_F(PlateStageTest, SizesThatCannotMakePlatesAreRefusedBeforeAnyPlate) {
  struct Case {
    const char* what;
    Ink ink;
    Bytes file;
    std::string message;
  };
  testsupport::TiffBuilder wide;
  wide.tag(256, 70000).tag(257, 10).tag(258, 8).tag(262, 1).strips({Bytes(700000, 255)});
  // The size is refused before any pixel is read: this file has none.
  testsupport::TiffBuilder tall;
  tall.tag(256, 10).tag(257, 70000).tag(258, 8).tag(262, 1);
  tall.rawTag(273, tiff::type::kLong, 1, 0x7FFFFF00).rawTag(279, tiff::type::kLong, 1, 700000);
  const Case cases[] = {
      {"a smaller yellow raster", Ink::kYellow, plateLayout(2, 2, Bytes(4, 0)),
       "размер канала Y (2x2) не совпадает с размером канала C (8x8)"},
      {"a cyan raster too wide for a plate", Ink::kCyan, wide.build(),
       "размер изображения 70000x10 превышает предел формата пластин 65535x65535"},
      {"a cyan file too tall for a plate, without pixel data", Ink::kCyan, tall.build(),
       "размер изображения 10x70000 превышает предел формата пластин 65535x65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = path("scan.tif");
    const std::array<std::string, 4> files = writeChannels(input);
    testsupport::writeFile(toPath(files[static_cast<std::size_t>(c.ink)]), c.file);
    const StageRun run = runStage(files, input, 204);
    EXPECT_EQ(kFailed + c.message, run.message);
    EXPECT_EQ(std::vector<std::string>{kStageLines[0]}, run.log);
    for (const std::string& name : plateNames(input))
      EXPECT_FALSE(fs::exists(toPath(name))) << name;
  }
}

#ifndef _WIN32
// Runs the stage in a child process (a death test) whose files may grow to
// `limit` bytes at most, so that writing past it fails as on a full disk.
// The limit and the ignored SIGXFSZ stay in the child. Its log goes to a
// pipe, which no file-size limit touches, and its result comes back in the
// file `report`, written once the limit is lifted.
StageRun runStageWithFileLimit(const std::array<std::string, 4>& files, const std::string& input,
                               rlim_t limit, const fs::path& report) {
  EXPECT_EXIT(
      {
        int logPipe[2];
        if (::pipe(logPipe) != 0 || ::dup2(logPipe[1], 2) < 0) ::_exit(2);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {};
        ::getrlimit(RLIMIT_FSIZE, &lim);
        const rlim_t unlimited = lim.rlim_cur;
        lim.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        const Error err = processAndWritePlates(files, input, 204);
        lim.rlim_cur = unlimited;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::close(logPipe[1]);
        ::close(2);
        std::string log;
        char buf[4096];
        for (ssize_t n; (n = ::read(logPipe[0], buf, sizeof buf)) > 0;)
          log.append(buf, static_cast<std::size_t>(n));
        testsupport::writeText(report, err.message() + "\n" + log);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string text = testsupport::readText(report);
  fs::remove(report);
  const std::size_t end = text.find('\n');
  return {text.substr(0, end), testsupport::logMessages(text.substr(end + 1))};
}
#endif

TEST_F(PlateStageTest, AFailureMidSetLeavesEveryPlateNameWhole) {
  // Every plate name holds an earlier run's complete plate. After the failure
  // each holds a complete plate still: this run's up to the failing one, the
  // earlier run's from there on. No temporary file is left, and the log is
  // the plates saved before the failure.
  struct Case {
    const char* what;
    std::size_t failing;     // index of the plate that fails
    const char* failure;     // the message's part before the failing name
    const char* operation;   // the cause's operation word
    const char* systemText;  // POSIX; Windows words its own
    bool posixOnly;
  };
  const Case cases[] = {
      {"a directory under the Y plate's name", 2, "не удалось создать финальный файл NAME", "open",
       "Is a directory", false},
      {"a full disk while the C plate is written", 0, "не удалось закодировать финальный канал C",
       "write", "File too large", true},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    if (c.posixOnly) continue;
#endif
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string input = path("scan.tif");
    const std::array<std::string, 4> files = writeChannels(input);
    const std::vector<std::string> plates = plateNames(input);
    for (std::size_t i = 0; i < 7; ++i) testsupport::writeFile(toPath(plates[i]), earlierPlate(i));
    const std::string& failing = plates[c.failing];
    StageRun run;
    if (c.posixOnly) {
#ifndef _WIN32
      // Room for a little more than half a plate.
      run = runStageWithFileLimit(files, input, 100,
                                  dir_.parent_path() / (dir_.filename().u8string() + u8".report"));
#endif
    } else {
      fs::remove(toPath(failing));
      fs::create_directory(toPath(failing));
      run = runStage(files, input, 204);
    }

    std::string head = kFailed + c.failure + ": " + c.operation + " " + failing + ": ";
    if (const std::size_t name = head.find("NAME"); name != std::string::npos)
      head.replace(name, 4, failing);
#ifdef _WIN32
    EXPECT_EQ(head, run.message.substr(0, head.size())) << run.message;
#else
    EXPECT_EQ(head + c.systemText, run.message);
#endif
    std::vector<std::string> wantLog = kStageLines;
    for (std::size_t i = 0; i < c.failing; ++i) wantLog.push_back(saved(plates[i]));
    EXPECT_EQ(wantLog, run.log);

    for (std::size_t i = 0; i < 7; ++i) {
      if (i == c.failing && !c.posixOnly) continue;  // the directory
      const Bytes want = i < c.failing ? plateLayout(kSide, kSide, kWant[i]) : earlierPlate(i);
      EXPECT_EQ(want, testsupport::readFile(toPath(plates[i]))) << plates[i];
    }
    std::vector<std::string> want;
    for (const std::string& f : files) want.push_back(fromPath(toPath(f).filename()));
    for (const std::string& p : plates) want.push_back(fromPath(toPath(p).filename()));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, names());
  }
}

}  // namespace
