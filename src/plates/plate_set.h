// Writing the seven plates of one image all seven or none, as
// platesep-direct does: the seven plate files (PlateFile) are written side
// by side, a band of rows at a time, and moved into place only once all
// seven are complete. A failure, or a run killed before the moves, leaves
// the set of seven that stood there before, every one of them; only a kill
// inside the moves themselves (a matter of microseconds) can leave some
// plates of this run beside some of the run before. Runs on the calling
// thread, but different plates may be appended from different threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "plates/plate_file.h"
#include "tiffout/tiff_writer.h"

class AllOrNonePlateSet {
 public:
  AllOrNonePlateSet() = default;
  AllOrNonePlateSet(const AllOrNonePlateSet&) = delete;
  AllOrNonePlateSet& operator=(const AllOrNonePlateSet&) = delete;
  // Uncommitted, removes the temporary files: every final name keeps what
  // it held.
  ~AllOrNonePlateSet();

  // Creates the seven temporary files for plates of width x height beside
  // BASE_separation_LABEL.tif (BASE from `inputPath`) and writes what comes
  // before their pixels. `format` says how the plates are written (the
  // fixed layout by default); compressed plates are coded on up to
  // `threads` threads (0: every core), and their lengths are known only
  // once their last strip is coded. Errors: that of checkPlateSize;
  // PlateFile's creating and encoding lines.
  Error open(const std::string& inputPath, std::int64_t width, std::int64_t height,
             const PlateFormat& format = {}, unsigned threads = 0);

  // Appends the next rows of one plate (0 to 6, in plate order: C, M, Y, K,
  // Y-angle-C, Y-angle-M, Y-angle-K); several threads may append to
  // different plates at once, and the plates must end up with the same
  // number of rows. Errors: PlateFile's encoding line; "tiffout: pixel
  // bands do not add up to N bytes" for a band that runs past the plate's
  // size.
  Error appendTo(std::size_t plate, std::span<const std::uint8_t> band);

  // Once every row is appended: completes and closes the seven files, moves
  // them over their final names in plate order, and then logs
  // " -> Файл-пластина сохранен: NAME" for each. Errors: PlateFile's
  // encoding and moving lines, and the same "do not add up" for rows
  // missing.
  Error commit();

 private:
  PlateLayout layout_;
  std::array<PlateFile, 7> files_;
  std::array<std::optional<PlateWriter>, 7> writers_;
  // For compressed plates instead of writers_: each plate's strips as they
  // fill, coded by the encoders of one pool.
  std::unique_ptr<StripEncoderPool> encoders_;
  std::array<std::unique_ptr<StripPlateWriter>, 7> strips_;
};
