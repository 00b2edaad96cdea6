/*
 * Joins one newline-ended line per library into a single string, with the JPEG line chosen by the
 * preprocessor.
 */
#include "codecs/library_versions.h"

#include <cstddef>
#include <cstdio>

// jpeglib.h needs the standard types declared before it.
#include <jpeglib.h>
#include <lzma.h>
#include <zstd.h>

#define PLATESEP_TEXT_OF(x) #x
// The extra level expands x before # quotes it; PLATESEP_TEXT_OF(JPEG_LIB_VERSION) alone would
// give the macro's name, not its value.
#define PLATESEP_TEXT(x) PLATESEP_TEXT_OF(x)

namespace codecs {

std::string libraryVersions() {
  std::string text;
#ifdef LIBJPEG_TURBO_VERSION
  text += "libjpeg-turbo " PLATESEP_TEXT(LIBJPEG_TURBO_VERSION) "\n";
#else
  text += "libjpeg " PLATESEP_TEXT(JPEG_LIB_VERSION) "\n";
#endif
  text += std::string("libzstd ") + ZSTD_versionString() + "\n";
  text += std::string("liblzma ") + lzma_version_string() + "\n";
  return text;
}

}  // namespace codecs
