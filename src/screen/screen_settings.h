// What a screened run is asked for, and the parsing of the command-line
// texts that ask for it. Each parser returns "" on success, else the problem
// in a few English words for the option parser's message, as for its other
// options ("invalid value ... for flag --NAME: PROBLEM").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen/halftone.h"

namespace screen {

// The scan's pixels per inch across and down.
struct ScanResolution {
  double x = 0;
  double y = 0;
};

struct ScreenSettings {
  double ruling = 0;                               // lines per inch
  std::int64_t deviceResolution = 2400;            // the platesetter's dots per inch
  std::array<double, 4> angles = {15, 75, 0, 45};  // C, M, Y, K, in degrees
  DotShape dot = DotShape::kEuclidean;
};

// The ruling of --screen: a positive decimal number of lines per inch, such
// as 150 or 133.5, at most 1000.
std::string parseRuling(const std::string& text, double* ruling);

// --device-resolution: a whole number of dots per inch from 72 to 20000.
std::string parseDeviceResolution(const std::string& text, std::int64_t* dpi);

// --angles: four decimal numbers of degrees, C,M,Y,K, separated by commas.
std::string parseAngles(const std::string& text, std::array<double, 4>* angles);

// --dot: "euclidean" or "round".
std::string parseDot(const std::string& text, DotShape* dot);

// The combination: a halftone cell at least 2 device pixels across
// (deviceResolution / ruling >= 2). Returns "" or the problem.
std::string checkScreenSettings(const ScreenSettings& settings);

// What the screen mode's options ask for.
struct ScreenRequest {
  bool wanted = false;  // -screen was given
  ScreenSettings settings;
  // The first option given that only the screen mode takes, without its
  // dashes ("dot"); empty when none was.
  std::string screenOnly;
};

// Checks the options as a whole once all are read. Returns "" or the
// message line, in the option parser's words:
//   flag -dot needs -screen
//   invalid value "1000" for flag -screen: too fine for 1999 dpi: a halftone
//   cell needs at least 2 device pixels
std::string checkScreenRequest(const ScreenRequest& request);

}  // namespace screen
