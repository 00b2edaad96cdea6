// A GoogleTest fixture for tests that work on files: a fresh scratch folder
// per test, removed afterwards, with UTF-8 paths inside it. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "testing/test_support.h"

namespace testsupport {

class ScratchFolderTest : public ::testing::Test {
 protected:
  // `prefix` goes in front of the folder's name; a non-ASCII one makes every
  // path the test uses a non-ASCII path.
  explicit ScratchFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override { dir_ = scratchDirForTest(prefix_); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The UTF-8 path of `name` inside the folder.
  std::string path(const std::string& name) const { return fromPath(dir_ / toPath(name)); }

  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir_)) {
      out.push_back(fromPath(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace testsupport
