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
  // The time is taken under the lock so that records appear in time order.
  const std::string record = formatLogRecord(timePrefix(), message);
  platform::writeStandardError(record);
}
