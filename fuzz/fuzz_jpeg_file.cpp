// libFuzzer target for the JPEG file reader: any bytes as a file. Reading
// must end with every row of the promised size, a refusal or an error,
// never with a crash, a leak or a hang; rows are asked for in bands of
// uneven height, as the plate pipeline asks for them.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sources/jpeg_source.h"
#include "testing/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few bytes can describe a huge image, which takes time in proportion
  // to its area however short the data: such sizes are left alone, as the
  // CMYK reader's fuzzer leaves them. Multi-scan images are held whole by
  // libjpeg, within this limit.
  constexpr std::int64_t kMaxArea = std::int64_t{1} << 20;
  sources::JpegFileOptions options;
  options.maxMemory = 64 << 20;

  testsupport::MemorySource source(testsupport::Bytes(data, data + size));
  std::unique_ptr<sources::JpegFile> file;
  const Error err = sources::openJpegFile(source, options, &file);
  if (!err.ok()) {
    if (err.message().empty() || file != nullptr) std::abort();
    return 0;
  }
  const std::int64_t width = file->width(), height = file->height();
  if (width <= 0 || height <= 0) std::abort();
  if (width > kMaxArea || height > kMaxArea || width * height > kMaxArea) return 0;
  const auto w = static_cast<std::size_t>(width);
  std::size_t band = 1 + size % 13;
  std::vector<std::uint8_t> planes(4 * w * band);
  unsigned sum = 0;
  for (std::int64_t y = 0; y < height; y += static_cast<std::int64_t>(band)) {
    const std::array<std::uint8_t*, 4> at = {planes.data(), planes.data() + w * band,
                                             planes.data() + 2 * w * band,
                                             planes.data() + 3 * w * band};
    const std::size_t rows = std::min<std::size_t>(band, static_cast<std::size_t>(height - y));
    if (!file->readRows(band, at, w).ok()) return 0;
    // Touch what was written, so that the sanitizer sees every byte.
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < rows * w; ++i) sum += at[k][i];
    }
  }
  if (sum == 1u << 31) std::abort();
  return 0;
}
