#include "plates/plate_set.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/inks.h"
#include "plates/plate_writing.h"
#include "testing/plate_sets.h"
#include "testing/scratch_fixture.h"
#include "testing/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::plateNames;
using testsupport::readFile;
using testsupport::toPath;

class PlateSetTest : public testsupport::ScratchFolderTest {
 protected:
  PlateSetTest() : ScratchFolderTest("комплект ") {}

  // Puts a file of its own name's bytes under every plate name.
  void earlierSet(const std::string& base) const {
    for (const std::string& n : plateNames(path(base)))
      testsupport::writeFile(toPath(n), Bytes(n.begin(), n.end()));
  }
  void expectEarlierSet(const std::string& base) const {
    for (const std::string& n : plateNames(path(base)))
      EXPECT_EQ(Bytes(n.begin(), n.end()), readFile(toPath(n))) << n;
  }
};

struct Channels {
  std::int64_t width, height;
  std::array<Bytes, 4> pixels;
  std::array<GrayView, 4> views() const {
    std::array<GrayView, 4> v;
    for (std::size_t i = 0; i < 4; ++i) v[i] = GrayView{width, height, pixels[i].data()};
    return v;
  }
};

Channels randomChannels(std::int64_t w, std::int64_t h) {
  Channels ch{w, h, {}};
  std::mt19937 rng(static_cast<unsigned>(w * 131 + h));
  for (Bytes& p : ch.pixels) {
    p.resize(static_cast<std::size_t>(w * h));
    for (std::uint8_t& v : p) v = rng() % 4 == 0 ? 255 : static_cast<std::uint8_t>(rng());
  }
  return ch;
}

// The set, written side by side, is byte for byte what the plate writer
// writes one plate at a time: odd and even sizes, several bands, the
// offsets past 65535, empty plates.
TEST_F(PlateSetTest, PlatesAreThoseOfThePlateWriter) {
  struct Case {
    std::int64_t w, h;
  };
  for (const Case c : {Case{3, 2}, Case{1, 1}, Case{0, 5}, Case{256, 256}, Case{1501, 1001}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Channels ch = randomChannels(c.w, c.h);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(writePlatesOneByOne(ch.views(), path("one.tif"), 204).ok());
    const Error err = testsupport::writePlateSet(ch.views(), path("set.tif"), 204);
    const std::vector<std::string> log =
        testsupport::logMessages(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(err.ok()) << err.message();
    const std::vector<std::string> one = plateNames(path("one")), set = plateNames(path("set"));
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(readFile(toPath(one[i])), readFile(toPath(set[i]))) << set[i];
      EXPECT_EQ(" -> Файл-пластина сохранен: " + set[i], log[7 + i]);
    }
    EXPECT_EQ(14u, names().size());
    for (const std::string& n : names()) std::filesystem::remove(toPath(path(n)));
  }
}

// Whatever ends a run before commit (a damaged strip in the last band, a
// failed write, too few or too many rows) leaves all seven earlier plates
// and no temporary file.
TEST_F(PlateSetTest, NothingChangesUntilTheWholeSetIsCommitted) {
  const Bytes row(10, 7);
  struct Case {
    const char* name;
    int rows;  // rows appended
    bool commit;
    const char* error;  // of the last call
  };
  const Case cases[] = {
      {"dropped before the last band", 3, false, ""},
      {"dropped with every row in", 4, false, ""},
      {"a row missing", 3, true, "tiffout: pixel bands do not add up to 40 bytes"},
      {"a row too many", 5, false, "tiffout: pixel bands do not add up to 40 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    earlierSet("scan");
    testing::internal::CaptureStderr();
    {
      AllOrNonePlateSet writer;
      ASSERT_TRUE(writer.open(path("scan.tif"), 10, 4).ok());
      Error err;
      for (int r = 0; r < c.rows && err.ok(); ++r) {
        for (std::size_t plate = 0; plate < 7 && err.ok(); ++plate)
          err = writer.appendTo(plate, row);
      }
      if (c.commit) err = writer.commit();
      EXPECT_EQ(std::string(c.error), err.ok() ? "" : err.message());
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    expectEarlierSet("scan");
    EXPECT_EQ(7u, names().size());
  }
}

TEST_F(PlateSetTest, APlateThatCannotBeCreatedTouchesNoPlate) {
  earlierSet("scan");
  const std::string y = plateNames(path("scan"))[2];
  std::filesystem::remove(toPath(y));
  std::filesystem::create_directory(toPath(y));
  Error err;
  {
    AllOrNonePlateSet writer;
    err = writer.open(path("scan.tif"), 2, 2);
  }
  ASSERT_FALSE(err.ok());
  // The system's own text follows.
  const std::string want = "не удалось создать финальный файл " + y + ": open " + y + ": ";
  EXPECT_EQ(want, err.message().substr(0, want.size()));
  for (const std::string& n : plateNames(path("scan"))) {
    if (n != y) {
      EXPECT_EQ(Bytes(n.begin(), n.end()), readFile(toPath(n))) << n;
    }
  }
  EXPECT_EQ(7u, names().size());
}

}  // namespace

#ifndef _WIN32
// The processes holding the file once named `name`, now nameless (its
// descriptor links in /proc read the name and " (deleted)").
std::vector<std::string> holdersOfRemoved(const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<std::string> pids;
  std::error_code ec;
  for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
    std::error_code ec2;
    for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", ec2)) {
      std::error_code ec3;
      if (fs::read_symlink(fd.path(), ec3).string() == name + " (deleted)") {
        pids.push_back(proc.path().filename().string());
        break;
      }
    }
  }
  return pids;
}

// The earlier plates that a set replaces are not freed by the run, which
// would wait for the disk, but handed over to a helper process that frees
// them once the run has ended.
TEST_F(PlateSetTest, TheEarlierPlatesAreLeftToAHelperToFree) {
  earlierSet("scan");
  const Channels ch = randomChannels(300, 200);
  testing::internal::CaptureStderr();
  const Error err = testsupport::writePlateSet(ch.views(), path("scan.tif"), 204);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err.ok()) << err.message();
  const std::string self = std::to_string(::getpid());
  for (const std::string& n : plateNames(path("scan"))) {
    const std::vector<std::string> holders = holdersOfRemoved(n);
    EXPECT_EQ(1u, holders.size()) << n;
    for (const std::string& pid : holders) EXPECT_NE(self, pid) << n;
    EXPECT_NE(Bytes(n.begin(), n.end()), readFile(toPath(n))) << n;
  }
}
#endif
