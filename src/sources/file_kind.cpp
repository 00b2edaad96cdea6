/*
 * Matches the leading bytes of an input against fixed signatures. kindOfSource makes one read at
 * offset 0 into a small buffer and hands what arrived to kindOf, which returns at the first
 * signature that fits.
 */
#include "sources/file_kind.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sources {

FileKind kindOf(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  const auto at = [&](std::size_t offset, std::string_view magic) {
    // The length is tested before memcmp, so a head shorter than offset plus magic is a mismatch
    // and is not read past its end.
    return head.size() >= offset + magic.size() &&
           std::memcmp(head.data() + offset, magic.data(), magic.size()) == 0;
  };
  const auto is = [&](std::string_view magic) { return at(0, magic); };
  // The sv suffix keeps the NUL in the length; as a plain C string "MM\0*" would shrink to "MM".
  if (is("II*\0"sv) || is("MM\0*"sv)) return FileKind::kTiff;
  if (is("II+\0"sv) || is("MM\0+"sv)) return FileKind::kBigTiff;
  if (is("\xFF\xD8\xFF"sv)) return FileKind::kJpeg;
  if (is("\x89PNG\r\n\x1A\n"sv)) return FileKind::kPng;
  if (is("%PDF-"sv)) return FileKind::kPdf;
  if (is("8BPS"sv)) return FileKind::kPsd;
  if (is("GIF87a"sv) || is("GIF89a"sv)) return FileKind::kGif;
  if (is("RIFF"sv) && at(8, "WEBP"sv)) return FileKind::kWebp;
  // "BM" alone begins too many things; a bitmap's next four bytes are its
  // size and the four after them are reserved as 0.
  if (is("BM"sv) && at(6, "\0\0\0\0"sv)) return FileKind::kBmp;
  return FileKind::kUnknown;
}

Error kindOfSource(ByteSource& source, FileKind* kind) {
  std::uint8_t head[kKindBytes];
  std::size_t got = 0;
  if (Error err = source.readAt(0, head, &got); !err.ok()) return err;
  *kind = kindOf(std::span<const std::uint8_t>(head, std::min(got, sizeof head)));
  return Error();
}

}  // namespace sources
