#include "plates/plate_writing.h"

#include <memory>
#include <new>
#include <span>
#include <utility>

#include "base/inks.h"
#include "plates/plate_file.h"
#include "plates/redistribute.h"
#include "tiffout/tiff_writer.h"

namespace {

constexpr std::size_t at(Ink ink) { return static_cast<std::size_t>(ink); }

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The one yellow plate `plate` in `buffer`, the others not wanted.
YellowPlates onlyPlate(Plate plate, std::uint8_t* buffer) {
  YellowPlates out;
  switch (plate) {
    case Plate::kY:
      out.y = buffer;
      break;
    case Plate::kYAngleC:
      out.angleC = buffer;
      break;
    case Plate::kYAngleM:
      out.angleM = buffer;
      break;
    default:
      out.angleK = buffer;
      break;
  }
  return out;
}

// Writes one plate file, its pixels from `writePixels`, and puts it in place.
template <class WritePixels>
Error writePlate(const std::string& inputPath, Plate plate, const PlateLayout& layout,
                 WritePixels&& writePixels) {
  PlateFile file;
  if (Error err = file.create(inputPath, plate, layout.fileSize()); !err.ok()) return err;
  // On every failure below, dropping `file` removes the temporary file and
  // leaves the final name as it was.
  PlateWriter writer(file, layout);
  Error err = writer.start();
  if (err.ok()) err = writePixels(writer);
  if (err.ok()) err = writer.finish();
  if (err.ok()) err = file.close();
  if (err.ok()) err = file.commit();
  if (!err.ok()) return err;
  file.logSaved();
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

Error writePlatesOneByOne(const std::array<GrayView, 4>& channels, const std::string& inputPath,
                          std::uint8_t inkThreshold) {
  if (Error err = checkChannelSizes(channels); !err.ok()) return err;
  const GrayView& c = channels[at(Ink::kCyan)];
  PlateLayout layout;
  if (Error err = grayPlateLayout(c.width, c.height, &layout); !err.ok()) return err;
  const auto width = static_cast<std::size_t>(c.width);
  const std::size_t pixels = width * static_cast<std::size_t>(c.height);
  const std::size_t chunkBytes = yellowChunkBytes(width, static_cast<std::size_t>(c.height));
  const std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[chunkBytes]);
  if (!chunk) return Error::outOfMemory();
  const std::array<const std::uint8_t*, 4> inks = {channels[0].pixels, channels[1].pixels,
                                                   channels[2].pixels, channels[3].pixels};

  for (std::size_t i = 0; i < kPlateLabels.size(); ++i) {
    const auto plate = static_cast<Plate>(i);
    Error err;
    if (plate == Plate::kC || plate == Plate::kM || plate == Plate::kK) {
      // The process plates are their channels, unchanged, in one request.
      const Ink ink = plate == Plate::kC   ? Ink::kCyan
                      : plate == Plate::kM ? Ink::kMagenta
                                           : Ink::kBlack;
      err = writePlate(inputPath, plate, layout, [&](PlateWriter& writer) {
        return writer.append({channels[at(ink)].pixels, pixels});
      });
    } else {
      // A yellow plate is worked out a chunk at a time as it is written.
      err = writePlate(inputPath, plate, layout, [&](PlateWriter& writer) {
        return redistributeInChunks(inks, pixels, chunkBytes, inkThreshold,
                                    onlyPlate(plate, chunk.get()), [&](std::size_t, std::size_t n) {
                                      return writer.append({chunk.get(), n});
                                    });
      });
    }
    if (!err.ok()) return err;
  }
  return Error();
}
