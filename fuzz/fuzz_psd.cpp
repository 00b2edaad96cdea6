// libFuzzer target for the Photoshop reader: any bytes as a file. Opening
// must end with a band source, a refusal or an error, and reading with
// every band or an error; never a crash, a leak or a hang. Bands are asked
// for in the band source's own heights, the last one what is left.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sources/psd_source.h"
#include "testing/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few bytes can describe a huge image, whose raw or RLE rows are
  // checked against the file before any pixel, but whose ZIP stream takes
  // time in proportion to its area: such sizes are left alone.
  constexpr std::int64_t kMaxArea = std::int64_t{1} << 20;
  testsupport::MemorySource source(testsupport::Bytes(data, data + size));
  std::unique_ptr<bands::CmykBandSource> bands;
  sources::CmykRefusal refusal;
  const bands::BeforePixels small = [](std::int64_t width, std::int64_t height) {
    return width * height > kMaxArea ? Error::failure("too large") : Error();
  };
  // Small bands, so that a few bytes of data still make several.
  const Error err = sources::openPsdBands(source, small, &bands, &refusal, 2, 1 + size % 4096);
  if (!err.ok()) {
    if (err.message().empty() || bands != nullptr) std::abort();
    return 0;
  }
  if (refusal.what != sources::NotCmyk::kNone) std::abort();
  const auto w = static_cast<std::size_t>(bands->width());
  const std::int64_t bandRows = bands->bandRows();
  if (w == 0 || bands->height() <= 0 || bandRows <= 0) std::abort();
  std::vector<std::uint8_t> planes(4 * w * static_cast<std::size_t>(bandRows));
  unsigned sum = 0;
  for (std::int64_t y = 0; y < bands->height(); y += bandRows) {
    const auto rows = static_cast<std::size_t>(std::min(bandRows, bands->height() - y));
    const std::size_t plane = w * static_cast<std::size_t>(bandRows);
    const std::array<std::uint8_t*, 4> at = {planes.data(), planes.data() + plane,
                                             planes.data() + 2 * plane, planes.data() + 3 * plane};
    if (!bands->readBand(static_cast<std::int64_t>(rows), at).ok()) return 0;
    // Touch what was written, so that the sanitizer sees every byte.
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < rows * w; ++i) sum += at[k][i];
    }
  }
  const bands::ImageFacts facts = bands->facts();
  if (facts.leftOutCount < 0 || sum == 1u << 31) std::abort();
  return 0;
}
