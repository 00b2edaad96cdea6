/*
 * Gets from a path to a raster through three gates, open, decode and kind check, each needing the
 * one before; since fatal ends the process, no error travels back to the caller.
 */
#include "plates/read_gray.h"

#include <memory>

#include "runtime/log.h"
#include "base/quote.h"
#include "platform/platform.h"
#include "tiffin/tiff_reader.h"

GrayRaster readGrayscaleTiff(const std::string& path) {
  std::unique_ptr<platform::ReadableFile> file;
  Error err = platform::openForReading(path, &file);
  if (!err.ok()) {
    fatal("Не удалось открыть файл канала " + quote(path) + ": " + err.message());
  }

  tiffin::Image image;
  err = tiffin::decode(*file, &image);
  if (!err.ok()) {
    fatal("Не удалось декодировать файл канала " + quote(path) + ": " + err.message());
  }
  if (image.kind != tiffin::RasterKind::kGray8) {
    fatal("Файл канала " + quote(path) + " не является grayscale изображением.");
  }

  GrayRaster raster;
  raster.width = image.width;
  raster.height = image.height;
  // The size is copied but the pixels are moved, and image is not read again.
  raster.pixels = std::move(image.pixels);
  // A failure to close a file only read from loses nothing.
  file->close();
  return raster;
}
