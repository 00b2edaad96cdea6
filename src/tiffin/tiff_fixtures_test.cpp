// Every layout that libtiff's tiffcp writes of one image must decode to the
// same raster, and to what libtiff itself decodes (through ImageMagick's
// "gray:" output). Needs tiffcp and /usr/bin/convert; skipped without them
// (as on Windows builds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tiffin/tiff_reader.h"
#include "testing/tiff_builder.h"

namespace tiffin {
namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::MemorySource;

// A file that cannot be opened gives an empty result, not an error; callers notice it by the size
// or the decode error that follows.
Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the command through the shell with its output discarded; true means exit status 0.
bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives a test its own scratch directory and two ways to decode a file in it: oracle() through
// ImageMagick and decodeFile() through our reader. checkLayouts() compares the two over a list of
// tiffcp options.
class TiffFixturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "fixtures need libtiff's tools";
#else
    // Skipping here leaves dir_ empty, which is what tells TearDown that there is nothing to
    // remove.
    if (!run("command -v tiffcp") || !fs::exists("/usr/bin/convert")) {
      GTEST_SKIP() << "tiffcp or /usr/bin/convert missing";
    }
    const char* base = std::getenv("PLATESEP_TEST_TMP");
    dir_ = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
           ("tiffin-fixtures-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name is built from the seed and the test's name, so a later run can meet the same
    // directory again; old files are cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
#endif
  }
  void TearDown() override {
    // A failed test leaves its files on disk.
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // What libtiff decodes `file` to, as 8-bit gray bytes.
  Bytes oracle(const std::string& file) {
    const std::string raw = file + ".gray";
    // EXPECT, since the ASSERT macros return without a value and cannot stand in a function that
    // returns Bytes. After a failed conversion the caller goes on with whatever readFile finds.
    EXPECT_TRUE(run("/usr/bin/convert '" + file + "' -depth 8 'gray:" + raw + "'")) << file;
    return readFile(raw);
  }

  struct Decoded {
    std::string error;
    RasterKind kind = RasterKind::kGray8;
    std::int64_t width = 0, height = 0;
    Bytes pixels;
  };

  // The pixels are copied out because the image ends with this function. The error travels as
  // text, empty for success, so callers must check it before they trust the other fields.
  Decoded decodeFile(const std::string& file) {
    MemorySource source(readFile(file));
    Image image;
    Error err = decode(source, &image);
    Decoded d;
    d.error = err.ok() ? "" : err.message();
    d.kind = image.kind;
    d.width = image.width;
    d.height = image.height;
    d.pixels.assign(image.pixels.data(), image.pixels.data() + image.pixels.size());
    return d;
  }

  // Copies `base` with each set of tiffcp options and checks every copy.
  void checkLayouts(const std::string& base, int width, int height,
                    const std::vector<std::string>& layouts) {
    const Bytes want = oracle(base);
    // The raw output has no header, just one byte per pixel: 67 x 45 must give 3015 bytes. This
    // also stops the check when the conversion failed and the reference is empty.
    ASSERT_EQ(static_cast<std::size_t>(width) * height, want.size());
    int n = 0;
    for (const std::string& options : layouts) {
      // A fresh number per layout keeps a copy from overwriting an earlier one.
      const std::string file = path("layout" + std::to_string(n++) + ".tif");
      ASSERT_TRUE(run("tiffcp " + options + " '" + base + "' '" + file + "'")) << options;
      const Decoded d = decodeFile(file);
      ASSERT_EQ("", d.error) << options;
      EXPECT_EQ(RasterKind::kGray8, d.kind) << options;
      EXPECT_EQ(width, d.width) << options;
      EXPECT_EQ(height, d.height) << options;
      EXPECT_TRUE(d.pixels == want) << options;
      // Decoding the copy with libtiff as well tells a mistake of our reader from a copy that no
      // longer holds the same image.
      EXPECT_TRUE(oracle(file) == want) << "libtiff disagrees with itself: " << options;
    }
  }

  fs::path dir_;
};

// In tiffcp's options, ":2" selects the horizontal predictor, -r the rows per strip, -B big-endian
// byte order, and -t with -w and -l tiles of that size. On the 67 x 45 image, -r 7 leaves a last
// strip of 3 rows, and 16-pixel tiles leave 3 real columns in the fifth tile across.
const std::vector<std::string> kEightBitLayouts = {
    "-c none",         "-c none -r 1",      "-c none -r 7",         "-c lzw",
    "-c lzw:2",        "-c lzw:2 -r 5",     "-c zip",               "-c zip:2 -r 16",
    "-c packbits",     "-c none -B",        "-c lzw:2 -B",          "-c zip:2 -B",
    "-c packbits -B",  "-c none -t -w 16 -l 16", "-c lzw:2 -t -w 32 -l 16",
    "-c zip -t -w 16 -l 48 -B", "-c packbits -t -w 64 -l 64",
};

TEST_F(TiffFixturesTest, EightBitGrayLayoutsDecodeAlike) {
  for (const char* photometric : {"min-is-black", "min-is-white"}) {
    const std::string base = path(std::string("base-") + photometric + ".tif");
    // 67 x 45: neither a multiple of the tile sizes nor of the strip heights.
    ASSERT_TRUE(run("/usr/bin/convert -seed 4 -size 67x45 plasma:fractal -colorspace gray "
                    "-depth 8 -compress none -define tiff:photometric=" +
                    std::string(photometric) + " '" + base + "'"));
    SCOPED_TRACE(photometric);
    // The reference is made anew for each photometric, so the two bases are never compared with
    // each other.
    checkLayouts(base, 67, 45, kEightBitLayouts);
  }
}

TEST_F(TiffFixturesTest, OneBitLayoutsDecodeAlike) {
  for (const char* photometric : {"min-is-white", "min-is-black"}) {
    const std::string base = path(std::string("bits-") + photometric + ".tif");
    // 83 pixels fill 10 bytes and 3 bits, so a row ends inside its eleventh byte. The fixed seed
    // makes the plasma image repeatable.
    ASSERT_TRUE(run("/usr/bin/convert -seed 9 -size 83x37 plasma:fractal -colorspace gray "
                    "-threshold 50% -type bilevel -depth 1 -compress none "
                    "-define tiff:photometric=" +
                    std::string(photometric) + " '" + base + "'"));
    SCOPED_TRACE(photometric);
    // checkLayouts expects kGray8 here too: one-bit files must come out as a byte per pixel. The
    // fax layouts vary the fill bits before line ends (fill) and the bit order within a byte
    // (lsb2msb); -r 5 cuts the 37 rows into eight strips, the last of 2 rows.
    checkLayouts(base, 83, 37,
                 {"-c none", "-c none -r 3", "-c lzw", "-c zip -B", "-c packbits", "-c g3:1d",
                  "-c g3:1d:fill", "-c g3:1d -f lsb2msb", "-c g4", "-c g4 -r 5 -B",
                  "-c g4 -f lsb2msb", "-c none -t -w 16 -l 16", "-c g4 -t -w 32 -l 16"});
  }
}

// ImageMagick writes channel files the way platesep asks for them: LZW with
// the horizontal predictor, and Deflate.
TEST_F(TiffFixturesTest, ImageMagickChannelFiles) {
  // An entry is spliced in right after -compress, so it can carry a further -define with it.
  for (const char* compression : {"lzw -define tiff:predictor=2", "zip -define tiff:predictor=2",
                                  "lzw", "zip", "none"}) {
    const std::string file = path("channel.tif");
    ASSERT_TRUE(run("/usr/bin/convert -seed 2 -size 300x200 plasma:fractal -colorspace gray "
                    "-depth 8 -compress " +
                    std::string(compression) + " '" + file + "'"));
    // The same file name serves every pass, so the file must be decoded and compared before the
    // next conversion replaces it.
    const Decoded d = decodeFile(file);
    ASSERT_EQ("", d.error) << compression;
    EXPECT_EQ(300, d.width);
    EXPECT_EQ(200, d.height);
    EXPECT_TRUE(d.pixels == oracle(file)) << compression;
  }
}

}  // namespace
}  // namespace tiffin
