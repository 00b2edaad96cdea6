// The process-wide logger: every progress and error line goes to standard
// error, prefixed with the local date and time "YYYY/MM/DD HH:MM:SS ".
// Thread-safe: each record is written in one piece under one lock, so lines
// of concurrent tasks never mix.
#pragma once

#include <string>
#include <string_view>

// Writes one record. A line break is added only when `message` does not
// already end with one; line breaks inside it are written unchanged, and the
// lines after them carry no time prefix.
void logLine(std::string_view message);

// Builds the record that logLine writes, for a given time prefix. Exposed for
// tests.
std::string formatLogRecord(std::string_view timePrefix, std::string_view message);
