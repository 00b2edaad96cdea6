// Helpers shared by the plate stage's tests: scratch directories, files and
// plate bytes as byte vectors, and the log lines a stage wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "plates/gray_raster.h"
#include "platform/platform.h"
#include "tiffout/tiff_writer.h"

namespace plate_test {

using Bytes = std::vector<std::uint8_t>;

// An empty directory for one test, under $PLATESEP_TEST_TMP (set by CTest)
// or the system's temporary directory.
inline std::filesystem::path freshDir(const std::string& name) {
  const char* base = std::getenv("PLATESEP_TEST_TMP");
  std::filesystem::path dir = (base != nullptr && *base != '\0') ? std::filesystem::path(base)
                                                                : std::filesystem::temp_directory_path();
  dir /= name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MemorySink : public ByteSink {
 public:
  Error write(std::span<const std::uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Error();
  }
  Bytes bytes;
};

// The plate file that the writer makes for these pixels.
inline Bytes plateFile(std::int64_t w, std::int64_t h, const Bytes& pixels) {
  MemorySink sink;
  EXPECT_TRUE(writeGrayscaleTiff(sink, GrayView{w, h, pixels.data()}).ok());
  return sink.bytes;
}

// The log lines without their time prefix "YYYY/MM/DD HH:MM:SS ".
inline std::vector<std::string> logMessages(const std::string& captured) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < captured.size()) {
    std::size_t end = captured.find('\n', at);
    if (end == std::string::npos) end = captured.size();
    const std::string line = captured.substr(at, end - at);
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    at = end + 1;
  }
  return lines;
}

// What a stage returned and logged.
struct StageRun {
  Error err;
  std::vector<std::string> log;
};

}  // namespace plate_test
