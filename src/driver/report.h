// The JSON report of a platesep-direct run, for hosts that judge a run by
// what it writes: one object with the program, its version and one entry per
// input, in the order given. The keys and the reason codes are fixed; see
// the manual page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PlateReport {
  std::string label;
  std::string path;
  std::uint64_t bytes = 0;
  double coverage = 0;        // percent of full ink over the whole plate
  std::vector<double> zones;  // the same per vertical stripe; empty without --zones
};

struct InputReport {
  enum class Outcome { kOk, kRefused, kFailed };
  std::string path;
  Outcome outcome = Outcome::kOk;
  std::string reason;   // a reason code; empty for a file that succeeded
  std::string message;  // the failure's log line without its time; empty for success
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::pair<double, double>> resolution;
  double seconds = 0;
  std::vector<PlateReport> plates;  // the seven plates, in plate order, for a file that succeeded
};

// The report as one JSON object and a line break. Texts are written as
// UTF-8 with JSON's escapes; bytes that are not UTF-8 (a POSIX file name may
// hold any) become U+FFFD, so the report stays valid JSON. Numbers of
// percent carry six decimals.
std::string reportJson(const std::string& version, const std::vector<InputReport>& inputs);

// A text as a JSON string, quotes included.
std::string jsonString(const std::string& text);
