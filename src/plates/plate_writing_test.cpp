/*
 * Runs writePlatesOneByOne on images held in memory and checks what it leaves behind: the bytes of
 * the plate files, the names in the folder, the log lines and the error text. The rasters travel
 * as a Channels value. writeAll lends their views to the writer while stderr is captured and
 * returns the error and the log together, and the files are then read back and compared with
 * plateLayout of the expected pixels. Those pixels are either spelled out by hand or come from
 * platesOf, which works on the whole image at once and so shares no chunk handling with the
 * writer.
 */
#include "plates/plate_writing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/inks.h"
#include "testing/plate_layout.h"
#include "testing/plate_sets.h"
#include "testing/scratch_fixture.h"
#include "testing/test_support.h"
#include "tiffout/tiff_writer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::fromPath;
using testsupport::plateLayout;
using testsupport::plateNames;
using testsupport::toPath;

// Four channels of one image, as owned bytes and as the views the writer
// takes.
struct Channels {
  std::int64_t width = 0, height = 0;
  std::array<Bytes, 4> pixels;  // C, M, Y, K
  // The views borrow the bytes of `pixels`: they hold only while this object lives and its vectors
  // are not resized.
  std::array<GrayView, 4> views() const {
    std::array<GrayView, 4> v;
    for (std::size_t i = 0; i < 4; ++i) v[i] = GrayView{width, height, pixels[i].data()};
    return v;
  }
};

// A 3x2 image whose six pixels cover the rules: yellow under no black, under
// black but no cyan, under black and cyan but no magenta, under all three,
// no yellow, white paper.
Channels sample() {
  // The inks are only 0 or 255, so each threshold from 1 to 255 moves the yellow the same way. The
  // yellow values 100 to 103 all differ, so a pixel that lands on the wrong plate or in the wrong
  // place shows.
  return {3,
          2,
          {Bytes{0, 255, 0, 0, 0, 255}, Bytes{0, 0, 255, 0, 0, 255},
           Bytes{100, 101, 102, 103, 255, 255}, Bytes{255, 0, 0, 0, 0, 255}}};
}

// The seven plates of `ch`, by the rule written the plain way.
std::array<Bytes, 7> platesOf(const Channels& ch, std::uint8_t t) {
  const auto& [c, m, y, k] = ch.pixels;
  const std::size_t n = y.size();
  // Indexed in plate order: C, M, Y, K, then Y-angle-C, Y-angle-M and Y-angle-K. Y starts as a
  // copy of its channel and the angle plates start white, so a pixel without yellow is already
  // right.
  std::array<Bytes, 7> p = {c, m, y, k, Bytes(n, 255), Bytes(n, 255), Bytes(n, 255)};
  for (std::size_t i = 0; i < n; ++i) {
    if (y[i] == 255) continue;
    // The order of the tests is the rule: K wins over C, and C over M. A value equal to the
    // threshold counts as no ink: with t = 204, k = 204 sends the yellow to plate 6, while k = 203
    // leaves the choice to c.
    const std::size_t to = k[i] >= t ? 6 : c[i] >= t ? 4 : m[i] >= t ? 5 : 2;
    // White goes in first because `to` may be 2 itself: the next line then puts the yellow back.
    // The other way round, yellow that stays on Y would be erased.
    p[2][i] = 255;
    p[to][i] = y[i];
  }
  return p;
}

struct Written {
  Error err;
  std::vector<std::string> log;
};

Written writeAll(const Channels& ch, const std::string& input, std::uint8_t t) {
  // The log is read from stderr. Nothing may return between this call and GetCapturedStderr, or
  // the capture would stay open into the next one.
  testing::internal::CaptureStderr();
  Written w;
  w.err = writePlatesOneByOne(ch.views(), input, t);
  w.log = testsupport::logMessages(testing::internal::GetCapturedStderr());
  return w;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    out.push_back(fromPath(e.path().filename()));
  // A directory iterator gives its entries in no set order, so they are sorted before two lists
  // are compared.
  std::sort(out.begin(), out.end());
  return out;
}

std::string saved(const std::string& name) { return " -> Файл-пластина сохранен: " + name; }

class PlateWritingTest : public testsupport::ScratchFolderTest {
 protected:
  PlateWritingTest() : ScratchFolderTest("пластины ") {}
};

TEST_F(PlateWritingTest, WritesSevenPlatesInOrderWithMovedYellow) {
  const Channels ch = sample();
  const Written w = writeAll(ch, path("scan.tif"), 204);
  ASSERT_TRUE(w.err.ok()) << w.err.message();

  // plateNames takes the base without its extension, whereas the writer is given the whole input
  // name.
  const std::vector<std::string> names = plateNames(path("scan"));
  std::vector<std::string> wantLog;
  for (const std::string& name : names) wantLog.push_back(saved(name));
  EXPECT_EQ(wantLog, w.log);

  const std::array<Bytes, 7> want = {
      ch.pixels[0],
      ch.pixels[1],
      Bytes{255, 255, 255, 103, 255, 255},  // Y: only under all three inks
      ch.pixels[3],
      Bytes{255, 101, 255, 255, 255, 255},  // Y-angle-C
      Bytes{255, 255, 102, 255, 255, 255},  // Y-angle-M
      Bytes{100, 255, 255, 255, 255, 255},  // Y-angle-K
  };
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(plateLayout(3, 2, want[i]), testsupport::readFile(toPath(names[i]))) << names[i];
  }
  // The channels never were files here, so seven names means the plates alone, with no temporary
  // file left.
  EXPECT_EQ(7u, namesIn(dir_).size());
}

TEST_F(PlateWritingTest, YellowPlatesComeOutRightAcrossBands) {
  // Several bands per plate, the last one short; odd and even pixel counts.
  struct Case {
    std::int64_t w, h;
  };
  for (const Case c : {Case{1500, 1001}, Case{4096, 700}, Case{65535, 33}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Each case writes the same plate names, so the folder is emptied to keep one size's plates
    // from standing in for the next one's.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Seeded with the pixel count, so each run of a case sees the same image.
    std::mt19937 rng(static_cast<unsigned>(c.w * c.h));
    std::uniform_int_distribution<int> value(0, 255), white(0, 3);
    Channels ch{c.w, c.h, {}};
    for (Bytes& p : ch.pixels) {
      p.resize(static_cast<std::size_t>(c.w * c.h));
      // About one value in four is forced to 255, which gives many pixels without yellow and many
      // without ink. An ink then reaches 204 about 40 times in 100, so all four destinations of
      // the yellow occur often.
      for (std::uint8_t& v : p) v = white(rng) == 0 ? 255 : static_cast<std::uint8_t>(value(rng));
    }
    const Written w = writeAll(ch, path("big.tif"), 204);
    ASSERT_TRUE(w.err.ok()) << w.err.message();
    const std::array<Bytes, 7> want = platesOf(ch, 204);
    const std::vector<std::string> names = plateNames(path("big"));
    for (std::size_t i = 0; i < 7; ++i) {
      // Compared inside EXPECT_TRUE so that a mismatch reports the plate's name and not the bytes
      // of two large vectors.
      EXPECT_TRUE(plateLayout(static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h),
                              want[i]) == testsupport::readFile(toPath(names[i])))
          << names[i];
    }
  }
}

TEST_F(PlateWritingTest, PlateNamesComeFromTheInputBase) {
  fs::create_directories(toPath(path("r1.2")));
  struct Case {
    std::string input, base;
  };
  // Cutting at the last dot of the whole path would turn r1.2/scan into r1, so the dotted folder
  // checks that only the file name is searched.
  const Case cases[] = {
      {path("scan"), path("scan")},            // no extension
      {path("r1.2/scan"), path("r1.2/scan")},  // dotted directory
      {path("page.tiff"), path("page")},       // always .tif
      {path("a.b.tif"), path("a.b")},          // last dot only
  };
  for (const Case& c : cases) {
    const Written w = writeAll(sample(), c.input, 255);
    ASSERT_TRUE(w.err.ok()) << c.input << ": " << w.err.message();
    const std::vector<std::string> names = plateNames(c.base);
    ASSERT_EQ(7u, w.log.size()) << c.input;
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(saved(names[i]), w.log[i]) << c.input;
      EXPECT_TRUE(fs::is_regular_file(toPath(names[i]))) << names[i];
    }
  }
  EXPECT_FALSE(fs::exists(toPath(path("r1"))));
}

TEST_F(PlateWritingTest, WhatStoodUnderAPlateNameIsReplaced) {
  const std::vector<std::string> names = plateNames(path("scan"));
  // An earlier, longer file: nothing of it may survive past the new plate.
  testsupport::writeText(toPath(names[0]), std::string(5000, 'x'));
#ifndef _WIN32
  // A link to a file elsewhere: the plate takes the name, the file the link
  // pointed to stays as it was.
  const std::string elsewhere = path("elsewhere.tif");
  testsupport::writeText(toPath(elsewhere), "not a plate");
  fs::create_symlink(toPath(elsewhere), toPath(names[1]));
  // A fixed umask makes the mode checked below independent of the caller's: 0666 less 022 is 0644.
  // It is process-wide, so it is put back right after the write, before an ASSERT can leave the
  // test.
  const mode_t saved = ::umask(022);
#endif
  const Channels ch = sample();
  const Written w = writeAll(ch, path("scan.tif"), 204);
#ifndef _WIN32
  ::umask(saved);
#endif
  ASSERT_TRUE(w.err.ok()) << w.err.message();
  EXPECT_EQ(plateLayout(3, 2, ch.pixels[0]), testsupport::readFile(toPath(names[0])));
  EXPECT_EQ(plateLayout(3, 2, ch.pixels[1]), testsupport::readFile(toPath(names[1])));
#ifndef _WIN32
  // Checked apart from the loop below, because stat follows links and would report a link to an
  // ordinary file as an ordinary file.
  EXPECT_FALSE(fs::is_symlink(toPath(names[1])));
  EXPECT_EQ("not a plate", testsupport::readText(toPath(elsewhere)));
  // Every plate is an ordinary file, writable by its owner: 0666 less the
  // umask, as a newly made file.
  for (const std::string& name : names) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(name.c_str(), &st)) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(0644u, st.st_mode & 07777) << name;
  }
#endif
}

TEST_F(PlateWritingTest, APlateThatCannotBeCreatedStopsTheRun) {
  // The super-user may write any file: a read-only one refuses nobody.
  const bool readOnlyRefuses = [this] {
    const fs::path probe = toPath(path("probe.tif"));
    testsupport::writeText(probe, "");
    fs::permissions(probe, fs::perms::owner_read);
    const bool refuses = !testsupport::canOpenForWriting(probe);
    // Write permission comes back before the removal, since Windows can refuse to delete a
    // read-only file.
    fs::permissions(probe, fs::perms::owner_write, fs::perm_options::add);
    fs::remove(probe);
    return refuses;
  }();
  struct Case {
    const char* what;
    std::string input;
    std::size_t blocked;                            // index of the plate that fails
    std::function<void(const std::string&)> block;  // makes its name unusable
    const char* systemText;                         // POSIX; Windows words its own
    bool applies;
  };
  const Case cases[] = {
      {"a directory under the Y plate's name", path("scan.tif"), 2,
       [](const std::string& name) { fs::create_directory(toPath(name)); }, "Is a directory", true},
      {"a read-only file under the K plate's name", path("scan.tif"), 3,
       [](const std::string& name) {
         testsupport::writeText(toPath(name), "kept");
         fs::permissions(toPath(name), fs::perms::owner_read);
       },
       "Permission denied", readOnlyRefuses},
      {"a folder that does not exist", path("нет/scan.tif"), 0, [](const std::string&) {},
       "No such file or directory", true},
  };
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Drops the four characters of ".tif", which each input in the table must therefore end with.
    const std::vector<std::string> names = plateNames(c.input.substr(0, c.input.size() - 4));
    const std::string& blocked = names[c.blocked];
    c.block(blocked);
    // Listed after block() has run, so that the obstacle itself counts among the names expected at
    // the end.
    const std::vector<std::string> before = namesIn(dir_);

    const Channels ch = sample();
    const Written w = writeAll(ch, c.input, 204);
    ASSERT_FALSE(w.err.ok());
    const std::string cause = "open " + blocked + ": ";
#ifdef _WIN32
    const std::string head = "не удалось создать финальный файл " + blocked + ": " + cause;
    EXPECT_EQ(head, w.err.message().substr(0, head.size())) << w.err.message();
#else
    EXPECT_EQ("не удалось создать финальный файл " + blocked + ": " + cause + c.systemText,
              w.err.message());
#endif

    // The plates before it are in place and logged; none after it is tried.
    const std::array<Bytes, 7> want = platesOf(ch, 204);
    std::vector<std::string> wantLog;
    // With plate 2 blocked, for example, the folder must end with three names: the blocking
    // directory and the C and M plates.
    std::vector<std::string> wantNames = before;
    for (std::size_t i = 0; i < c.blocked; ++i) {
      EXPECT_EQ(plateLayout(3, 2, want[i]), testsupport::readFile(toPath(names[i]))) << names[i];
      wantLog.push_back(saved(names[i]));
      wantNames.push_back(fromPath(toPath(names[i]).filename()));
    }
    EXPECT_EQ(wantLog, w.log);
    std::sort(wantNames.begin(), wantNames.end());
    EXPECT_EQ(wantNames, namesIn(dir_));  // nothing else, no temporary file
  }
}

TEST_F(PlateWritingTest, RefusesRastersTooLargeForThePlateFormat) {
  // Both cases hold 65536 pixels, one row or one column, so the same buffer fits either.
  const Bytes pixels(65536, 255);
  struct Case {
    std::int64_t w, h;
    const char* message;
  };
  const Case cases[] = {
      {65536, 1, "размер изображения 65536x1 превышает предел формата пластин 65535x65535"},
      {1, 65536, "размер изображения 1x65536 превышает предел формата пластин 65535x65535"},
  };
  for (const Case& c : cases) {
    const Channels ch{c.w, c.h, {pixels, pixels, pixels, pixels}};
    const Written w = writeAll(ch, path("big.tif"), 204);
    EXPECT_EQ(c.message, w.err.message());
    EXPECT_TRUE(w.log.empty());
    EXPECT_TRUE(fs::is_empty(dir_));
    // The writer passes on this check's text unchanged; the prefix from platesFailure is added by
    // its callers.
    EXPECT_EQ(c.message, checkPlateSize(c.w, c.h).message());
  }
  // The largest width the format holds still goes through.
  const Bytes row(65535, 7);
  const Written w = writeAll(Channels{65535, 1, {row, row, row, row}}, path("wide.tif"), 204);
  ASSERT_TRUE(w.err.ok()) << w.err.message();
  EXPECT_EQ(plateLayout(65535, 1, row),
            testsupport::readFile(toPath(path("wide_separation_K.tif"))));
  // The check takes sizes only, so the largest square can be tried without a raster of over four
  // billion pixels.
  EXPECT_TRUE(checkPlateSize(65535, 65535).ok());
}

TEST_F(PlateWritingTest, RefusesChannelsOfAnotherSize) {
  struct Case {
    std::size_t channel;
    std::int64_t w, h;
    const char* message;
  };
  // A 2x3 raster has the same six pixels as the 3x2 one, so comparing pixel counts would let it
  // through; width and height must each match. An empty raster is a mismatch like any other.
  const Case cases[] = {
      {1, 2, 2, "размер канала M (2x2) не совпадает с размером канала C (3x2)"},
      {2, 3, 1, "размер канала Y (3x1) не совпадает с размером канала C (3x2)"},
      {3, 2, 3, "размер канала K (2x3) не совпадает с размером канала C (3x2)"},
      {3, 0, 0, "размер канала K (0x0) не совпадает с размером канала C (3x2)"},
  };
  for (const Case& c : cases) {
    const Channels ch = sample();
    std::array<GrayView, 4> views = ch.views();
    // Only the sizes in the view change, while the buffer keeps its six bytes. That works because
    // the sizes are compared before a pixel is read.
    views[c.channel].width = c.w;
    views[c.channel].height = c.h;
    EXPECT_EQ(c.message, checkChannelSizes(views).message());
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.message, writePlatesOneByOne(views, path("scan.tif"), 204).message());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(fs::is_empty(dir_)) << c.message;
  }
}

TEST_F(PlateWritingTest, EmptyImageGivesSevenEmptyPlates) {
  for (const auto& [w, h] : {std::pair<std::int64_t, std::int64_t>{0, 4}, {5, 0}}) {
    // Zero pixels in either direction is valid input: the four vectors are empty, yet the plates
    // still record 0x4 or 5x0. The second case reuses the names, so its plates must also replace
    // those of the first.
    const Written written = writeAll(Channels{w, h, {}}, path("e.tif"), 204);
    ASSERT_TRUE(written.err.ok()) << written.err.message();
    for (const std::string& name : plateNames(path("e"))) {
      EXPECT_EQ(plateLayout(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}),
                testsupport::readFile(toPath(name)))
          << name;
    }
  }
}

}  // namespace
