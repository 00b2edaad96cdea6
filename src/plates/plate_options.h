// platesep-direct's plate options, --resolution and --compress: their
// values checked as option errors, and the plate format they give together
// with what the input file says.
#pragma once

#include <cstdint>
#include <string>

#include "bands/cmyk_bands.h"
#include "codecs/strip_encoder.h"
#include "tiffout/tiff_writer.h"

// The --resolution value: not given (the fixed 72 dpi), "keep", or N dpi.
struct ResolutionOption {
  bool keep = false;
  std::uint32_t dpi = 0;  // 0: not given
};

// The highest --resolution N.
inline constexpr std::uint32_t kMaxResolutionOption = 100000;

// "" for a good --resolution value ("keep", or a decimal N from 1 to
// 100000), else the problem for the option error.
std::string checkResolutionOption(const std::string& text);
// The value of a text checkResolutionOption accepts; "" is not given.
ResolutionOption resolutionOption(const std::string& text);

// "" for a good --compress value (none, lzw, deflate, packbits), else the
// problem.
std::string checkCompressionOption(const std::string& text);
// The kind a text checkCompressionOption accepts names; "" is none.
codecs::PlateCompression compressionOption(const std::string& text);

// The plates' format for the options and the input's facts, for plates of
// any size. With "keep" the plates state the file's resolution in its own
// unit, so their physical size is the scan's; a file that states none, or
// only an aspect ratio, gives 72 dpi and in *warning the line that says
// so (else *warning is empty).
PlateFormat plateFormatFor(const ResolutionOption& resolution, codecs::PlateCompression compression,
                           const bands::ImageFacts& facts, std::string* warning);

// The line that tells of the extra channels the plates leave out, with
// their names where the file gives them; empty when there are none.
std::string leftOutChannelsLine(const bands::ImageFacts& facts);
