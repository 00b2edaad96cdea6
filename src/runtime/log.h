// The process-wide logger: every progress and error line goes to standard
// error, prefixed with the local date and time "YYYY/MM/DD HH:MM:SS ".
// Thread-safe: each record is written in one piece under one lock, so lines
// of concurrent tasks never mix.
#pragma once

#include <string>
#include <string_view>

// Writes one record. A line break is added only when `message` does not
// already end with one; line breaks inside it are written unchanged, and the
// lines after them carry no time prefix. A progress line on the terminal is
// cleared first. Nothing is written while the log is quiet.
void logLine(std::string_view message);

// Writes one record that a quiet log keeps too: a warning, an error, a
// summary.
void logNotice(std::string_view message);

// Quiet: logLine writes nothing from now on; logNotice still writes.
void setLogQuiet(bool quiet);

// Shows `text` (one line, no line break) as the progress line at the foot of
// standard error, in place of the one shown before: the caller shows it only
// where standard error is a terminal. The next record, or clearProgress,
// takes it away again, so the log itself never holds it.
void showProgress(std::string_view text);
void clearProgress();

// Builds the record that logLine writes, for a given time prefix. Exposed for
// tests.
std::string formatLogRecord(std::string_view timePrefix, std::string_view message);
