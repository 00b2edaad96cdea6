// The TIFF reader's own failure messages, shared by its parts. A file that
// breaks the format gives "tiff: invalid format: DETAIL", a valid feature
// that is not decoded "tiff: unsupported feature: DETAIL"; data that lies
// beyond the end of the file gives "EOF", and data that ends inside a
// header or a compressed stream "unexpected EOF"; memory that cannot be had
// "out of memory".
#pragma once

#include <string>

#include "base/error.h"

namespace tiffin {

inline Error invalidFormat(const std::string& detail) {
  return Error::failure("tiff: invalid format: " + detail);
}

inline Error unsupportedFeature(const std::string& detail) {
  return Error::failure("tiff: unsupported feature: " + detail);
}

inline Error endOfFile() { return Error::failure("EOF"); }

inline Error unexpectedEndOfFile() { return Error::failure("unexpected EOF"); }

// Memory for a buffer the file's layout calls for could not be had.
inline Error outOfMemory() { return Error::failure("out of memory"); }

}  // namespace tiffin
