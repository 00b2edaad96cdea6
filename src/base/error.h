// Error values: the failure of an operation, told by its message. A
// default-constructed Error means success. Errors are plain values, copied
// and moved freely; no exceptions cross module boundaries.
//
// A failure that another one caused reads the outer context, ": " and the
// inner message (wrap). Callers only ever show or compare the text, so the
// inner error is not kept apart from it.
#pragma once

#include <string>

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A failure with `message` as its whole text.
  static Error failure(std::string message);

  // A failure caused by `cause`: its message reads `context`, ": " and the
  // cause's message. Wrapping a success yields a success.
  static Error wrap(const std::string& context, const Error& cause);

  // Memory the work needs could not be had: the one failure every reader
  // and writer gives for it, "out of memory", whatever it was for.
  static Error outOfMemory();

  bool ok() const { return !failed_; }
  // Whether this is the failure outOfMemory() made (not one wrapped in a
  // context, nor one that only reads the same).
  bool isOutOfMemory() const { return outOfMemory_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  bool outOfMemory_ = false;
  std::string message_;
};
