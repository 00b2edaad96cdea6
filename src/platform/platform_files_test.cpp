// Tests of the platform's file operations on the real file system, with
// names that the narrow code page of a Windows machine cannot hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/test_support.h"

namespace platform {
namespace {

using testsupport::fromPath;
using testsupport::toPath;

// Exercises reading, removal, error texts and large buffers through the platform interface alone,
// so the same checks hold for either implementation. The fixture makes a scratch folder before
// each test and removes it afterwards; the tests build UTF-8 paths inside it with path(), and the
// failure cases go through expectPrefix().
class PlatformFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::scratchDirForTest("файлы платформы "); }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed cleanup in ec, which is ignored, instead of
    // throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return fromPath(dir_ / toPath(name)); }
  static void expectPrefix(const std::string& prefix, const Error& err) {
    ASSERT_FALSE(err.ok()) << prefix;
    EXPECT_EQ(prefix, err.message().substr(0, prefix.size())) << err.message();
    // The system's wording varies by platform and locale, so only its presence after the prefix is
    // checked.
    EXPECT_GT(err.message().size(), prefix.size()) << "no system text: " << err.message();
  }

  std::filesystem::path dir_;
};

TEST_F(PlatformFilesTest, ReadsAtOffsetsAndRemoves) {
  const std::string p = path("пластина C.tif");
  testsupport::writeText(toPath(p), "xyz");

  std::unique_ptr<ReadableFile> r;
  ASSERT_TRUE(openForReading(p, &r).ok());
  EXPECT_EQ(3u, r->size());
  std::uint8_t buf[8] = {};
  // A value no read here can yield, so the check below proves that readAt stored the count.
  std::size_t got = 99;
  ASSERT_TRUE(r->readAt(1, buf, &got).ok());
  EXPECT_EQ(2u, got);
  EXPECT_EQ('y', buf[0]);
  EXPECT_EQ('z', buf[1]);
  // Reading at or past the end succeeds with a count of 0; it is not an error.
  ASSERT_TRUE(r->readAt(3, buf, &got).ok());
  EXPECT_EQ(0u, got);
  ASSERT_TRUE(r->readAt(1000, buf, &got).ok());
  EXPECT_EQ(0u, got);
  r->close();

  ASSERT_TRUE(removeFile(p).ok());
  EXPECT_FALSE(std::filesystem::exists(toPath(p)));
}

TEST_F(PlatformFilesTest, FailuresNameOperationAndPath) {
  std::unique_ptr<ReadableFile> r;
  expectPrefix("open " + path("нет.tif") + ": ", openForReading(path("нет.tif"), &r));
  expectPrefix("remove " + path("нет.tif") + ": ", removeFile(path("нет.tif")));
  // A directory is no file to read.
  std::filesystem::create_directory(toPath(path("каталог")));
  expectPrefix("open " + path("каталог") + ": ", openForReading(path("каталог"), &r));
}

TEST_F(PlatformFilesTest, LargeBuffersAreUsableAtBothEnds) {
  // On POSIX the first three sizes stay below the 1 MiB threshold and come from malloc; the last
  // two are mapped, rounded up to 4 MiB and 6 MiB.
  for (const std::size_t size : {std::size_t{2}, std::size_t{100}, std::size_t{4097},
                                 std::size_t{3} << 20, (std::size_t{5} << 20) + 123}) {
    auto* p = static_cast<std::uint8_t*>(allocateLarge(size));
    ASSERT_NE(nullptr, p) << size;
    p[0] = 1;
    p[size - 1] = 2;
    EXPECT_EQ(1, p[0]);
    EXPECT_EQ(2, p[size - 1]);
    // Must be the size that was requested: on POSIX it decides between free and munmap, and how
    // much is unmapped.
    freeLarge(p, size);
  }
  // An impossible request fails instead of crashing.
  EXPECT_EQ(nullptr, allocateLarge(SIZE_MAX - 10));
}

}  // namespace
}  // namespace platform
