/*
 * Checks the naming functions against literal names, mostly in tables of input and expected
 * result. Nothing here touches the disk, so Windows and POSIX paths run alike on every system. A
 * table's loop prints the input path on a mismatch, which tells the failing row.
 */
#include "naming/naming.h"

#include <gtest/gtest.h>

namespace {

TEST(NamingTest, SplitsBaseAndExtensionOnBytes) {
  struct Case {
    const char* path;
    const char* withSuffix;
    const char* base;
  };
  // The edges of the split: only the last dot counts ("a.b.tif"), a dot in a folder name does not,
  // a trailing dot is itself the extension, and ".tif" is all extension, so its base is empty and
  // the suffix comes first.
  const Case cases[] = {
      {"scan.tif", "scan_C.tif", "scan"},
      {"D:\\jobs\\scan.tiff", "D:\\jobs\\scan_C.tiff", "D:\\jobs\\scan"},
      {"a.b.tif", "a.b_C.tif", "a.b"},
      {"jobs/r1.2/scan", "jobs/r1.2/scan_C", "jobs/r1.2/scan"},
      {"jobs\\r1.2\\scan", "jobs\\r1.2\\scan_C", "jobs\\r1.2\\scan"},
      {"scan.", "scan_C.", "scan"},
      {".tif", "_C.tif", ""},
      {"jobs/.tif", "jobs/_C.tif", "jobs/"},
      {"scan", "scan_C", "scan"},
      {"", "_C", ""},
      {"C:scan.tif", "C:scan_C.tif", "C:scan"},
      {"папка.v2/скан.тиф", "папка.v2/скан_C.тиф", "папка.v2/скан"},
      {"-odd.tif", "-odd_C.tif", "-odd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.withSuffix, addSuffix(c.path, "_C")) << c.path;
    EXPECT_EQ(c.base, baseName(c.path)) << c.path;
  }
}

TEST(NamingTest, ChannelFilesKeepTheExtensionInChannelOrder) {
  // Spelled out in full so that a swapped index fails, not just a wrong suffix.
  const std::array<std::string, 4> want = {"D:\\jobs\\scan_C.tiff", "D:\\jobs\\scan_M.tiff",
                                           "D:\\jobs\\scan_Y.tiff", "D:\\jobs\\scan_K.tiff"};
  EXPECT_EQ(want, allChannelFiles("D:\\jobs\\scan.tiff"));
  EXPECT_EQ("jobs/r1.2/scan_K", channelFile("jobs/r1.2/scan", Ink::kBlack));
}

TEST(NamingTest, PlateFilesAlwaysEndInTifBesideTheInput) {
  struct Case {
    const char* input;
    const char* label;
    const char* want;
  };
  // Input extensions are dropped, not kept as in channel names: ".tiff", ".psd" and none at all
  // each end in ".tif".
  const Case cases[] = {
      {"scan.tif", "C", "scan_separation_C.tif"},
      {"D:\\jobs\\scan.tiff", "Y-angle-C", "D:\\jobs\\scan_separation_Y-angle-C.tif"},
      {"scan", "K", "scan_separation_K.tif"},
      {"jobs/r1.2/scan.psd", "Y-angle-K", "jobs/r1.2/scan_separation_Y-angle-K.tif"},
      {".tif", "M", "_separation_M.tif"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, plateFile(c.input, c.label)) << c.input;
}

TEST(NamingTest, ScreenedPlateFilesEndInTifBesideTheInput) {
  struct Case {
    const char* input;
    const char* letter;
    const char* want;
  };
  // "scan" under "r1.2" shows that the folder's dot does not cut the path short.
  const Case cases[] = {
      {"scan.tif", "C", "scan_screen_C.tif"},
      {"D:\\jobs\\scan.tiff", "Y", "D:\\jobs\\scan_screen_Y.tif"},
      {"jobs/r1.2/scan", "K", "jobs/r1.2/scan_screen_K.tif"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, screenedPlateFile(c.input, c.letter)) << c.input;
}

}  // namespace
