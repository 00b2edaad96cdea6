#include "runtime/log.h"

#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace {

std::mutex& logMutex() {
  // Never destroyed: worker threads may still log while the main thread
  // leaves, and a fatal ends the process without running destructors anyway.
  static std::mutex* m = new std::mutex;
  return *m;
}

std::string timePrefix() {
  const platform::LocalTime t = platform::localTimeNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// Guarded by logMutex(): the width of the progress line now on the
// terminal (0: none), and whether info records are dropped.
std::size_t progressWidth = 0;
bool quietLog = false;

// What takes the progress line away: back to the line's start, blanks over
// it, back again. Blanks rather than a terminal's erase sequence, which not
// every Windows console reads.
std::string progressEraser() {
  if (progressWidth == 0) return std::string();
  std::string text = "\r" + std::string(progressWidth, ' ') + "\r";
  progressWidth = 0;
  return text;
}

// The number of characters (not bytes) of UTF-8 text.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void writeRecord(std::string_view message) {
  // The time is taken under the lock so that records appear in time order.
  const std::string record = progressEraser() + formatLogRecord(timePrefix(), message);
  platform::writeStandardError(record);
}

}  // namespace

std::string formatLogRecord(std::string_view prefix, std::string_view message) {
  std::string record;
  record.reserve(prefix.size() + message.size() + 1);
  record.append(prefix);
  record.append(message);
  if (message.empty() || message.back() != '\n') record.push_back('\n');
  return record;
}

void logLine(std::string_view message) {
  std::lock_guard<std::mutex> lock(logMutex());
  if (quietLog) return;
  writeRecord(message);
}

void logNotice(std::string_view message) {
  std::lock_guard<std::mutex> lock(logMutex());
  writeRecord(message);
}

void setLogQuiet(bool quiet) {
  std::lock_guard<std::mutex> lock(logMutex());
  quietLog = quiet;
}

void showProgress(std::string_view text) {
  std::lock_guard<std::mutex> lock(logMutex());
  // One write: the earlier line rubbed out and the new one drawn.
  std::string out = progressEraser();
  out.append(text);
  progressWidth = columns(text);
  platform::writeStandardError(out);
}

void clearProgress() {
  std::lock_guard<std::mutex> lock(logMutex());
  const std::string out = progressEraser();
  if (!out.empty()) platform::writeStandardError(out);
}
