#include "plates/plate_writing.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "base/inks.h"
#include "naming/naming.h"
#include "plates/redistribute.h"
#include "platform/platform.h"
#include "runtime/log.h"
#include "tiffout/tiff_writer.h"

namespace {

constexpr std::size_t at(Ink ink) { return static_cast<std::size_t>(ink); }

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// A yellow plate is computed and written this many bytes at a time (whole
// rows, at least one): enough that a write request costs little per byte,
// little enough that a band is still in the processor's cache when the
// system copies it out to the file.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// One yellow plate's pixels, computed from the channels into one reused band
// buffer as the writer asks for them.
class YellowPlateBands final : public PixelBands {
 public:
  YellowPlateBands(const std::array<GrayView, 4>& channels, Plate plate, std::uint8_t inkThreshold,
                   std::span<std::uint8_t> buffer)
      : channels_(channels), inkThreshold_(inkThreshold), buffer_(buffer) {
    const GrayView& c = channels[at(Ink::kCyan)];
    pixels_ = static_cast<std::size_t>(c.width * c.height);
    switch (plate) {
      case Plate::kY:
        out_.y = buffer.data();
        break;
      case Plate::kYAngleC:
        out_.angleC = buffer.data();
        break;
      case Plate::kYAngleM:
        out_.angleM = buffer.data();
        break;
      default:
        out_.angleK = buffer.data();
        break;
    }
  }

  Error next(std::span<const std::uint8_t>* band) override {
    const std::size_t count = std::min(buffer_.size(), pixels_ - done_);
    const auto from = [this](Ink ink) { return channels_[at(ink)].pixels + done_; };
    redistributeYellow(from(Ink::kCyan), from(Ink::kMagenta), from(Ink::kYellow), from(Ink::kBlack),
                       count, inkThreshold_, out_);
    done_ += count;
    *band = buffer_.first(count);
    return Error();
  }

 private:
  const std::array<GrayView, 4>& channels_;
  std::uint8_t inkThreshold_;
  std::span<std::uint8_t> buffer_;
  YellowPlates out_;
  std::size_t pixels_ = 0;
  std::size_t done_ = 0;
};

// Writes one plate file of `fileSize` bytes with `writeContents` and puts
// it in place.
template <class WriteContents>
Error writePlate(const std::string& fileName, const char* label, std::uint64_t fileSize,
                 WriteContents&& writeContents) {
  std::unique_ptr<platform::ReplacingFile> file;
  if (Error err = platform::createReplacing(fileName, &file); !err.ok()) {
    return Error::wrap("не удалось создать финальный файл " + fileName, std::move(err));
  }
  file->reserve(fileSize);
  // On every failure below, dropping `file` removes the temporary file and
  // leaves the final name as it was.
  Error err = writeContents(*file);
  if (err.ok()) err = file->close();
  if (!err.ok()) {
    return Error::wrap(std::string("не удалось закодировать финальный канал ") + label,
                       std::move(err));
  }
  if (err = file->commit(); !err.ok()) {
    return Error::wrap(std::string("не удалось переместить финальный канал ") + label,
                       std::move(err));
  }
  logLine(" -> Файл-пластина сохранен: " + fileName);
  return Error();
}

}  // namespace

Error platesFailure(Error cause) {
  return Error::wrap("Ошибка при обработке и сохранении файлов", std::move(cause));
}

Error checkChannelSizes(const std::array<GrayView, 4>& channels) {
  const GrayView& c = channels[at(Ink::kCyan)];
  if (Error err = checkPlateSize(c.width, c.height); !err.ok()) return err;
  for (const InkInfo& ink : kInks) {
    // Equal sizes also mean that every raster holds width * height bytes:
    // nothing is read past a buffer's end.
    const GrayView& other = channels[at(ink.ink)];
    if (other.width != c.width || other.height != c.height) {
      return Error::failure(
          std::string("размер канала ") + ink.letter + " (" + sizeText(other.width, other.height) +
          ") не совпадает с размером канала C (" + sizeText(c.width, c.height) + ")");
    }
  }
  return Error();
}

Error writePlates(const std::array<GrayView, 4>& channels, const std::string& inputPath,
                  std::uint8_t inkThreshold) {
  if (Error err = checkChannelSizes(channels); !err.ok()) return err;
  const GrayView& c = channels[at(Ink::kCyan)];
  const auto width = static_cast<std::size_t>(c.width);
  const std::size_t pixels = width * static_cast<std::size_t>(c.height);
  const std::size_t rowsPerBand =
      std::max<std::size_t>(kBandBytes / std::max<std::size_t>(width, 1), 1);
  const std::size_t bandBytes = std::min(pixels, rowsPerBand * width);
  const std::unique_ptr<std::uint8_t[]> band(new (std::nothrow) std::uint8_t[bandBytes]);
  if (!band) return Error::outOfMemory();
  const std::uint64_t fileSize = grayscaleTiffSize(c.width, c.height);

  for (std::size_t i = 0; i < kPlateLabels.size(); ++i) {
    const auto plate = static_cast<Plate>(i);
    const char* label = plateLabel(plate);
    Error err;
    if (plate == Plate::kC || plate == Plate::kM || plate == Plate::kK) {
      // The process plates are their channels, unchanged.
      const Ink ink = plate == Plate::kC   ? Ink::kCyan
                      : plate == Plate::kM ? Ink::kMagenta
                                           : Ink::kBlack;
      err = writePlate(plateFile(inputPath, label), label, fileSize,
                       [&](ByteSink& file) { return writeGrayscaleTiff(file, channels[at(ink)]); });
    } else {
      err = writePlate(plateFile(inputPath, label), label, fileSize, [&](ByteSink& file) {
        YellowPlateBands bands(channels, plate, inkThreshold, {band.get(), bandBytes});
        return writeGrayscaleTiffInBands(file, c.width, c.height, bands);
      });
    }
    if (!err.ok()) return err;
  }
  return Error();
}
