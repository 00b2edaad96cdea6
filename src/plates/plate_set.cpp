#include "plates/plate_set.h"

#include "base/inks.h"
#include "base/parallel.h"
#include "platform/held_files.h"
#include "platform/platform.h"

AllOrNonePlateSet::~AllOrNonePlateSet() = default;

Error AllOrNonePlateSet::open(const std::string& inputPath, std::int64_t width, std::int64_t height,
                              const PlateFormat& format, unsigned threads) {
  if (format.compression != codecs::PlateCompression::kNone) {
    if (Error err = checkPlateSize(width, height, format); !err.ok()) return err;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (Error err = files_[i].create(inputPath, static_cast<Plate>(i), 0); !err.ok()) return err;
    }
    encoders_ = std::make_unique<StripEncoderPool>(format.compression);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (Error err =
              StripPlateWriter::open(files_[i], width, height, format, *encoders_,
                                     threads == 0 ? availableCores() : threads, &strips_[i]);
          !err.ok()) {
        return err;
      }
    }
    return Error();
  }
  if (Error err = grayPlateLayout(width, height, format, &layout_); !err.ok()) return err;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (Error err = files_[i].create(inputPath, static_cast<Plate>(i), layout_.fileSize());
        !err.ok()) {
      return err;
    }
  }
  for (std::size_t i = 0; i < files_.size(); ++i) {
    writers_[i].emplace(files_[i], layout_);
    if (Error err = writers_[i]->start(); !err.ok()) return err;
  }
  return Error();
}

Error AllOrNonePlateSet::appendTo(std::size_t plate, std::span<const std::uint8_t> band) {
  if (strips_[plate] != nullptr) return strips_[plate]->append(band);
  return writers_[plate]->append(band);
}

Error AllOrNonePlateSet::commit() {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    Error err = strips_[i] != nullptr ? strips_[i]->finish() : writers_[i]->finish();
    if (err.ok()) err = files_[i].close();
    if (!err.ok()) return err;
  }
  // The earlier plates are held through the moves, so that the moves follow
  // each other closely instead of each waiting for an earlier plate to be
  // freed, and are freed by a helper once this process has ended: a run is
  // over when its plates are in place, not when the system has taken back
  // the earlier ones' blocks.
  platform::HeldFiles earlier;
  for (PlateFile& f : files_) f.holdEarlier(earlier);
  {
    // An interrupt waits for the seven moves: it leaves the new set or the
    // earlier one, never the first plates of one with the rest of the other.
    const platform::InterruptsHeldOff together;
    for (PlateFile& f : files_) {
      if (Error err = f.commit(); !err.ok()) return err;
    }
  }
  for (const PlateFile& f : files_) f.logSaved();
  for (PlateFile& f : files_) f.release();
  earlier.letGo();
  return Error();
}
