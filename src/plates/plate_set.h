// Writing the seven plates of one image side by side, a band of rows at a
// time, all seven or none: each plate is written under a temporary name
// beside its final name, and the seven are moved into place only once all
// seven are complete. A failure, or a run killed before the moves, leaves
// the set of seven that stood there before, every one of them; only a kill
// inside the moves themselves (a matter of microseconds) can leave some
// plates of this run beside some of the run before. Runs on the calling
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/gray_view.h"
#include "platform/platform.h"

class PlateSetWriter {
 public:
  PlateSetWriter() = default;
  PlateSetWriter(const PlateSetWriter&) = delete;
  PlateSetWriter& operator=(const PlateSetWriter&) = delete;
  // Uncommitted, removes the temporary files: every final name keeps what
  // it held.
  ~PlateSetWriter();

  // Creates the seven temporary files for plates of width x height beside
  // BASE_separation_LABEL.tif (BASE from `inputPath`) and writes what comes
  // before their pixels. Errors: that of checkPlateSize;
  //   не удалось создать финальный файл NAME: open NAME: system text
  //   не удалось закодировать финальный канал LABEL: write NAME: system text
  Error open(const std::string& inputPath, std::int64_t width, std::int64_t height);

  // Appends the next rows of the seven plates, given in plate order (C, M,
  // Y, K, Y-angle-C, Y-angle-M, Y-angle-K), each as many whole rows as the
  // others. Error: the encoding error above, for the first plate whose write
  // fails; "tiffout: pixel bands do not add up to N bytes" for bands that
  // run past the plates' size.
  Error append(const std::array<std::span<const std::uint8_t>, 7>& bands);
  // The same for one plate (0 to 6, in plate order), so that several
  // threads may write different plates at once; the plates must end up
  // with the same number of rows.
  Error appendTo(std::size_t plate, std::span<const std::uint8_t> band);

  // Once every row is appended: completes and closes the seven files, moves
  // them over their final names in plate order, and then logs
  // " -> Файл-пластина сохранен: NAME" for each. Errors: the encoding error
  // above (also "close NAME: ..." when the system reports the failure on
  // closing), for rows missing "tiffout: pixel bands do not add up to N
  // bytes", and
  //   не удалось переместить финальный канал LABEL: replace NAME: system text
  Error commit();

 private:
  struct PlateFile {
    std::string fileName;
    std::unique_ptr<platform::ReplacingFile> file;
  };
  Error encodingError(std::size_t plate, Error cause) const;
  // open() once the size is checked; may throw std::bad_alloc.
  Error create(const std::string& inputPath, std::int64_t width, std::int64_t height);

  std::array<PlateFile, 7> plates_;
  std::array<std::uint8_t, 8> head_{};
  std::span<const std::uint8_t> headBytes_;
  std::unique_ptr<std::uint8_t[]> tail_;
  std::size_t tailSize_ = 0;
  std::uint64_t pixels_ = 0;                 // bytes of pixels each plate holds
  std::array<std::uint64_t, 7> appended_{};  // bytes of pixels appended to each plate so far
};

// Writes the seven plates of the four channel rasters (C, M, Y, K, which
// must pass checkChannelSizes) through a PlateSetWriter, the yellow rule
// worked out band by band: all seven or none, logged once all are in place.
// Errors: those of checkChannelSizes and of PlateSetWriter.
Error writePlateSet(const std::array<GrayView, 4>& channels, const std::string& inputPath,
                    std::uint8_t inkThreshold);
