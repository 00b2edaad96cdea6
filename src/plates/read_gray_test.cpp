/*
 * Checks the TIFF reader from the outside: a builder makes each file in memory, the fixture writes
 * it to a directory of its own, and the real function reads it back. Success cases compare size
 * and pixels. Failure cases run in a child process through EXPECT_EXIT, since the function ends
 * the process, and match exit code 1 and the whole of standard error against a regular expression
 * put together by the helpers below.
 */
#include "plates/read_gray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>

#include "testing/tiff_builder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::TiffBuilder;

class ReadGrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("PLATESEP_TEST_TMP");
    // The test's name is part of the directory, so tests of this fixture running side by side do
    // not delete each other's files.
    dir_ = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
           (std::string("read-gray-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that never reached TearDown left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const Bytes& bytes) {
    // Names written here are ASCII, so the narrow path is the same text on
    // every system.
    const fs::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream is closed when it goes out of scope here, so the bytes are in the file before a
    // caller opens the path.
    return p.string();
  }

  fs::path dir_;
};

// A file with one strip. The defaults give 8-bit samples where 0 is black; photometric 0 turns the
// scale round, so 0 is white.
Bytes grayFile(std::uint32_t width, std::uint32_t height, const Bytes& pixels,
               std::uint32_t bits = 8, std::uint32_t photometric = 1) {
  TiffBuilder b;
  b.tag(256, width).tag(257, height).tag(258, bits).tag(262, photometric);
  b.strips({pixels});
  return b.build();
}

// Standard error of a fatal: the time prefix, `rest` matched as a regular
// expression, and the line break.
::testing::Matcher<const std::string&> fatalLine(const std::string& rest) {
  // regex_match must cover the whole text, so a second line or stray output fails the match too.
  return ::testing::Truly([rest](const std::string& s) {
    return std::regex_match(s, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " +
                                          rest + "\n"));
  });
}

// A path as a fatal line shows it, for paths of printable ASCII: between
// double quotes, with backslashes and double quotes escaped (Windows paths
// are full of backslashes).
std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char ch : path) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// `text` as a regular expression that matches only itself.
std::string literal(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character, so a.tif becomes a\.tif.
  return std::regex_replace(text, special, R"(\$&)");
}

TEST_F(ReadGrayTest, HandsBackTheRasterWithItsSize) {
  const std::string path = write("scan_C.tif", grayFile(3, 2, {0, 10, 20, 30, 40, 255}));
  const GrayRaster r = readGrayscaleTiff(path);
  EXPECT_EQ(3, r.width);
  EXPECT_EQ(2, r.height);
  ASSERT_EQ(6u, r.pixels.size());
  EXPECT_EQ(Bytes({0, 10, 20, 30, 40, 255}), Bytes(r.pixels.data(), r.pixels.data() + 6));

  // One bit per pixel, each row starting on a new byte. 0xA0 begins 1, 0, 1 and 0x40 begins 0, 1,
  // 0; with 0 as white they read back as 0, 255, 0 and 255, 0, 255.
  const GrayRaster bits = readGrayscaleTiff(write("bits_C.tif", grayFile(3, 2, {0xA0, 0x40}, 1, 0)));
  EXPECT_EQ(Bytes({0, 255, 0, 255, 0, 255}), Bytes(bits.pixels.data(), bits.pixels.data() + 6));
}

TEST_F(ReadGrayTest, AnEmptyRasterIsNoFailure) {
  // No columns but five rows: the height must survive even though there are no pixels.
  const GrayRaster r = readGrayscaleTiff(write("empty_C.tif", grayFile(0, 5, {})));
  EXPECT_EQ(0, r.width);
  EXPECT_EQ(5, r.height);
  EXPECT_EQ(0u, r.pixels.size());
}

TEST_F(ReadGrayTest, MissingFileEndsWithTheOpenLine) {
  struct Case {
    std::string name;
    std::string quoted;
  };
  // The quoted forms are written out by hand, so these names test the escaping without relying on
  // quoted(). Cyrillic letters are expected unchanged.
  const Case cases[] = {
      {R"(C:\scans\a_C.tif)", R"("C:\\scans\\a_C.tif")"},
      {"скан \"1\"_C.tif", R"("скан \"1\"_C.tif")"},
  };
  for (const Case& c : cases) {
    // A name in a directory that does not exist, so the name is used as is.
    const std::string path = (dir_ / "missing").string() + "/" + c.name;
    const std::string dirQuoted = quoted((dir_ / "missing").string() + "/");
    // Joins two quoted texts into one: the directory loses its closing quote and the name its
    // opening one.
    const std::string quotedPath =
        literal(dirQuoted.substr(0, dirQuoted.size() - 1) + c.quoted.substr(1));
    // The path appears twice, first quoted, then plain after "open". The system's own reason
    // differs between platforms, so any non-empty text is accepted there.
    EXPECT_EXIT(readGrayscaleTiff(path), ::testing::ExitedWithCode(1),
                fatalLine("Не удалось открыть файл канала " + quotedPath + ": open " +
                          literal(path) + ": .+"))
        << c.name;
  }
}

TEST_F(ReadGrayTest, DecodingFailureEndsWithTheReadersMessage) {
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  Bytes cut = grayFile(100, 100, Bytes(10000, 7));
  TiffBuilder separated;
  separated.tag(256, 1).tag(257, 1).tag(258, 8).tag(262, 5).strips({{1}});
  // Each file breaks the decoder at a different point: a foreign signature, no bytes at all, 3
  // bytes where 3 x 2 pixels need 6, and a colour model it refuses. The last one therefore never
  // reaches the check for gray.
  const Case cases[] = {
      {"png_C.tif", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}, "tiff: invalid format: malformed header"},
      {"empty_C.tif", {}, "unexpected EOF"},
      {"short_C.tif", grayFile(3, 2, {1, 2, 3}), "tiff: invalid format: not enough pixel data"},
      {"cmyk_C.tif", separated.build(), "tiff: unsupported feature: color model"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.file);
    EXPECT_EXIT(readGrayscaleTiff(path), ::testing::ExitedWithCode(1),
                fatalLine(literal("Не удалось декодировать файл канала " + quoted(path) + ": " + c.message)))
        << c.name;
  }
}

TEST_F(ReadGrayTest, OtherRasterKindsEndWithTheNotGrayLine) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> build;
  };
  // These files decode without error, so it is the check of the raster kind that must turn them
  // down.
  const Case cases[] = {
      {"gray16_C.tif", [](TiffBuilder& b) {
         // Two samples of 16 bits make the 4 bytes of the strip.
         b.tag(256, 2).tag(257, 1).tag(258, 16).tag(262, 1).strips({Bytes(4, 0)});
       }},
      {"rgb_C.tif", [](TiffBuilder& b) {
         b.tag(256, 2).tag(257, 1).tag(258, 3, {8, 8, 8}).tag(262, 2).strips({Bytes(6, 0)});
       }},
      {"palette_C.tif", [](TiffBuilder& b) {
         b.tag(256, 2).tag(257, 1).tag(258, 8).tag(262, 3).strips({Bytes{0, 1}});
         b.tag(320, 3, {0, 0, 0, 1, 1, 1});
       }},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    c.build(b);
    const std::string path = write(c.name, b.build());
    // The line names the path and has nothing after it.
    EXPECT_EXIT(readGrayscaleTiff(path), ::testing::ExitedWithCode(1),
                fatalLine(literal("Файл канала " + quoted(path) + " не является grayscale изображением.")))
        << c.name;
  }
}

}  // namespace
