// One plate file on its way into place, the unit both ways of writing a set
// of plates share: it is created under a temporary name beside its final
// name BASE_separation_LABEL.tif, written, closed, and moved over the final
// name only when complete, so that the final name holds either a complete
// plate of this run or what stood there before. Each step's failure comes
// back as the line that names the plate:
//   не удалось создать финальный файл NAME: open NAME: system text
//   не удалось закодировать финальный канал LABEL: write NAME: system text
//     (or close NAME: ..., when the system reports the failure at closing)
//   не удалось переместить финальный канал LABEL: replace NAME: system text
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/byte_io.h"
#include "base/error.h"
#include "base/inks.h"
#include "platform/held_files.h"
#include "platform/platform.h"

class PlateFile final : public RewritableSink {
 public:
  PlateFile() = default;
  PlateFile(const PlateFile&) = delete;
  PlateFile& operator=(const PlateFile&) = delete;
  // Uncommitted, the temporary file goes: the final name keeps what it held.
  ~PlateFile() override;

  // Creates the temporary file for plate `plate` of the input `inputPath`,
  // with room set aside for `size` bytes.
  Error create(const std::string& inputPath, Plate plate, std::uint64_t size);

  // The plate's bytes in order; a failure comes back as the encoding line.
  Error write(std::span<const std::uint8_t> data) override;
  // Writes over bytes already written (a compressed plate's header, once
  // its directory's place is known); a failure comes back as the encoding
  // line.
  Error writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  // Closes the temporary file; a failure comes back as the encoding line.
  Error close();
  // Holds the plate that stands under the final name now in `held`, which
  // frees it once it is let go (see platform::HeldFiles).
  void holdEarlier(platform::HeldFiles& held) const;
  // Moves the file over its final name; a failure comes back as the moving
  // line.
  Error commit();
  // Logs " -> Файл-пластина сохранен: NAME", once the plate is in place.
  void logSaved() const;
  // Lets the earlier plate go, once the plate is in place.
  void release();

 private:
  Error encodingFailed(Error cause) const;

  const char* label_ = "";
  std::string fileName_;
  std::unique_ptr<platform::ReplacingFile> file_;
};
