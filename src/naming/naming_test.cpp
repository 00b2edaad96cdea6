#include "naming/naming.h"

#include <gtest/gtest.h>

namespace {

TEST(NamingTest, SplitsBaseAndExtensionOnBytes) {
  struct Case {
    const char* path;
    const char* withSuffix;
    const char* base;
  };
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

}  // namespace
