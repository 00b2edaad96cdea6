// A unit-test binary as the child process of its own tests, and changes to
// the environment that last one scope. Tests only.
//
// A test that needs a child with a known behaviour starts this very binary
// with arguments (or under a name) that a check run during static
// initialisation recognises; the check does the small job and ends the
// process before any test runs, so the child needs no program of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The binary's own command line, program name first, as the system holds it.
// Usable during static initialisation, before main has seen argv.
std::vector<std::string> ownArguments();

// The absolute path of the running test binary.
std::string ownPath();

// Sets (or, given nullopt, removes) an environment variable of this process
// and puts the old value back when the scope ends. Programs that this
// process starts, and the program search, see the change.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace testsupport
