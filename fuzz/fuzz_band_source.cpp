// libFuzzer target for the CMYK TIFF band source itself, read as the plates
// are made from it: band by band, with small bands (64 bytes to 2 MiB) and
// 1 to 4 threads chosen by the input's first two bytes, so that blocks
// taller than a band are decoded a band at a time on their stream threads.
// A failed band must be failed again when asked once more, and the source
// is dropped wherever the reading stands (its streams still decoding), all
// without a crash, a data race, a leak or a hang.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sources/tiff_cmyk.h"
#include "testing/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned threads = 1 + (data[0] & 3);
  const std::uint64_t bandBytes = std::uint64_t{64} << (data[1] % 16);
  // Bands read before the source is dropped, at most; 0 reads them all.
  const unsigned stopAfter = data[2] & 7;

  constexpr std::int64_t kMaxArea = std::int64_t{1} << 20;
  const bands::BeforePixels limit = [](std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) std::abort();
    if (width > kMaxArea || height > kMaxArea || width * height > kMaxArea) {
      return Error::failure("too large for fuzzing");
    }
    return Error();
  };

  testsupport::MemorySource source(testsupport::Bytes(data + 3, data + size));
  std::unique_ptr<bands::CmykBandSource> bands;
  sources::CmykRefusal refusal;
  if (!sources::openTiffCmykBands(source, limit, &bands, &refusal, threads, bandBytes).ok())
    return 0;
  const std::int64_t width = bands->width();
  const std::int64_t height = bands->height();
  const std::int64_t bandRows = bands->bandRows();
  if (bandRows <= 0 || bandRows > height) std::abort();
  std::array<std::vector<std::uint8_t>, 4> band;
  for (auto& ink : band) ink.resize(static_cast<std::size_t>(bandRows * width));
  const std::array<std::uint8_t*, 4> inks = {band[0].data(), band[1].data(), band[2].data(),
                                             band[3].data()};
  unsigned read = 0;
  for (std::int64_t y = 0; y < height; y += bandRows) {
    if (stopAfter != 0 && read == stopAfter) break;
    const Error err = bands->readBand(std::min(bandRows, height - y), inks);
    ++read;
    if (!err.ok()) {
      if (err.message().empty()) std::abort();
      if (bands->readBand(std::min(bandRows, height - y), inks).message() != err.message())
        std::abort();
      break;
    }
  }
  // Dropped here, whatever its streams were doing.
  bands.reset();
  return 0;
}
