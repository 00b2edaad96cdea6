/*
 * Asks the operating system for the process's command line and path, and swaps environment
 * variables for a scope. Each platform has its own variable and setVariable, where nullopt stands
 * for an absent variable, so ScopedEnvironment saves and restores through them without platform
 * branches.
 */
#include "testing/child_process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/platform.h"
#include "testing/test_support.h"

namespace testsupport {
namespace {

#ifdef _WIN32
std::optional<std::string> variable(const std::string& name) {
  const wchar_t* v = _wgetenv(toPath(name).wstring().c_str());
  if (v == nullptr) return std::nullopt;
  return fromPath(std::filesystem::path(std::wstring(v)));
}
void setVariable(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime passes the change on to the process environment, which
  // the program search and child processes read. "NAME=" removes it.
  const std::wstring entry =
      toPath(name).wstring() + L"=" + (value ? toPath(*value).wstring() : L"");
  // An empty value builds the same entry as nullopt, so here it removes the variable too.
  _wputenv(entry.c_str());
}
#else
std::optional<std::string> variable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  // Copied at once, as a later setenv or unsetenv may invalidate the pointer.
  return std::string(v);
}
void setVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}
#endif

}  // namespace

std::vector<std::string> ownArguments() {
#ifdef _WIN32
  return platform::commandLineArguments(0, nullptr);
#else
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (const char c : all) {
    // A NUL ends each argument, so "a\0\0b\0" gives "a", "" and "b": empty arguments survive.
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return args;
#endif
}

std::string ownPath() {
#ifdef _WIN32
  // A relative program name is resolved against the current directory, so call this before
  // changing it.
  return fromPath(std::filesystem::absolute(toPath(ownArguments()[0])));
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// saved_ reads name_, not the moved-from name; this relies on name_ being declared first.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(variable(name_)) {
  setVariable(name_, value);
}

// Nested scopes for one variable must end in reverse order to bring back the first value.
ScopedEnvironment::~ScopedEnvironment() { setVariable(name_, saved_); }

}  // namespace testsupport
