#include "plates/plate_set.h"

#include "base/inks.h"

AllOrNonePlateSet::~AllOrNonePlateSet() = default;

Error AllOrNonePlateSet::open(const std::string& inputPath, std::int64_t width,
                              std::int64_t height) {
  if (Error err = grayPlateLayout(width, height, &layout_); !err.ok()) return err;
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
  return writers_[plate]->append(band);
}

Error AllOrNonePlateSet::commit() {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    Error err = writers_[i]->finish();
    if (err.ok()) err = files_[i].close();
    if (!err.ok()) return err;
  }
  // The earlier plates are freed once all seven new ones are in place, not
  // one by one between the moves, which then follow each other closely.
  for (PlateFile& f : files_) f.holdEarlier();
  for (PlateFile& f : files_) {
    if (Error err = f.commit(); !err.ok()) return err;
  }
  for (const PlateFile& f : files_) f.logSaved();
  // Lets the earlier plates go.
  for (PlateFile& f : files_) f.release();
  return Error();
}
