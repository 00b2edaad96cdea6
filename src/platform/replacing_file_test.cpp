// Tests of files that replace their final path whole, on the real file
// system: what stands under the final name before, during and after, and
// which temporary files are left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "testing/scratch_fixture.h"
#include "testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::fromPath;
using testsupport::toPath;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Files with a temporary name, as on a file system that makes no unnamed
// files (and as always on Windows).
class ReplacingFileTest : public testsupport::ScratchFolderTest {
 protected:
  ReplacingFileTest() : ScratchFolderTest("замена ") {}
  void SetUp() override {
    ScratchFolderTest::SetUp();
    allowUnnamedFiles(false);
  }
  void TearDown() override {
    allowUnnamedFiles(true);
    ScratchFolderTest::TearDown();
  }
};

#ifdef __linux__
// Files without a name until they are committed, where the file system
// makes them.
class UnnamedReplacingFileTest : public testsupport::ScratchFolderTest {
 protected:
  UnnamedReplacingFileTest() : ScratchFolderTest("без имени ") {}
};

TEST_F(UnnamedReplacingFileTest, NoNameAppearsBeforeCommitAndNoneIsLeft) {
  struct Case {
    const char* what;
    bool earlier;  // a file stands under the final name before
    bool commit;   // committed, or dropped uncommitted
  };
  const Case cases[] = {{"over an earlier file", true, true},
                        {"a new name", false, true},
                        {"dropped over an earlier file", true, false},
                        {"dropped, a new name", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string finalPath = path("пластина K.tif");
    if (c.earlier) testsupport::writeText(toPath(finalPath), "earlier plate");
    const std::vector<std::string> before = names();
    const mode_t savedMask = ::umask(027);
    std::unique_ptr<ReplacingFile> file;
    const Error created = createReplacing(finalPath, &file);
    ::umask(savedMask);
    ASSERT_TRUE(created.ok()) << created.message();
    file->reserve(1 << 20);
    ASSERT_TRUE(file->write(bytesOf("new plate")).ok());
    ASSERT_TRUE(file->close().ok());
    // Written and closed, and still nothing beside the final name.
    EXPECT_EQ(before, names());
    EXPECT_FALSE(file->write(bytesOf("more")).ok());
    if (c.commit) {
      ASSERT_TRUE(file->commit().ok());
      EXPECT_EQ(std::vector<std::string>{"пластина K.tif"}, names());
      EXPECT_EQ("new plate", testsupport::readText(toPath(finalPath)));
      struct stat st {};
      ASSERT_EQ(0, ::stat(finalPath.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(1u, st.st_nlink);
      EXPECT_EQ(0640u, st.st_mode & 07777);
    }
    file.reset();
    EXPECT_EQ(c.commit ? std::vector<std::string>{"пластина K.tif"} : before, names());
    if (!c.commit && c.earlier) {
      EXPECT_EQ("earlier plate", testsupport::readText(toPath(finalPath)));
    }
  }
}

TEST_F(UnnamedReplacingFileTest, FailedLinkNamesTheFinalPathAndLeavesNothing) {
  // The folder goes away before the file is linked into it.
  fs::create_directories(toPath(path("папка")));
  const std::string finalPath = path("папка/C.tif");
  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(createReplacing(finalPath, &file).ok());
  ASSERT_TRUE(file->write(bytesOf("plate")).ok());
  fs::remove(toPath(path("папка")));
  const Error err = file->commit();
  EXPECT_EQ("replace " + finalPath + ": No such file or directory", err.message());
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(file->commit().ok());
}
#endif

TEST_F(ReplacingFileTest, FinalNameShowsTheEarlierFileUntilCommit) {
  struct Case {
    const char* what;
    bool earlier;  // a file stands under the final name before
  };
  const Case cases[] = {{"over an earlier file", true}, {"a new name", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string finalPath = path("пластина C.tif");
    if (c.earlier) testsupport::writeText(toPath(finalPath), "earlier plate");

    std::unique_ptr<ReplacingFile> file;
    ASSERT_TRUE(createReplacing(finalPath, &file).ok());
    ASSERT_TRUE(file->write(bytesOf("new ")).ok());
    ASSERT_TRUE(file->write(bytesOf("plate")).ok());

    // While it is written, the final name holds what it held, and one
    // temporary file beside it says whose it is.
    const std::vector<std::string> during = names();
    ASSERT_EQ(c.earlier ? 2u : 1u, during.size());
    const std::string& temporary = during.back();
    EXPECT_EQ("пластина C.tif.partial-", temporary.substr(0, temporary.size() - 6)) << temporary;
    if (c.earlier) {
      EXPECT_EQ("earlier plate", testsupport::readText(toPath(finalPath)));
    } else {
      EXPECT_FALSE(fs::exists(toPath(finalPath)));
    }

    ASSERT_TRUE(file->close().ok());
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ(std::vector<std::string>{"пластина C.tif"}, names());
    EXPECT_EQ("new plate", testsupport::readText(toPath(finalPath)));
    // Once moved, dropping the object leaves the plate in place.
    file.reset();
    EXPECT_EQ("new plate", testsupport::readText(toPath(finalPath)));
  }
}

TEST_F(ReplacingFileTest, CommitClosesAFileLeftOpen) {
  const std::string finalPath = path("K.tif");
  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(createReplacing(finalPath, &file).ok());
  ASSERT_TRUE(file->write(bytesOf("plate")).ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(std::vector<std::string>{"K.tif"}, names());
  EXPECT_EQ("plate", testsupport::readText(toPath(finalPath)));
}

// A write at an offset changes bytes already written and leaves the next
// write where it was: a header filled in at the end (on Windows, where it
// moves the file pointer, too).
TEST_F(ReplacingFileTest, WriteAtChangesEarlierBytesAndNotWhereWritesGo) {
  const std::string finalPath = path("Y.tif");
  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(createReplacing(finalPath, &file).ok());
  ASSERT_TRUE(file->write(bytesOf("....strips")).ok());
  ASSERT_TRUE(file->writeAt(0, bytesOf("HEAD")).ok());
  ASSERT_TRUE(file->write(bytesOf("+dir")).ok());
  ASSERT_TRUE(file->writeAt(6, bytesOf("RI")).ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ("HEADstRIps+dir", testsupport::readText(toPath(finalPath)));
  EXPECT_EQ("write " + finalPath + ": ",
            file->writeAt(0, bytesOf("x")).message().substr(0, finalPath.size() + 8));
}

// Space set aside is a hint about the length to come, never content: the
// file keeps the length of what was written, whether the hint was right,
// too long or too short.
TEST_F(ReplacingFileTest, ReservedSpaceNeverBecomesContent) {
  for (const std::uint64_t reserved :
       {std::uint64_t{5}, std::uint64_t{1} << 20, std::uint64_t{2}}) {
    SCOPED_TRACE(reserved);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string finalPath = path("Y.tif");
    std::unique_ptr<ReplacingFile> file;
    ASSERT_TRUE(createReplacing(finalPath, &file).ok());
    file->reserve(reserved);
    const std::vector<std::string> during = names();
    ASSERT_EQ(1u, during.size());
    EXPECT_EQ(0u, fs::file_size(toPath(path(during[0]))));
    ASSERT_TRUE(file->write(bytesOf("plate")).ok());
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ("plate", testsupport::readText(toPath(finalPath)));
  }
}

#ifndef _WIN32
// Whether this process has a descriptor open on the file (device, inode).
bool holdsFile(dev_t device, ino_t inode) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
      return true;
  }
  return false;
}

// A held earlier file outlives the move that replaces it, unlinked, and is
// let go with the object; with nothing under the final name there is
// nothing to hold.
TEST_F(ReplacingFileTest, HeldEarlierFileIsFreedWithTheObjectNotByTheMove) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string finalPath = path("C.tif");
    struct stat before {};
    if (earlier) {
      testsupport::writeText(toPath(finalPath), "earlier plate");
      ASSERT_EQ(0, ::stat(finalPath.c_str(), &before));
    }
    std::unique_ptr<ReplacingFile> file;
    ASSERT_TRUE(createReplacing(finalPath, &file).ok());
    ASSERT_TRUE(file->write(bytesOf("new plate")).ok());
    file->holdEarlier();
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ("new plate", testsupport::readText(toPath(finalPath)));
    EXPECT_EQ(std::vector<std::string>{"C.tif"}, names());
    if (earlier) {
      EXPECT_TRUE(holdsFile(before.st_dev, before.st_ino));
      file.reset();
      EXPECT_FALSE(holdsFile(before.st_dev, before.st_ino));
    }
  }
}

// Pages of the file at `path` that are in memory.
std::size_t cachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  EXPECT_NE(MAP_FAILED, map);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  EXPECT_EQ(0, ::mincore(map, size, resident.data()));
  ::munmap(map, size);
  return static_cast<std::size_t>(
      std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// The earlier file's cached pages go when its replacement is created, its
// contents stay, and it is replaced as before; with nothing under the final
// name there is nothing to give back.
TEST_F(ReplacingFileTest, EarlierFilesCacheIsGivenBackNotItsContents) {
  struct statfs where {};
  if (::statfs(fromPath(dir_).c_str(), &where) == 0 && where.f_type == TMPFS_MAGIC) {
    GTEST_SKIP() << "a tmpfs holds its files in memory";
  }
  const std::string finalPath = path("M.tif");
  const std::string earlier(1 << 20, 'e');
  testsupport::writeText(toPath(finalPath), earlier);
  {
    const int fd = ::open(finalPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, ::fsync(fd));
    ::close(fd);
  }
  EXPECT_EQ(earlier, testsupport::readText(toPath(finalPath)));
  ASSERT_GT(cachedPages(finalPath), 0u) << "the file system keeps no pages in memory";

  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(createReplacing(finalPath, &file).ok());
  EXPECT_EQ(0u, cachedPages(finalPath));
  EXPECT_EQ(earlier, testsupport::readText(toPath(finalPath)));
  ASSERT_TRUE(file->write(bytesOf("new plate")).ok());
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ("new plate", testsupport::readText(toPath(finalPath)));

  std::unique_ptr<ReplacingFile> fresh;
  ASSERT_TRUE(createReplacing(path("new.tif"), &fresh).ok());
  ASSERT_TRUE(fresh->commit().ok());
  EXPECT_EQ("", testsupport::readText(toPath(path("new.tif"))));
}
#endif

TEST_F(ReplacingFileTest, DroppedUncommittedLeavesTheFolderAsItWas) {
  struct Case {
    const char* what;
    bool earlier;
    bool closed;
  };
  const Case cases[] = {
      {"open, no earlier file", false, false},
      {"open, earlier file", true, false},
      {"closed, earlier file", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string finalPath = path("Y.tif");
    if (c.earlier) testsupport::writeText(toPath(finalPath), "earlier");
    const std::vector<std::string> before = names();
    {
      std::unique_ptr<ReplacingFile> file;
      ASSERT_TRUE(createReplacing(finalPath, &file).ok());
      ASSERT_TRUE(file->write(bytesOf("half a plate")).ok());
      if (c.closed) {
        ASSERT_TRUE(file->close().ok());
      }
    }
    EXPECT_EQ(before, names());
    if (c.earlier) {
      EXPECT_EQ("earlier", testsupport::readText(toPath(finalPath)));
    }
  }
}

#ifndef _WIN32
TEST_F(ReplacingFileTest, NewFileIsOrdinaryWithUmaskPermissions) {
  const mode_t saved = ::umask(027);
  const std::string finalPath = path("M.tif");
  std::unique_ptr<ReplacingFile> file;
  const Error created = createReplacing(finalPath, &file);
  struct stat during {};
  const std::vector<std::string> temporary = names();
  const bool statted = temporary.size() == 1 && ::stat(path(temporary[0]).c_str(), &during) == 0;
  const Error committed = created.ok() ? file->commit() : created;
  ::umask(saved);
  ASSERT_TRUE(committed.ok()) << committed.message();
  struct stat st {};
  ASSERT_EQ(0, ::stat(finalPath.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  ASSERT_TRUE(statted);
  EXPECT_EQ(0640u, during.st_mode & 07777);
}
#endif

TEST_F(ReplacingFileTest, NamesThatCannotBeReplacedFailWithTheFinalName) {
  fs::create_directory(toPath(path("каталог.tif")));
  testsupport::writeText(toPath(path("только чтение.tif")), "kept");
  fs::permissions(toPath(path("только чтение.tif")),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The super-user may write any file: a read-only one refuses nobody.
  const bool readOnlyRefuses = !testsupport::canOpenForWriting(toPath(path("только чтение.tif")));
  struct Case {
    std::string finalPath;
    const char* systemText;  // POSIX; Windows texts vary between versions
    bool applies;
  };
  const Case cases[] = {
      {path("каталог.tif"), "Is a directory", true},
      {path("нет папки/C.tif"), "No such file or directory", true},
      {path("только чтение.tif"), "Permission denied", readOnlyRefuses},
  };
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.finalPath);
    const std::vector<std::string> before = names();
    std::unique_ptr<ReplacingFile> file;
    const Error err = createReplacing(c.finalPath, &file);
    ASSERT_FALSE(err.ok());
#ifdef _WIN32
    const std::string prefix = "open " + c.finalPath + ": ";
    EXPECT_EQ(prefix, err.message().substr(0, prefix.size())) << err.message();
    EXPECT_GT(err.message().size(), prefix.size()) << err.message();
#else
    EXPECT_EQ("open " + c.finalPath + ": " + c.systemText, err.message());
#endif
    EXPECT_EQ(before, names());
  }
  EXPECT_EQ("kept", testsupport::readText(toPath(path("только чтение.tif"))));
  fs::permissions(toPath(path("только чтение.tif")), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(ReplacingFileTest, FailedMoveNamesTheFinalPathAndLeavesNothing) {
  const std::string finalPath = path("Y-angle-K.tif");
  testsupport::writeText(toPath(finalPath), "earlier");
  std::unique_ptr<ReplacingFile> file;
  ASSERT_TRUE(createReplacing(finalPath, &file).ok());
  ASSERT_TRUE(file->close().ok());
  // Someone takes the temporary file away before it is moved.
  for (const std::string& name : names()) {
    if (name != "Y-angle-K.tif") fs::remove(toPath(path(name)));
  }
  const Error err = file->commit();
  ASSERT_FALSE(err.ok());
  const std::string prefix = "replace " + finalPath + ": ";
  EXPECT_EQ(prefix, err.message().substr(0, prefix.size())) << err.message();
  EXPECT_EQ(std::vector<std::string>{"Y-angle-K.tif"}, names());
  EXPECT_EQ("earlier", testsupport::readText(toPath(finalPath)));
  // A second commit has nothing left to move.
  EXPECT_FALSE(file->commit().ok());
}

#ifndef _WIN32
TEST_F(ReplacingFileTest, FinalNameTooLongForASuffixGetsAShortTemporaryName) {
  // 250 bytes: a legal name, but not with ".partial-XXXXXX" after it.
  const std::string longName = std::string(246, 'p') + ".tif";
  const std::string finalPath = path(longName);
  std::unique_ptr<ReplacingFile> file;
  const Error err = createReplacing(finalPath, &file);
  ASSERT_TRUE(err.ok()) << err.message();
  ASSERT_TRUE(file->write(bytesOf("plate")).ok());
  const std::vector<std::string> during = names();
  ASSERT_EQ(1u, during.size());
  EXPECT_EQ("platesep-", during[0].substr(0, 9)) << during[0];
  EXPECT_EQ(".partial", during[0].substr(during[0].size() - 8)) << during[0];
  ASSERT_TRUE(file->commit().ok());
  EXPECT_EQ(std::vector<std::string>{longName}, names());
  EXPECT_EQ("plate", testsupport::readText(toPath(finalPath)));
}

TEST_F(ReplacingFileTest, FailedWriteNamesTheFinalPath) {
  // A file-size limit makes the disk "full" after 100 bytes; the limit and
  // the ignored SIGXFSZ stay in the child that the death test runs, which
  // hands its message back in a file outside the folder.
  const std::string finalPath = path("C.tif");
  const fs::path report = dir_.parent_path() / (dir_.filename().u8string() + u8".message");
  testsupport::writeText(toPath(finalPath), "earlier");
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        limit.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::unique_ptr<ReplacingFile> file;
        if (!createReplacing(finalPath, &file).ok()) ::_exit(2);
        const Error err = file->write(bytesOf(std::string(1000, 'x')));
        file.reset();
        limit.rlim_cur = unlimited;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        testsupport::writeText(report, err.message());
        ::_exit(err.ok() ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ("write " + finalPath + ": File too large", testsupport::readText(report));
  fs::remove(report);
  EXPECT_EQ(std::vector<std::string>{"C.tif"}, names());
  EXPECT_EQ("earlier", testsupport::readText(toPath(finalPath)));
}
#endif

}  // namespace
}  // namespace platform
