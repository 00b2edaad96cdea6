// libFuzzer target for the TIFF reader: any bytes as a file. Decoding must
// end with a raster or an error, never with a crash, a leak or a hang, a
// and a raster must have the size its width and height promise.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "testing/tiff_builder.h"
#include "tiffin/tiff_reader.h"

namespace {

// The first value of `tag` in the first IFD, or 0. Only for the filter below.
std::uint64_t firstValue(const std::uint8_t* data, std::size_t size, std::uint16_t tag) {
  if (size < 8) return 0;
  const bool big = data[0] == 'M';
  const auto u16 = [&](std::size_t at) -> std::uint32_t {
    return big ? (data[at] << 8 | data[at + 1]) : (data[at + 1] << 8 | data[at]);
  };
  const auto u32 = [&](std::size_t at) -> std::uint64_t {
    return big ? (std::uint64_t{u16(at)} << 16 | u16(at + 2))
               : (std::uint64_t{u16(at + 2)} << 16 | u16(at));
  };
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > size) return 0;
  const std::uint32_t n = u16(ifd);
  for (std::uint32_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= size; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (u16(e) != tag) continue;
    switch (u16(e + 2)) {
      case 1:
        return data[e + 8];
      case 3:
        return u16(e + 8);
      case 4:
        return u32(e + 8);
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few bytes can legitimately describe an image of many gigabytes (a
  // Group 4 page of blank rows, say) that really is that large once decoded.
  // That is memory the image needs, not a fault, so such inputs are skipped.
  constexpr std::uint64_t kMaxArea = std::uint64_t{1} << 26;
  const std::uint64_t area = firstValue(data, size, 256) * firstValue(data, size, 257);
  const std::uint64_t tileArea = firstValue(data, size, 322) * firstValue(data, size, 323);
  if (area > kMaxArea || tileArea > kMaxArea) return 0;

  testsupport::MemorySource source(testsupport::Bytes(data, data + size));
  tiffin::Image image;
  const Error err = tiffin::decode(source, &image);
  if (err.ok()) {
    if (err.message().size() != 0) std::abort();
    if (image.width < 0 || image.height < 0) std::abort();
    if (image.kind == tiffin::RasterKind::kGray8) {
      if (image.pixels.size() != static_cast<std::size_t>(image.width * image.height)) std::abort();
      // Touch every byte so the sanitizer sees reads of the whole raster.
      unsigned sum = 0;
      for (std::size_t i = 0; i < image.pixels.size(); ++i) sum += image.pixels.data()[i];
      if (sum == 1u << 31) std::abort();
    } else if (image.pixels.size() != 0) {
      std::abort();
    }
  } else if (err.message().empty()) {
    std::abort();
  }
  return 0;
}
