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

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};
