#include "plates/plate_build.h"

#include <memory>

#include "runtime/log.h"
#include "naming/naming.h"
#include "base/inks.h"
#include "plates/redistribute.h"
#include "platform/platform.h"
#include "tiffout/tiff_writer.h"

namespace {

std::string sizeText(const GrayRaster& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height);
}

// The plate file format states width and height in 16-bit fields, and the
// four channels must describe one image: both are checked before any plate
// file exists, so a refused run leaves no half-written set behind.
Error checkSizes(const std::array<GrayRaster, 4>& channels) {
  const GrayRaster& c = channels[0];
  if (c.width > kMaxPlateSide || c.height > kMaxPlateSide) {
    return Error::failure("размер изображения " + sizeText(c) +
                          " превышает предел формата пластин 65535x65535");
  }
  for (int i = 1; i < 4; ++i) {
    const GrayRaster& other = channels[static_cast<std::size_t>(i)];
    // Equal sizes also mean the buffer holds width * height bytes, as the
    // reader hands over exactly that many: nothing is read past its end.
    if (other.width != c.width || other.height != c.height) {
      return Error::failure(std::string("размер канала ") + kInks[static_cast<std::size_t>(i)].letter + " (" +
                            sizeText(other) + ") не совпадает с размером канала C (" +
                            sizeText(c) + ")");
    }
  }
  return Error();
}

Error writePlate(const std::string& fileName, const char* label, const GrayView& plate) {
  std::unique_ptr<platform::WritableFile> file;
  if (Error err = platform::createOrTruncate(fileName, &file); !err.ok()) {
    return Error::wrap("не удалось создать финальный файл " + fileName, std::move(err));
  }
  Error written = writeGrayscaleTiff(*file, plate);
  // Closed whatever the writer reported: a plate that failed half-way stays
  // on disk as far as it got, but never as an open handle.
  file->close();
  if (!written.ok()) {
    return Error::wrap(std::string("не удалось закодировать финальный канал ") + label,
                       std::move(written));
  }
  return Error();
}

}  // namespace

Error redistributeAndWritePlates(std::array<GrayRaster, 4>& channels, const std::string& inputPath,
                                 std::uint8_t inkThreshold) {
  if (Error err = checkSizes(channels); !err.ok()) return err;
  GrayRaster& c = channels[0];
  GrayRaster& m = channels[1];
  GrayRaster& y = channels[2];
  GrayRaster& k = channels[3];
  const std::int64_t width = c.width;
  const std::int64_t height = c.height;
  const auto n = static_cast<std::size_t>(width * height);

  logLine("Этап 3: Перераспределение желтого канала...");
  // The yellow raster is changed in place: one that is a read-only view of
  // its channel file becomes memory of its own first.
  if (!y.pixels.makeWritable()) {
    return Error::failure("недостаточно памяти для желтой пластины: " + std::to_string(n) +
                          " байт");
  }
  YellowAnglePlates angles;
  if (Error err = redistributeYellow(c.pixels.data(), m.pixels.data(), y.pixels.mutableData(),
                                     k.pixels.data(), n, inkThreshold, &angles);
      !err.ok()) {
    return err;
  }

  logLine("Этап 4: Запись 7 финальных файлов-пластин...");
  const std::uint8_t* const plates[7] = {c.pixels.data(),      m.pixels.data(),
                                         y.pixels.data(),      k.pixels.data(),
                                         angles.angleC.data(), angles.angleM.data(),
                                         angles.angleK.data()};
  for (std::size_t i = 0; i < kPlateLabels.size(); ++i) {
    const std::string fileName = plateFile(inputPath, kPlateLabels[i]);
    if (Error err = writePlate(fileName, kPlateLabels[i], GrayView{width, height, plates[i]});
        !err.ok()) {
      return err;
    }
    logLine(" -> Файл-пластина сохранен: " + fileName);
  }
  return Error();
}
