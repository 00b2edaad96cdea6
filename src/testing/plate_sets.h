// Sets of seven plates in tests: their file names, and the plates of four
// whole channel rasters written all seven or none. Header-only; tests only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/gray_view.h"
#include "base/inks.h"
#include "plates/plate_set.h"
#include "plates/plate_writing.h"
#include "plates/redistribute.h"

namespace testsupport {

// The seven plate files of an input whose path without its extension is
// `base`, in plate order: BASE_separation_LABEL.tif.
inline std::vector<std::string> plateNames(const std::string& base) {
  std::vector<std::string> names;
  for (const char* label : kPlateLabels) names.push_back(base + "_separation_" + label + ".tif");
  return names;
}

// What platesep-direct writes from its bands, for tests that compare it
// with the plates written plate by plate: the yellow worked out chunk by
// chunk, all seven plates appended side by side.
// Errors: those of checkChannelSizes and of AllOrNonePlateSet.
inline Error writePlateSet(const std::array<GrayView, 4>& channels, const std::string& inputPath,
                           std::uint8_t inkThreshold) {
  if (Error err = checkChannelSizes(channels); !err.ok()) return err;
  const GrayView& c = channels[0];
  AllOrNonePlateSet plates;
  if (Error err = plates.open(inputPath, c.width, c.height); !err.ok()) return err;
  const auto width = static_cast<std::size_t>(c.width);
  const std::size_t pixels = width * static_cast<std::size_t>(c.height);
  const std::size_t chunkBytes = yellowChunkBytes(width, static_cast<std::size_t>(c.height));
  std::vector<std::uint8_t> yellow(4 * chunkBytes);
  std::uint8_t* const y = yellow.data();
  const YellowPlates out{y, y + chunkBytes, y + 2 * chunkBytes, y + 3 * chunkBytes};
  const std::array<const std::uint8_t*, 4> inks = {channels[0].pixels, channels[1].pixels,
                                                   channels[2].pixels, channels[3].pixels};
  const Error err = redistributeInChunks(
      inks, pixels, chunkBytes, inkThreshold, out, [&](std::size_t done, std::size_t n) {
        // In plate order: C, M, Y, K, Y-angle-C, Y-angle-M, Y-angle-K.
        const std::array<const std::uint8_t*, 7> bands = {
            inks[0] + done, inks[1] + done, out.y,     inks[3] + done,
            out.angleC,     out.angleM,     out.angleK};
        for (std::size_t plate = 0; plate < bands.size(); ++plate) {
          if (Error e = plates.appendTo(plate, {bands[plate], n}); !e.ok()) return e;
        }
        return Error();
      });
  if (!err.ok()) return err;
  return plates.commit();
}

}  // namespace testsupport
