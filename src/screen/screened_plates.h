// The four screened plates of a CMYK image, made band by band from a band
// source: BASE_screen_C.tif, _M, _Y and _K, 1-bit Group 4 TIFFs at the
// device resolution. C, M and K are their contone plates screened at their
// angles; Y is the union of the four yellow plates, each screened at the
// angle of the ink it stands in for (Y at yellow's, Y-angle-C at cyan's,
// Y-angle-M at magenta's, Y-angle-K at black's). The yellow rule gives each
// pixel's yellow to one of the four, so the four screened yellows are
// disjoint and their union is the yellow of each pixel screened at the angle
// of the plate it went to: that is how the union is made, in one pass.
//
// Memory: a few strips of device rows per thread and the scan rows under
// them, never the plate; the strips are screened and coded on all threads
// the process may use. All four plates or none, as for the contone set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bands/cmyk_bands.h"
#include "base/error.h"
#include "screen/screen_settings.h"

namespace screen {

// The plates' letters, in the order they are written and logged:
// BASE_screen_LETTER.tif.
inline constexpr std::array<const char*, 4> kScreenedLetters = {"C", "M", "Y", "K"};

// The device rows of one strip of a screened plate.
inline constexpr std::int64_t kStripRows = 256;

// The scan resolution a file states, in pixels per inch; nothing when it
// states none, only an aspect ratio, or a zero.
std::optional<ScanResolution> scanResolutionOf(const bands::ImageFacts& facts);

// Makes the four plates of `source`, a scan at `scanResolution` (positive
// on both axes), beside `inputPath` and logs " -> Файл-пластина сохранен:
// NAME" for each once all four are in place. `beforePlates` is called once
// the first band is read, before any plate file is made. A failure to read a
// band is stored in *readError and ends the run with no plate changed; the
// result is then no error. Otherwise returns the writing error, also with no
// plate changed:
//   размер растрированной пластины WxH точек вне пределов формата (...)
//   не удалось создать финальный файл NAME: open NAME: system text
//   не удалось закодировать финальный канал LABEL: write NAME: system text
//   не удалось переместить финальный канал LABEL: replace NAME: system text
// `threads` is how many threads screen at once (at least 1). When all four
// are in place and `inked` is given, it holds each plate's share of inked
// device pixels (0 to 1), in the plates' order.
Error writeScreenedPlates(bands::CmykBandSource& source, const std::string& inputPath,
                          std::uint8_t inkThreshold, const ScreenSettings& settings,
                          ScanResolution scanResolution, unsigned threads,
                          const std::function<void()>& beforePlates, Error* readError,
                          std::array<double, 4>* inked = nullptr);

}  // namespace screen
