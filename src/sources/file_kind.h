// What kind of file an input is, told from its first bytes: the one place
// where platesep-direct recognises a file by its content rather than by
// its name. The kinds it reads (TIFF, BigTIFF, JPEG) and the kinds a
// print shop is likely to hand it instead, so that a refusal can say what
// the file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_io.h"
#include "base/error.h"

namespace sources {

enum class FileKind {
  kTiff,     // "II" 42 or "MM" 42
  kBigTiff,  // "II" 43 or "MM" 43
  kJpeg,     // FF D8 FF: a start-of-image marker and the next marker
  kPng,
  kPdf,
  kPsd,  // Photoshop's own format, PSD or PSB
  kGif,
  kBmp,
  kWebp,
  kUnknown,  // none of these (also an empty file)
};

// The most leading bytes kindOf looks at; it takes fewer.
inline constexpr std::size_t kKindBytes = 12;

// The kind of a file that begins with `head` (its first kKindBytes bytes,
// or the whole file when it is shorter).
FileKind kindOf(std::span<const std::uint8_t> head);

// Reads the first bytes of `source` and tells its kind. A read failure of
// the source comes back unchanged.
Error kindOfSource(ByteSource& source, FileKind* kind);

}  // namespace sources
