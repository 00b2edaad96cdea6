// Other programs that write image files, for tests that check the readers
// against what outside producers write: libtiff's tools, libvips,
// ImageMagick 6, GraphicsMagick. Absent on Windows builds and wherever they
// are not installed; tests then skip. Header-only; tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"

namespace testsupport {

// The full path of a producer, or "" when it cannot be run here. ImageMagick
// 6 is named by its full path, /usr/bin/convert, since another program
// called convert may come first on PATH.
inline std::string producer(const std::string& name) {
#ifdef _WIN32
  (void)name;
  return "";
#else
  if (!name.empty() && name[0] == '/') return std::filesystem::exists(name) ? name : "";
  std::string path;
  return platform::findProgram(name, &path).ok() ? path : "";
#endif
}

// Runs a producer found by producer(); the error carries its output.
inline Error runProducer(const std::string& path, const std::vector<std::string>& args) {
  std::string output;
  const Error err = platform::runProgram(path, args, &output);
  if (!err.ok()) return Error::failure(path + ": " + err.message() + ": " + output);
  return Error();
}

// One way of writing a file from another: a producer and its arguments, in
// which "IN" and "OUT" stand for the two paths.
struct Production {
  std::string tool;  // a name for producer()
  std::vector<std::string> args;
  std::string label() const {
    std::string text = tool;
    for (const std::string& a : args) text += " " + a;
    return text;
  }
};

// Pillow's way of saving with `options` (Python keyword arguments), run by
// Debian's own python3, which has the python3-pil package.
inline Production pillowSave(const std::string& options) {
  return Production{
      "/usr/bin/python3",
      {"-c",
       "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], " + options +
           ")",
       "IN", "OUT"}};
}

// Writes `out` from `in` with `p`. An empty result means it was written; a
// producer that is missing gives "missing: TOOL", a failure its message.
inline std::string produce(const Production& p, const std::filesystem::path& in,
                           const std::filesystem::path& out) {
  const std::string path = producer(p.tool);
  if (path.empty()) return "missing: " + p.tool;
  std::vector<std::string> args;
  for (const std::string& a : p.args)
    args.push_back(a == "IN" ? in.string() : a == "OUT" ? out.string() : a);
  const Error err = runProducer(path, args);
  return err.ok() ? "" : err.message();
}

// Writes `out` from `in` with each of `productions` in turn and hands the
// production to `check`, which reads `out`. Producers that are missing are
// passed over and the test is marked skipped once the loop is through, so
// that a machine without them does not pass for one that checked them. A
// production that fails, or a failed ASSERT in `check`, does not keep the
// others from being checked.
inline void forEachProduction(const std::vector<Production>& productions,
                              const std::filesystem::path& in, const std::filesystem::path& out,
                              const std::function<void(const Production&)>& check) {
  std::vector<std::string> missing;
  for (const Production& p : productions) {
    const std::string problem = produce(p, in, out);
    if (problem.rfind("missing: ", 0) == 0) {
      missing.push_back(p.tool);
      continue;
    }
    EXPECT_EQ("", problem) << p.label();
    if (problem.empty()) check(p);
  }
  if (!missing.empty()) GTEST_SKIP() << "producers missing: " << missing.front();
}

}  // namespace testsupport
