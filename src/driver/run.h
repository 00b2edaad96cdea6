// The values a run derives from its command line before the stages start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The 8-bit ink threshold from the -t value: q = t * 255 / 100 in signed
// 64-bit arithmetic (the product wraps, the quotient truncates toward zero),
// then 255 - q reduced to its low 8 bits. -t 0 gives 255, -t 20 gives 204.
std::uint8_t inkThresholdFor(std::int64_t t);
