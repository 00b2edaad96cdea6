#include "plates/channel_loading.h"

#include <memory>
#include <utility>

#include "base/parallel.h"
#include "base/quote.h"
#include "platform/platform.h"
#include "tiffin/tiff_reader.h"

Error readGrayscaleTiff(const std::string& path, GrayRaster* raster) {
  std::unique_ptr<platform::ReadableFile> file;
  if (Error err = platform::openForReading(path, &file); !err.ok()) {
    return Error::wrap("Не удалось открыть файл канала " + quote(path), std::move(err));
  }
  // A failure to close a file only read from loses nothing: the file closes
  // with `file` on every return.
  tiffin::Image image;
  if (Error err = tiffin::decode(*file, &image); !err.ok()) {
    return Error::wrap("Не удалось декодировать файл канала " + quote(path), std::move(err));
  }
  if (image.kind != tiffin::RasterKind::kGray8) {
    return Error::failure("Файл канала " + quote(path) + " не является grayscale изображением.");
  }
  raster->width = image.width;
  raster->height = image.height;
  raster->pixels = std::move(image.pixels);
  return Error();
}

Error loadChannels(const std::array<std::string, 4>& files, std::array<GrayRaster, 4>* channels) {
  std::array<Error, 4> errors;
  parallelFor(files.size(), availableCores(), [&](std::size_t i) {
    errors[i] = readGrayscaleTiff(files[i], &(*channels)[i]);
  });
  for (const Error& err : errors) {
    if (!err.ok()) return err;
  }
  return Error();
}
