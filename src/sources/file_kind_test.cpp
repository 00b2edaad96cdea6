/*
 * Checks the signature table of kindOf on short byte strings, then the reading done by
 * kindOfSource on a source that counts its reads. The near misses matter as much as the matches:
 * they are cut short, have bytes swapped or share only a prefix.
 */
#include "sources/file_kind.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/memory_io.h"

namespace sources {
namespace {

using testsupport::Bytes;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(FileKindTest, TellsEachKindFromItsFirstBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    FileKind want;
  };
  // The s suffix keeps embedded and trailing NULs in each head, which the TIFF, BMP and RIFF rows
  // depend on.
  const Case cases[] = {
      {"II*\0\x08\0\0\0"s, FileKind::kTiff},
      {"MM\0*\0\0\0\x08"s, FileKind::kTiff},
      {"II+\0\x08\0\0\0\x10\0\0\0"s, FileKind::kBigTiff},
      {"MM\0+\0\x08\0\0"s, FileKind::kBigTiff},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, FileKind::kJpeg},
      {"\xFF\xD8\xFF\xEE"s, FileKind::kJpeg},
      {"\x89PNG\r\n\x1A\n\0\0\0\x0D"s, FileKind::kPng},
      {"%PDF-1.7\n%"s, FileKind::kPdf},
      {"8BPS\0\x01\0\0\0\0\0\0"s, FileKind::kPsd},
      {"8BPS\0\x02\0\0\0\0\0\0"s, FileKind::kPsd},  // PSB, the large document format
      {"GIF89a\x10\0"s, FileKind::kGif},
      {"GIF87a"s, FileKind::kGif},
      {"BM\x36\x10\x0E\0\0\0\0\0\x36\0"s, FileKind::kBmp},
      {"RIFF\x24\x10\0\0WEBPVP8 "s, FileKind::kWebp},
      // Near misses.
      {""s, FileKind::kUnknown},
      {"II"s, FileKind::kUnknown},
      {"II*"s, FileKind::kUnknown},
      {"IM*\0"s, FileKind::kUnknown},
      {"II\0*"s, FileKind::kUnknown},
      {"MM*\0"s, FileKind::kUnknown},
      {"\xFF\xD8\0\0"s, FileKind::kUnknown},
      {"BMP file"s, FileKind::kUnknown},
      {"RIFF\x24\x10\0\0WAVEfmt "s, FileKind::kUnknown},
      {"GIF90a"s, FileKind::kUnknown},
      {"%PDF"s, FileKind::kUnknown},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the head, so a failing row with unprintable bytes can still be told
    // from the others.
    EXPECT_EQ(c.want, kindOf(bytesOf(c.head))) << testing::PrintToString(c.head);
  }
}

TEST(FileKindTest, ReadsOnlyTheFirstBytesOfASource) {
  Bytes file = bytesOf(std::string("\xFF\xD8\xFF\xDB", 4));
  // The file is far longer than kKindBytes, so a reader that took in all of it would fail the
  // largestRead check below.
  file.resize(100000, 0x55);
  testsupport::MemorySource source(file);
  FileKind kind = FileKind::kUnknown;
  ASSERT_TRUE(kindOfSource(source, &kind).ok());
  EXPECT_EQ(FileKind::kJpeg, kind);
  EXPECT_EQ(1, source.reads());
  EXPECT_EQ(kKindBytes, source.largestRead());

  testsupport::MemorySource empty(Bytes{});
  ASSERT_TRUE(kindOfSource(empty, &kind).ok());
  // kind still held kJpeg from the first source, so this also shows that an empty source
  // overwrites the old value.
  EXPECT_EQ(FileKind::kUnknown, kind);
}

}  // namespace
}  // namespace sources
