/*
 * Checks suffix generation by repeated calls with fixed inputs, and name building by a table of
 * paths sharing one fixed suffix.
 */
#include "platform/temp_names.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

TEST(TempNamesTest, SuffixIsSixLowercaseAlphanumericsAndChangesFromCallToCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    // The same clock and process every time: only the call count differs.
    const std::string suffix = uniqueSuffix(12345, 678);
    // A wrong length ends the test here; the character checks below record a failure and go on.
    ASSERT_EQ(suffix.size(), 6u);
    for (const char ch : suffix) {
      EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')) << suffix;
    }
    seen.insert(suffix);
  }
  // The set drops duplicates, so 100 entries mean that no two calls agreed.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(TempNamesTest, NamesTheTemporaryFileBesideTheFinalOne) {
  struct Case {
    const char* finalPath;
    bool shortForm;
    const char* separators;
    const char* want;
  };
  // The last two rows mix separators: the folder must end at whichever comes last, the backslash
  // after `b` in one and the slash in the other.
  const Case cases[] = {
      {"dir/photo_C.tif", false, "/", "dir/photo_C.tif.partial-abc123"},
      {"dir/photo_C.tif", true, "/", "dir/platesep-abc123.partial"},
      {"photo_C.tif", true, "/", "platesep-abc123.partial"},
      {"/a/b/photo.tif", true, "/", "/a/b/platesep-abc123.partial"},
      // A backslash is a separator only where the system says so.
      {"a\\b.tif", true, "/", "platesep-abc123.partial"},
      {"C:\\a/b\\c.tif", true, "\\/", "C:\\a/b\\platesep-abc123.partial"},
      {"C:\\a\\b/c.tif", true, "\\/", "C:\\a\\b/platesep-abc123.partial"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(temporaryName(c.finalPath, "abc123", c.shortForm, c.separators), c.want)
        << c.finalPath;
  }
}

}  // namespace
}  // namespace platform
