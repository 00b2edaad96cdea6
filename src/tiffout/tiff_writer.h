// The plate file writer: one fixed TIFF layout, little-endian, a single
// uncompressed 8-bit gray strip with the directory after the pixel data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_io.h"
#include "base/error.h"

// Whether plates of width x height can be written: each side must lie
// within 0 to tiff::kMaxPlateSide, 65535 (the format's 16-bit fields).
// Errors: "недопустимый размер изображения WxH" for a negative side,
// "размер изображения WxH превышает предел формата пластин 65535x65535"
// for one too large.
Error checkPlateSize(std::int64_t width, std::int64_t height);

// What a plate file of width x height holds around its pixels: `head`, the
// width * height pixel bytes in raster order, then `tail`. The pixels are
// stored as they are, so all of it is known before the first pixel goes
// out, and every plate of one size differs from another only in its pixels.
struct PlateLayout {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
  std::uint64_t pixelBytes = 0;

  std::uint64_t fileSize() const { return head.size() + pixelBytes + tail.size(); }
};

// The layout of plates of width x height. Error: that of checkPlateSize.
Error grayPlateLayout(std::int64_t width, std::int64_t height, PlateLayout* layout);

// Writes one plate file into `file` as its pixels come, in bands of any
// number of bytes: start(), then append() until every pixel is out, then
// finish(). Each band goes out in one write request, straight from the
// caller's memory. A write error comes back unchanged, and nothing is
// written after one. A layout whose bytes around the pixels depended on the
// pixels (a compressed strip's length, say) would work out its tail in
// finish(); this one only writes it.
class PlateWriter {
 public:
  PlateWriter(ByteSink& file, const PlateLayout& layout) : file_(file), layout_(layout) {}

  // Writes what comes before the pixels.
  Error start();
  // Appends the next pixels. Error: "tiffout: pixel bands do not add up to
  // N bytes" for a band that runs past the plate's pixels, before anything
  // of it is written.
  Error append(std::span<const std::uint8_t> band);
  // Writes what comes after the pixels. Error: the same for pixels missing.
  Error finish();

 private:
  Error bandsDoNotAddUp() const;

  ByteSink& file_;
  const PlateLayout& layout_;
  std::uint64_t appended_ = 0;
};
