#include "plates/plate_stage.h"

#include <cstdint>
#include <utility>

#include "plates/channel_loading.h"
#include "plates/plate_writing.h"
#include "runtime/log.h"
#include "tiffout/tiff_writer.h"

namespace {

// Refuses a C raster too large for the plate format as soon as its size is
// known, before its pixels are decoded: no memory is spent on an image that
// cannot become plates. Any other kind goes on, and ends with the not-gray
// line once decoded.
Error refuseCyanTooLarge(const tiffin::ImageInfo& info) {
  if (info.kind != tiffin::RasterKind::kGray8) return Error();
  // The reader's sizes come from 32-bit fields: they fit a signed count.
  return platesFailure(checkPlateSize(static_cast<std::int64_t>(info.width),
                                      static_cast<std::int64_t>(info.height)));
}

}  // namespace

Error processAndWritePlates(const std::array<std::string, 4>& channelFiles,
                            const std::string& inputPath, std::uint8_t inkThreshold) {
  logLine("Этап 2: Чтение каналов...");
  std::array<GrayRaster, 4> rasters;
  if (Error err = loadChannels(channelFiles, refuseCyanTooLarge, &rasters); !err.ok()) return err;

  std::array<GrayView, 4> channels;
  for (std::size_t i = 0; i < channels.size(); ++i) channels[i] = rasters[i].view();
  if (Error err = checkChannelSizes(channels); !err.ok()) return platesFailure(std::move(err));

  // The yellow is redistributed band by band while its plates are written;
  // the two stages keep their lines, in their order.
  logLine("Этап 3: Перераспределение желтого канала...");
  logLine("Этап 4: Запись 7 финальных файлов-пластин...");
  if (Error err = writePlatesOneByOne(channels, inputPath, inkThreshold); !err.ok()) {
    return platesFailure(std::move(err));
  }
  return Error();
}
