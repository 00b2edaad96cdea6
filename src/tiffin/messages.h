// The TIFF reader's own failure messages, shared by its parts. A file that
// breaks the format gives "tiff: invalid format: DETAIL", a valid feature
// that is not decoded "tiff: unsupported feature: DETAIL"; data that lies
// beyond the end of the file gives "EOF", and data that ends inside a
// header or a compressed stream "unexpected EOF". Memory that cannot be had
// is base's one Error::outOfMemory().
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

}  // namespace tiffin
