/*
 * Gives tests their files, paths and small text conversions. Folder names pass through one UTF-8
 * conversion, and the per-test folder is the named folder with a name built from the running test.
 * Whole files are read and written in binary mode, so no line ending is translated on any system.
 */
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

std::filesystem::path toPath(const std::string& utf8) {
  // Going through char8_t marks the bytes as UTF-8; a plain narrow string would be read in the
  // system's own encoding on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string fromPath(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

std::filesystem::path scratchDir(const std::string& name) {
  const char* base = std::getenv("PLATESEP_TEST_TMP");
  const std::filesystem::path root =
      (base != nullptr && *base != '\0') ? toPath(base) : std::filesystem::temp_directory_path();
  const std::filesystem::path dir = std::filesystem::absolute(root) / toPath(name);
  // Clearing first means a second call with the same name empties what the first one filled.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path scratchDirForTest(const std::string& prefix) {
  // Null outside a running test, so call this only from a test body or its fixture's SetUp or
  // TearDown.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = prefix + info->test_suite_name() + "." + info->name();
  // Parameterised tests carry '/' in their names.
  std::replace(name.begin(), name.end(), '/', '_');
  return scratchDir(name);
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool canOpenForWriting(const std::filesystem::path& path) {
  // Opening with both in and out neither creates a missing file nor truncates an existing one; out
  // alone would do both.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  return f.is_open();
}

Bytes bitsToBytes(std::string_view bits) {
  Bytes out;
  int n = 0;
  for (const char c : bits) {
    if (c == ' ') continue;
    if (n % 8 == 0) out.push_back(0);
    // n counts bits, not characters, so blanks never shift a position: "1 01" gives 0xA0.
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

std::vector<std::string> logMessages(const std::string& captured) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < captured.size()) {
    std::size_t end = captured.find('\n', at);
    if (end == std::string::npos) end = captured.size();
    const std::string line = captured.substr(at, end - at);
    // The prefix is 19 characters and a blank; a shorter line is kept whole.
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    at = end + 1;
  }
  return lines;
}

}  // namespace testsupport
