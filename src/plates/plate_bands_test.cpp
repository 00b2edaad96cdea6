#include "plates/plate_bands.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/inks.h"
#include "codecs/strip_encoder.h"
#include "plates/plate_set.h"
#include "testing/band_sources.h"
#include "testing/plate_sets.h"
#include "testing/scratch_fixture.h"
#include "testing/test_support.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

using testsupport::Bytes;
using testsupport::plateNames;
using testsupport::readFile;
using testsupport::toPath;

// Four random planes, a third of their pixels paper; `bare` names the inks
// (a string of "CMYK") left without ink.
std::array<Bytes, 4> randomPlanes(std::int64_t w, std::int64_t h, const std::string& bare) {
  std::mt19937 rng(static_cast<unsigned>(w * 7 + h));
  std::array<Bytes, 4> planes;
  for (std::size_t k = 0; k < 4; ++k) {
    Bytes& p = planes[k];
    p.resize(static_cast<std::size_t>(w * h));
    const bool blank = bare.find("CMYK"[k]) != std::string::npos;
    for (std::uint8_t& v : p) v = blank || rng() % 3 == 0 ? 255 : static_cast<std::uint8_t>(rng());
  }
  return planes;
}

// Four random planes handed out a band at a time; fails at band `failAt`.
class PlanesSource final : public testsupport::PlanesBandSource {
 public:
  PlanesSource(std::int64_t w, std::int64_t h, std::int64_t bandRows, int failAt = -1,
               const std::string& bare = "")
      : PlanesBandSource(randomPlanes(w, h, bare), w, h, bandRows, failAt) {}
};

class PlateBandsTest : public testsupport::ScratchFolderTest {
 protected:
  PlateBandsTest() : ScratchFolderTest("полосы ") {}
  // Writes a small set of seven plates of "scan" for a run to replace and
  // keeps their bytes in `before`.
  void writeEarlierSet(std::vector<Bytes>* before) const {
    PlanesSource earlier(9, 5, 5);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(testsupport::writePlateSet(earlier.views(), path("scan.tif"), 230).ok());
    testing::internal::GetCapturedStderr();
    for (const std::string& n : plateNames(path("scan"))) before->push_back(readFile(toPath(n)));
  }
};

// Bands of any height, the last one short, give the plates of the whole
// image, logged once all seven are in place.
TEST_F(PlateBandsTest, BandsGiveThePlatesOfTheWholeImage) {
  struct Case {
    std::int64_t w, h, bandRows;
  };
  for (const Case c : {Case{37, 23, 1}, Case{37, 23, 5}, Case{37, 23, 23}, Case{37, 23, 100},
                       Case{3001, 700, 64}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " in bands of " +
                 std::to_string(c.bandRows));
    PlanesSource source(c.w, c.h, c.bandRows);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(testsupport::writePlateSet(source.views(), path("whole.tif"), 230).ok());
    Error readError;
    const Error err = writePlatesFromBands(source, path("bands.tif"), 230, nullptr, &readError);
    const std::vector<std::string> log =
        testsupport::logMessages(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(err.ok()) << err.message();
    ASSERT_TRUE(readError.ok()) << readError.message();
    const std::vector<std::string> whole = plateNames(path("whole")),
                                   bands = plateNames(path("bands"));
    ASSERT_EQ(14u, log.size());
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(readFile(toPath(whole[i])), readFile(toPath(bands[i]))) << bands[i];
      EXPECT_EQ(" -> Файл-пластина сохранен: " + bands[i], log[7 + i]);
    }
  }
}

// A band that cannot be read, the last one or the first, ends the run with
// its error and the earlier set of seven as it was.
TEST_F(PlateBandsTest, AFailedBandLeavesTheEarlierSet) {
  for (int failAt : {4, 0}) {
    SCOPED_TRACE(failAt);
    std::vector<Bytes> before;
    ASSERT_NO_FATAL_FAILURE(writeEarlierSet(&before));

    PlanesSource source(300, 200, 48, failAt);
    testing::internal::CaptureStderr();
    Error readError;
    const Error err = writePlatesFromBands(source, path("scan.tif"), 230, nullptr, &readError);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(err.ok()) << err.message();
    EXPECT_EQ("lzw: invalid code", readError.message());
    const std::vector<std::string> names = plateNames(path("scan"));
    for (std::size_t i = 0; i < 7; ++i)
      EXPECT_EQ(before[i], readFile(toPath(names[i]))) << names[i];
    EXPECT_EQ(7u, this->names().size());
  }
}

// However the work is shared out, the plates are the same bytes: one thread
// (everything on the caller, in order), two, and more threads than a band
// has plates, for every compression, with bands that end inside a
// compressed strip (rows per strip 21 at this width) and a last band that
// is short.
TEST_F(PlateBandsTest, PlatesAreTheSameOnAnyNumberOfThreads) {
  struct Case {
    codecs::PlateCompression compression;
    std::int64_t bandRows;
  };
  for (const Case c :
       {Case{codecs::PlateCompression::kNone, 64}, Case{codecs::PlateCompression::kLzw, 64},
        Case{codecs::PlateCompression::kDeflate, 50}, Case{codecs::PlateCompression::kPackBits, 7},
        Case{codecs::PlateCompression::kLzw, 700}}) {
    const PlateFormat format{{}, c.compression, false};
    SCOPED_TRACE(std::string(codecs::plateCompressionInfo(c.compression).name) + ", bands of " +
                 std::to_string(c.bandRows));
    std::vector<Bytes> first;
    for (const unsigned threads : {1u, 2u, 7u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      PlanesSource source(3001, 250, c.bandRows);
      const std::string name = "t" + std::to_string(threads);
      testing::internal::CaptureStderr();
      Error readError;
      const Error err = writePlatesFromBands(source, path(name + ".tif"), 230, nullptr, &readError,
                                             nullptr, format, threads);
      testing::internal::GetCapturedStderr();
      ASSERT_TRUE(err.ok()) << err.message();
      ASSERT_TRUE(readError.ok()) << readError.message();
      const std::vector<std::string> names = plateNames(path(name));
      for (std::size_t i = 0; i < 7; ++i) {
        const Bytes plate = readFile(toPath(names[i]));
        if (threads == 1) {
          first.push_back(plate);
        } else {
          EXPECT_EQ(first[i], plate) << names[i];
        }
        std::filesystem::remove(toPath(names[i]));
      }
    }
  }
}

#ifndef _WIN32
// A disk that fills up in the last band: every plate file may grow to a few
// bytes short of a whole plate (RLIMIT_FSIZE, in a child process), so each
// plate's last write fails. The earlier set stays whole, no temporary file
// is left, and the failure named is that of the first plate in plate order.
TEST_F(PlateBandsTest, AFullDiskInTheLastBandLeavesTheEarlierSet) {
  std::vector<Bytes> before;
  ASSERT_NO_FATAL_FAILURE(writeEarlierSet(&before));

  const std::string report = path("report.txt");
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {};
        ::getrlimit(RLIMIT_FSIZE, &lim);
        const rlim_t unlimited = lim.rlim_cur;
        lim.rlim_cur = 8 + 300 * 200 - 10;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        PlanesSource source(300, 200, 48);
        Error readError;
        const Error err = writePlatesFromBands(source, path("scan.tif"), 230, nullptr, &readError);
        lim.rlim_cur = unlimited;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        testsupport::writeText(toPath(report), err.message() + "|" + readError.message());
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string plateC = plateNames(path("scan"))[0];
  EXPECT_EQ("не удалось закодировать финальный канал C: write " + plateC + ": File too large|",
            testsupport::readText(toPath(report)));
  std::filesystem::remove(toPath(report));
  const std::vector<std::string> names = plateNames(path("scan"));
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(before[i], readFile(toPath(names[i]))) << names[i];
  EXPECT_EQ(7u, this->names().size());
}

// Of several plates that fail, the one that comes first in plate order is
// named, whichever failed first in time: compressed, a plate without ink
// stays far below the limit on a file's size while the others pass it, so
// only some plates fail, and on seven threads the later ones often fail
// first. The later plates that pass the limit are written by then.
TEST_F(PlateBandsTest, OfSeveralFailedPlatesTheFirstInPlateOrderIsNamed) {
  struct Case {
    const char* bare;  // the inks without ink
    std::size_t named;
  };
  // With C, M and K bare every pixel's yellow goes to Y-angle-K.
  const Case cases[] = {{"", 0}, {"C", 1}, {"CM", 3}, {"CMK", 6}};
  const std::string report = path("report.txt");
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 7u}) {
      SCOPED_TRACE(std::string("bare ") + c.bare + ", " + std::to_string(threads) + " threads");
      std::vector<Bytes> before;
      ASSERT_NO_FATAL_FAILURE(writeEarlierSet(&before));
      EXPECT_EXIT(
          {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim {};
            ::getrlimit(RLIMIT_FSIZE, &lim);
            const rlim_t unlimited = lim.rlim_cur;
            lim.rlim_cur = 3001 * 60 / 2;
            ::setrlimit(RLIMIT_FSIZE, &lim);
            // One band of whole strips (21 rows each) and a rest: every
            // plate that fails fails in it, as its strips are written.
            PlanesSource source(3001, 60, 60, -1, c.bare);
            Error readError;
            const Error err = writePlatesFromBands(
                source, path("scan.tif"), 230, nullptr, &readError, nullptr,
                PlateFormat{{}, codecs::PlateCompression::kLzw, false}, threads);
            lim.rlim_cur = unlimited;
            ::setrlimit(RLIMIT_FSIZE, &lim);
            testsupport::writeText(toPath(report), err.message() + "|" + readError.message());
            ::_exit(0);
          },
          ::testing::ExitedWithCode(0), "");
      const std::string plate = plateNames(path("scan"))[c.named];
      EXPECT_EQ(std::string("не удалось закодировать финальный канал ") + kPlateLabels[c.named] +
                    ": write " + plate + ": File too large|",
                testsupport::readText(toPath(report)));
      std::filesystem::remove(toPath(report));
      const std::vector<std::string> names = plateNames(path("scan"));
      for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(before[i], readFile(toPath(names[i]))) << names[i];
      EXPECT_EQ(7u, this->names().size());
    }
  }
}
#endif

}  // namespace
