// What unit tests share: scratch folders, UTF-8 paths, whole files as bytes,
// byte sources and sinks in memory, and the log lines a piece of code wrote.
// Tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/memory_io.h"

namespace testsupport {

// A UTF-8 text as a path, and back; the same bytes on every system.
std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& path);

// A new, empty folder for one test: `name` under $PLATESEP_TEST_TMP when
// that is set and not empty (CTest sets it to a folder of the build), else
// under the system's temporary folder. Anything of that name is removed
// first. The path is absolute.
std::filesystem::path scratchDir(const std::string& name);

// The same for the running GoogleTest test, named after its suite and name
// with `prefix` in front.
std::filesystem::path scratchDirForTest(const std::string& prefix = "");

// A whole file's bytes (empty when it cannot be read), and writing one.
Bytes readFile(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void writeText(const std::filesystem::path& path, const std::string& text);

// Whether this process can open the existing file `path` for writing, without
// changing it. A read-only file refuses ordinary users, but not the
// super-user, nor the super-user running a Windows program under wine.
bool canOpenForWriting(const std::filesystem::path& path);

// Packs a string of '0' and '1' (blanks ignored) into bytes, the first bit
// in the most significant position, the last byte padded with zero bits: a
// bit stream written as the code tables of a standard spell it.
Bytes bitsToBytes(std::string_view bits);

// The lines of captured log output without their time prefix
// "YYYY/MM/DD HH:MM:SS ".
std::vector<std::string> logMessages(const std::string& captured);

}  // namespace testsupport
