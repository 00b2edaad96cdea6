#include "plates/channel_loading.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "naming/naming.h"
#include "plates/plate_writing.h"
#include "testing/plate_layout.h"
#include "testing/scratch_fixture.h"
#include "testing/test_support.h"
#include "testing/tiff_builder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::plateLayout;
using testsupport::TiffBuilder;

class ChannelLoadingTest : public testsupport::ScratchFolderTest {
 protected:
  ChannelLoadingTest() : ScratchFolderTest("каналы ") {}

  std::string write(const std::string& name, const Bytes& bytes) {
    testsupport::writeFile(testsupport::toPath(path(name)), bytes);
    return path(name);
  }
};

Bytes grayFile(std::uint32_t width, std::uint32_t height, const Bytes& pixels,
               std::uint32_t bits = 8, std::uint32_t photometric = 1) {
  TiffBuilder b;
  b.tag(256, width).tag(257, height).tag(258, bits).tag(262, photometric);
  b.strips({pixels});
  return b.build();
}

Bytes pixelsOf(const GrayRaster& r) {
  return Bytes(r.pixels.data(), r.pixels.data() + r.width * r.height);
}

// A path as the messages show it, for paths without control characters:
// between double quotes, with backslashes and double quotes escaped
// (Windows paths are full of backslashes).
std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char ch : path) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// The system's text for a missing file, where the test can know it.
void expectOpenLine(const std::string& path, const Error& err) {
  const std::string head =
      "Не удалось открыть файл канала " + quoted(path) + ": open " + path + ": ";
#ifdef _WIN32
  // Windows and wine word their texts differently.
  EXPECT_EQ(head, err.message().substr(0, head.size())) << err.message();
  EXPECT_GT(err.message().size(), head.size()) << err.message();
#else
  EXPECT_EQ(head + "No such file or directory", err.message());
#endif
}

TEST_F(ChannelLoadingTest, HandsBackTheRasterWithItsSize) {
  struct Case {
    const char* name;
    Bytes file;
    std::int64_t width, height;
    Bytes pixels;
  };
  const Case cases[] = {
      {"scan_C.tif", grayFile(3, 2, {0, 10, 20, 30, 40, 255}), 3, 2, {0, 10, 20, 30, 40, 255}},
      {"bits_C.tif", grayFile(3, 2, {0xA0, 0x40}, 1, 0), 3, 2, {0, 255, 0, 255, 0, 255}},
      {"empty_C.tif", grayFile(0, 5, {}), 0, 5, {}},  // an empty raster is no failure
  };
  for (const Case& c : cases) {
    GrayRaster r;
    const Error err = readGrayscaleTiff(write(c.name, c.file), &r);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    EXPECT_EQ(c.width, r.width) << c.name;
    EXPECT_EQ(c.height, r.height) << c.name;
    EXPECT_EQ(c.pixels, pixelsOf(r)) << c.name;
  }
}

TEST_F(ChannelLoadingTest, MissingFileGivesTheOpenLine) {
  // Names in a folder that does not exist, so each name is used as it is:
  // a backslash and a double quote come out escaped, Cyrillic as it is.
  for (const std::string name : {R"(C:\scans\a_C.tif)", "скан \"1\"_C.tif"}) {
    const std::string p = path("нет") + "/" + name;
    GrayRaster r;
    expectOpenLine(p, readGrayscaleTiff(p, &r));
  }
  // The quoting itself, spelled out once.
  GrayRaster r;
  const Error err = readGrayscaleTiff(R"(нет\a"b_C.tif)", &r);
  const std::string head =
      R"(Не удалось открыть файл канала "нет\\a\"b_C.tif": open нет\a"b_C.tif: )";
  EXPECT_EQ(head, err.message().substr(0, head.size())) << err.message();
}

TEST_F(ChannelLoadingTest, DecodingFailureGivesTheReadersMessage) {
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  TiffBuilder separated;
  separated.tag(256, 1).tag(257, 1).tag(258, 8).tag(262, 5).strips({{1}});
  const Case cases[] = {
      {"png_C.tif",
       {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13},
       "tiff: invalid format: malformed header"},
      {"empty_C.tif", {}, "unexpected EOF"},
      {"short_C.tif", grayFile(3, 2, {1, 2, 3}), "tiff: invalid format: not enough pixel data"},
      {"cmyk_C.tif", separated.build(), "tiff: unsupported feature: color model"},
  };
  for (const Case& c : cases) {
    const std::string p = write(c.name, c.file);
    GrayRaster r;
    const Error err = readGrayscaleTiff(p, &r);
    EXPECT_EQ("Не удалось декодировать файл канала " + quoted(p) + ": " + c.message, err.message())
        << c.name;
  }
}

TEST_F(ChannelLoadingTest, OtherRasterKindsGiveTheNotGrayLine) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> build;
  };
  const Case cases[] = {
      {"gray16_C.tif",
       [](TiffBuilder& b) {
         b.tag(256, 2).tag(257, 1).tag(258, 16).tag(262, 1).strips({Bytes(4, 0)});
       }},
      {"rgb_C.tif",
       [](TiffBuilder& b) {
         b.tag(256, 2).tag(257, 1).tag(258, 3, {8, 8, 8}).tag(262, 2).strips({Bytes(6, 0)});
       }},
      {"palette_C.tif",
       [](TiffBuilder& b) {
         b.tag(256, 2).tag(257, 1).tag(258, 8).tag(262, 3).strips({Bytes{0, 1}});
         b.tag(320, 3, {0, 0, 0, 1, 1, 1});
       }},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    c.build(b);
    const std::string p = write(c.name, b.build());
    GrayRaster r;
    // The line names the path and has nothing after it.
    EXPECT_EQ("Файл канала " + quoted(p) + " не является grayscale изображением.",
              readGrayscaleTiff(p, &r).message())
        << c.name;
  }
}

TEST_F(ChannelLoadingTest, BeforePixelsSeesTheCheckedSizeAndMayRefuse) {
  const std::string p = write("scan_C.tif", grayFile(3, 2, {0, 10, 20, 30, 40, 255}));
  struct Case {
    const char* what;
    Error answer;
    std::string message;  // empty: the read succeeds
  };
  const Case cases[] = {
      {"let through", Error(), ""},
      // The refusal comes back as it is, without the decoding line around it.
      {"refused", Error::failure("too large"), "too large"},
  };
  for (const Case& c : cases) {
    int calls = 0;
    GrayRaster r;
    const Error err = readGrayscaleTiff(p, &r, [&](const tiffin::ImageInfo& info) {
      ++calls;
      EXPECT_EQ(tiffin::RasterKind::kGray8, info.kind);
      EXPECT_EQ(3u, info.width);
      EXPECT_EQ(2u, info.height);
      return c.answer;
    });
    EXPECT_EQ(c.message, err.message()) << c.what;
    EXPECT_EQ(1, calls) << c.what;
    if (c.message.empty()) {
      EXPECT_EQ(Bytes({0, 10, 20, 30, 40, 255}), pixelsOf(r)) << c.what;
    }
  }
  // A file that fails its own checks never reaches it.
  int calls = 0;
  GrayRaster r;
  const std::string png = write("png_C.tif", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13});
  EXPECT_EQ("Не удалось декодировать файл канала " + quoted(png) +
                ": tiff: invalid format: malformed header",
            readGrayscaleTiff(png, &r, [&](const tiffin::ImageInfo&) {
              ++calls;
              return Error();
            }).message());
  EXPECT_EQ(0, calls);
}

TEST_F(ChannelLoadingTest, LoadsAllFourInChannelOrder) {
  const std::array<Bytes, 4> pixels = {Bytes{1, 2, 3, 4, 5, 6}, Bytes{7, 8, 9, 10, 11, 12},
                                       Bytes{13, 14, 15, 16, 17, 18},
                                       Bytes{19, 20, 21, 22, 23, 24}};
  std::array<std::string, 4> files;
  for (std::size_t i = 0; i < 4; ++i)
    files[i] = write("scan_" + std::to_string(i) + ".tif", grayFile(3, 2, pixels[i]));
  std::array<GrayRaster, 4> channels;
  const Error err = loadChannels(files, nullptr, &channels);
  ASSERT_TRUE(err.ok()) << err.message();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(3, channels[i].width) << i;
    EXPECT_EQ(2, channels[i].height) << i;
    EXPECT_EQ(pixels[i], pixelsOf(channels[i])) << i;
  }
}

TEST_F(ChannelLoadingTest, TheFirstFailingFileInChannelOrderIsReported) {
  // A file that fails only after decoding many strips: its last strip lies
  // past the end of the file. Failing files later in channel order fail at
  // once, so they are likely to fail first in time.
  TiffBuilder slow;
  slow.tag(256, 1000).tag(257, 2001).tag(258, 8).tag(262, 1);
  std::vector<std::uint32_t> offsets, counts;
  for (int i = 0; i < 2000; ++i) {
    offsets.push_back(slow.block(Bytes(1000, 7)));
    counts.push_back(1000);
  }
  offsets.push_back(0x7FFFFF00);
  counts.push_back(1000);
  slow.tag(273, tiff::type::kLong, offsets).tag(278, 1).tag(279, tiff::type::kLong, counts);
  const Bytes slowFile = slow.build();
  const std::string good = write("good.tif", grayFile(1000, 2001, Bytes(1000 * 2001, 9)));
  const std::string late = write("late.tif", slowFile);
  const std::string missing = path("missing.tif");
  const std::string notGray = write("rgb.tif", [] {
    TiffBuilder b;
    b.tag(256, 1).tag(257, 1).tag(258, 3, {8, 8, 8}).tag(262, 2).strips({Bytes(3, 0)});
    return b.build();
  }());

  struct Case {
    std::array<std::string, 4> files;
    std::string message;
  };
  const std::string lateLine = "Не удалось декодировать файл канала " + quoted(late) + ": EOF";
  const std::string notGrayLine =
      "Файл канала " + quoted(notGray) + " не является grayscale изображением.";
  const Case cases[] = {
      {{late, good, good, missing}, lateLine},
      {{good, late, notGray, missing}, lateLine},
      {{good, good, notGray, missing}, notGrayLine},
      {{good, good, good, notGray}, notGrayLine},
  };
  for (const Case& c : cases) {
    std::array<GrayRaster, 4> channels;
    EXPECT_EQ(c.message, loadChannels(c.files, nullptr, &channels).message());
  }
  std::array<GrayRaster, 4> channels;
  expectOpenLine(missing, loadChannels({good, missing, late, good}, nullptr, &channels));
}

// Once loaded, the rasters are the run's own: a second run on the same scan
// may truncate and rewrite the channel files (its magick does) while this
// run still writes plates, and this run's plates must come out of this
// run's image all the same.
TEST_F(ChannelLoadingTest, RastersOutliveChangesToTheirFiles) {
  // Uncompressed 8-bit BlackIsZero in one strip, the layout whose bytes are
  // the raster itself, and several pages long.
  constexpr std::uint32_t kWidth = 200, kHeight = 150;
  const auto pixelsFor = [](std::uint8_t seed) {
    Bytes b(kWidth * kHeight);
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = static_cast<std::uint8_t>((i * 37 + seed * 101) >> 2);
    return b;
  };
  const std::array<Bytes, 4> original = {pixelsFor(1), pixelsFor(2), pixelsFor(3), pixelsFor(4)};
  const std::array<Bytes, 4> other = {pixelsFor(5), pixelsFor(6), pixelsFor(7), pixelsFor(8)};

  // The plates this image must give, written from memory.
  fs::create_directory(dir_ / "want");
  const std::string wantInput = path("want/scan.tif");
  std::array<GrayView, 4> originalViews;
  for (std::size_t i = 0; i < 4; ++i)
    originalViews[i] = GrayView{kWidth, kHeight, original[i].data()};
  testing::internal::CaptureStderr();
  Error err = writePlatesOneByOne(originalViews, wantInput, 204);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err.ok()) << err.message();

  struct Case {
    const char* name;
    std::function<void(const std::string& file, const Bytes& otherPixels)> change;
  };
  const Case cases[] = {
      {"rewritten in place",
       [](const std::string& file, const Bytes& otherPixels) {
         std::fstream f(testsupport::toPath(file), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(8);
         f.write(reinterpret_cast<const char*>(otherPixels.data()),
                 static_cast<std::streamsize>(otherPixels.size()));
       }},
      {"truncated and written anew",
       [](const std::string& file, const Bytes& otherPixels) {
         testsupport::writeFile(testsupport::toPath(file),
                                plateLayout(kWidth, kHeight, otherPixels));
       }},
      {"truncated to nothing",
       [](const std::string& file, const Bytes&) {
         testsupport::writeFile(testsupport::toPath(file), Bytes());
       }},
  };
  for (const Case& c : cases) {
    const std::string input = path("scan.tif");
    const std::array<std::string, 4> files = allChannelFiles(input);
    for (std::size_t i = 0; i < 4; ++i) {
      testsupport::writeFile(testsupport::toPath(files[i]),
                             plateLayout(kWidth, kHeight, original[i]));
    }
    std::array<GrayRaster, 4> channels;
    err = loadChannels(files, nullptr, &channels);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    for (std::size_t i = 0; i < 4; ++i) c.change(files[i], other[i]);

    std::array<GrayView, 4> views;
    for (std::size_t i = 0; i < 4; ++i) views[i] = channels[i].view();
    testing::internal::CaptureStderr();
    err = writePlatesOneByOne(views, input, 204);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    for (const char* label : kPlateLabels) {
      EXPECT_EQ(testsupport::readFile(testsupport::toPath(plateFile(wantInput, label))),
                testsupport::readFile(testsupport::toPath(plateFile(input, label))))
          << c.name << ", plate " << label;
    }
  }
}

}  // namespace
