#include "plates/channel_loading.h"

#include <memory>
#include <new>
#include <utility>

#include "base/inks.h"
#include "base/parallel.h"
#include "base/quote.h"
#include "platform/platform.h"

Error readGrayscaleTiff(const std::string& path, GrayRaster* raster,
                        const tiffin::BeforePixels& beforePixels) {
  std::unique_ptr<platform::ReadableFile> file;
  if (Error err = platform::openForReading(path, &file); !err.ok()) {
    return Error::wrap("Не удалось открыть файл канала " + quote(path), std::move(err));
  }
  // A failure to close a file only read from loses nothing: the file closes
  // with `file` on every return.
  Error refusal;
  tiffin::BeforePixels check;
  if (beforePixels) {
    check = [&](const tiffin::ImageInfo& info) { return refusal = beforePixels(info); };
  }
  tiffin::Image image;
  Error decoded;
  try {
    decoded = tiffin::decode(*file, &image, check);
  } catch (const std::bad_alloc&) {
    // Runs on a thread of parallelFor's, which no exception may leave.
    decoded = Error::outOfMemory();
  }
  if (Error err = std::move(decoded); !err.ok()) {
    if (!refusal.ok()) return refusal;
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

Error loadChannels(const std::array<std::string, 4>& files,
                   const tiffin::BeforePixels& beforeCyanPixels,
                   std::array<GrayRaster, 4>* channels) {
  std::array<Error, 4> errors;
  std::array<bool, 4> ranOut{};
  parallelFor(files.size(), availableCores(), [&](std::size_t i) {
    // No exception may leave a worker thread, and a worker out of memory
    // cannot make the message that says so: that is made below, here.
    try {
      errors[i] =
          readGrayscaleTiff(files[i], &(*channels)[i],
                            i == static_cast<std::size_t>(Ink::kCyan) ? beforeCyanPixels : nullptr);
    } catch (const std::bad_alloc&) {
      ranOut[i] = true;
    }
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (ranOut[i]) {
      return Error::wrap("Не удалось декодировать файл канала " + quote(files[i]),
                         Error::outOfMemory());
    }
    if (!errors[i].ok()) return errors[i];
  }
  return Error();
}
