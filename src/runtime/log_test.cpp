/*
 * Checks the text of log records and what logLine writes to stderr. formatLogRecord is compared
 * directly, with the fixed prefix "P "; logLine is judged by the captured stderr text, so the
 * capture has to begin before the first call and end after the last.
 */
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogTest, RecordAddsALineBreakOnlyWhenMissing) {
  struct Case {
    const char* message;
    const char* want;
  };
  const Case cases[] = {
      {"Этап 1", "P Этап 1\n"},
      {"ends\n", "P ends\n"},
      {"two\nlines", "P two\nlines\n"},
      {"output:\nboom\n", "P output:\nboom\n"},
      {"", "P \n"},
      {"\n", "P \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, formatLogRecord("P ", c.message)) << c.message;
}

TEST(LogTest, LinesCarryTheLocalTimePrefix) {
  testing::internal::CaptureStderr();
  logLine("Входной файл: scan.tif");
  const std::string err = testing::internal::GetCapturedStderr();
  // std::regex, not gtest's: on Windows gtest's own regex knows no {n}.
  EXPECT_TRUE(std::regex_match(
      err,
      std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Входной файл: scan.tif\n")))
      << err;
}

TEST(LogTest, ConcurrentRecordsNeverMix) {
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) logLine(body + "\n" + body);
    });
  }
  for (auto& th : threads) th.join();
  const std::string err = testing::internal::GetCapturedStderr();
  std::istringstream in(err);
  std::string first, second;
  // One captured letter and 199 repeats of it make the 200 letters of body; the record's second
  // line carries no stamp.
  const std::regex stamped("[0-9/]{10} [0-9:]{8} ([a-h])\\1{199}");
  int records = 0;
  while (std::getline(in, first)) {
    ASSERT_TRUE(std::getline(in, second));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, stamped)) << first.substr(0, 40);
    // Both halves must hold the same letter, so a line from another thread in between fails here.
    EXPECT_EQ(std::string(200, m[1].str()[0]), second);
    ++records;
  }
  EXPECT_EQ(8 * 200, records);
}

}  // namespace
