#include "base/error.h"

#include <utility>

Error Error::failure(std::string message) {
  Error e;
  e.failed_ = true;
  e.message_ = std::move(message);
  return e;
}

Error Error::wrap(const std::string& context, Error cause) {
  if (cause.ok()) return cause;
  std::string message = context + ": " + cause.message();
  return withCause(std::move(message), std::move(cause));
}

Error Error::withCause(std::string message, Error cause) {
  Error e = failure(std::move(message));
  if (!cause.ok()) e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}
