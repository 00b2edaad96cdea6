/*
 * Wraps a platform replacing file so that each reported failure names the plate it belongs to. A
 * successful create must come first, because the writing, closing and moving calls use file_
 * without checking it. Write, writeAt and close share one error wrapper, while create and commit
 * word their own.
 */
#include "plates/plate_file.h"

#include <utility>

#include "naming/naming.h"
#include "runtime/log.h"

PlateFile::~PlateFile() = default;

Error PlateFile::create(const std::string& inputPath, Plate plate, std::uint64_t size) {
  label_ = plateLabel(plate);
  fileName_ = plateFile(inputPath, label_);
  if (Error err = platform::createReplacing(fileName_, &file_); !err.ok()) {
    return Error::wrap("не удалось создать финальный файл " + fileName_, std::move(err));
  }
  // The compressed path of AllOrNonePlateSet passes 0 here, as those lengths are not yet known.
  file_->reserve(size);
  return Error();
}

Error PlateFile::encodingFailed(Error cause) const {
  return Error::wrap(std::string("не удалось закодировать финальный канал ") + label_,
                     std::move(cause));
}

Error PlateFile::write(std::span<const std::uint8_t> data) {
  if (Error err = file_->write(data); !err.ok()) return encodingFailed(std::move(err));
  return Error();
}

Error PlateFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (Error err = file_->writeAt(offset, data); !err.ok()) return encodingFailed(std::move(err));
  return Error();
}

Error PlateFile::close() {
  if (Error err = file_->close(); !err.ok()) return encodingFailed(std::move(err));
  return Error();
}

// Works from the final name, so it must run before commit puts the new plate there.
void PlateFile::holdEarlier(platform::HeldFiles& held) const { held.hold(fileName_); }

Error PlateFile::commit() {
  if (Error err = file_->commit(); !err.ok()) {
    return Error::wrap(std::string("не удалось переместить финальный канал ") + label_,
                       std::move(err));
  }
  return Error();
}

void PlateFile::logSaved() const { logLine(" -> Файл-пластина сохранен: " + fileName_); }

// Leaves file_ null, so only create may follow among the calls that use the file.
void PlateFile::release() { file_.reset(); }
