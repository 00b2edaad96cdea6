// Error values: the failure of an operation, as a message and, optionally,
// the error that caused it. A default-constructed Error means success.
// Errors are plain values, copied and moved freely; no exceptions cross
// module boundaries.
#pragma once

#include <memory>
#include <string>

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A failure with a message of its own and no cause.
  static Error failure(std::string message);

  // A failure that keeps `cause`: its message reads `context`, ": " and the
  // cause's message. Wrapping a success yields a success.
  static Error wrap(const std::string& context, Error cause);

  // A failure whose message is given in full by the caller, keeping `cause`
  // for inspection. Used where the wrapping text is not a plain prefix, as in
  // "channel %s: %w\n%s".
  static Error withCause(std::string message, Error cause);

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  bool failed_ = false;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};
