/*
 * Builds each new failure through failure(), the one place that sets failed_.
 */
#include "base/error.h"

#include <utility>

Error Error::failure(std::string message) {
  Error e;
  e.failed_ = true;
  e.message_ = std::move(message);
  return e;
}

Error Error::outOfMemory() {
  Error e = failure("out of memory");
  e.outOfMemory_ = true;
  return e;
}

Error Error::wrap(const std::string& context, const Error& cause) {
  if (cause.ok()) return cause;
  // Starts with outOfMemory_ false, whatever the cause had.
  return failure(context + ": " + cause.message());
}
