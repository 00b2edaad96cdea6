#include "tiffout/tiff_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "tiffformat/tiff_format.h"

namespace {

namespace tag = tiff::tag;
namespace type = tiff::type;

// The plate layout: one directory of 12 entries right after the pixel data.
constexpr std::uint16_t kEntryCount = 12;
constexpr std::uint32_t kDirectorySize =
    tiff::kEntryCountSize + kEntryCount * tiff::kEntrySize + tiff::kNextDirectorySize;
// Both resolutions are 72 pixels per inch.
constexpr std::uint32_t kResolution = 72;
// The values that do not fit an entry: the two resolutions, 8 bytes each.
constexpr std::size_t kValueAreaSize = 2 * tiff::fieldTypeSize(type::kRational);
// The filler byte after an odd number of pixel bytes; no reader looks at it.
constexpr std::uint8_t kFiller = 0;

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Writes the directory entries one 12-byte record at a time. The record is
// zeroed once per file and then reused: a SHORT value fills only the first
// two bytes of its value field, so the last two keep whatever the entry
// before left there. Plate files have always been written that way, and the
// byte layout of a stored plate must not change; ResolutionUnit thus carries
// the upper half of YResolution's offset.
class EntryWriter {
 public:
  EntryWriter(ByteSink& file, std::uint32_t valueAreaOffset)
      : file_(file), nextValueOffset_(valueAreaOffset) {}

  Error shortEntry(std::uint16_t t, std::uint16_t value) {
    start(t, type::kShort);
    storeLittleEndian16(record_.data() + tiff::kEntryValueAt, value);
    return flush();
  }

  Error longEntry(std::uint16_t t, std::uint32_t value) {
    start(t, type::kLong);
    storeLittleEndian32(record_.data() + tiff::kEntryValueAt, value);
    return flush();
  }

  // A RATIONAL takes 8 bytes, more than the value field holds: the value
  // goes to the next free place in the value area and the field points there.
  Error rationalEntry(std::uint16_t t, std::uint32_t numerator, std::uint32_t denominator) {
    constexpr std::uint32_t kSize = tiff::fieldTypeSize(type::kRational);
    start(t, type::kRational);
    storeLittleEndian32(record_.data() + tiff::kEntryValueAt, nextValueOffset_);
    storeLittleEndian32(values_.data() + valuesUsed_, numerator);
    storeLittleEndian32(values_.data() + valuesUsed_ + kSize / 2, denominator);
    valuesUsed_ += kSize;
    nextValueOffset_ += kSize;
    return flush();
  }

  std::span<const std::uint8_t> valueArea() const { return {values_.data(), valuesUsed_}; }

 private:
  // Every entry of the layout holds one value.
  void start(std::uint16_t t, std::uint16_t fieldType) {
    storeLittleEndian16(record_.data(), t);
    storeLittleEndian16(record_.data() + tiff::kEntryTypeAt, fieldType);
    storeLittleEndian32(record_.data() + tiff::kEntryCountAt, 1);
  }
  Error flush() { return file_.write(record_); }

  ByteSink& file_;
  std::array<std::uint8_t, tiff::kEntrySize> record_{};
  std::array<std::uint8_t, kValueAreaSize> values_{};
  std::size_t valuesUsed_ = 0;
  std::uint32_t nextValueOffset_;
};

}  // namespace

namespace {

// A whole raster as one band: its rows lie back to back, so the pixel block
// goes out in one request straight from the raster. Asked for only once the
// raster's size has passed the writer's checks.
class WholeRaster final : public PixelBands {
 public:
  explicit WholeRaster(const GrayView& raster) : raster_(raster) {}
  Error next(std::span<const std::uint8_t>* band) override {
    *band = {raster_.pixels, static_cast<std::size_t>(raster_.width * raster_.height)};
    return Error();
  }

 private:
  const GrayView& raster_;
};

}  // namespace

Error checkPlateSize(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0) {
    return Error::failure("недопустимый размер изображения " + sizeText(width, height));
  }
  if (width > tiff::kMaxPlateSide || height > tiff::kMaxPlateSide) {
    return Error::failure("размер изображения " + sizeText(width, height) +
                          " превышает предел формата пластин " +
                          sizeText(tiff::kMaxPlateSide, tiff::kMaxPlateSide));
  }
  return Error();
}

std::uint64_t grayscaleTiffSize(std::int64_t width, std::int64_t height) {
  const auto n = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  return tiff::kHeaderSize + n + (n & 1) + kDirectorySize + kValueAreaSize;
}

Error writeGrayscaleTiff(ByteSink& file, const GrayView& raster) {
  WholeRaster whole(raster);
  return writeGrayscaleTiffInBands(file, raster.width, raster.height, whole);
}

Error writeGrayscaleTiffInBands(ByteSink& file, std::int64_t rasterWidth, std::int64_t rasterHeight,
                                PixelBands& bands) {
  // Width, height and rows per strip are 16-bit fields; within that bound
  // the pixel count and every offset fit in 32 bits.
  if (Error err = checkPlateSize(rasterWidth, rasterHeight); !err.ok()) return err;
  const auto width = static_cast<std::uint16_t>(rasterWidth);
  const auto height = static_cast<std::uint16_t>(rasterHeight);
  const std::uint32_t n = std::uint32_t{width} * height;
  // The directory must start on an even offset, so an odd pixel block is
  // followed by one filler byte.
  const std::uint32_t padded = n + (n & 1);
  const std::uint32_t directoryOffset = tiff::kHeaderSize + padded;

  std::uint8_t header[tiff::kHeaderSize] = {tiff::kLittleEndianMark, tiff::kLittleEndianMark};
  storeLittleEndian16(header + 2, tiff::kVersion);
  storeLittleEndian32(header + 4, directoryOffset);
  if (Error err = file.write(header); !err.ok()) return err;

  // Each band goes out in one request as it comes.
  for (std::uint32_t left = n; left > 0;) {
    std::span<const std::uint8_t> band;
    if (Error err = bands.next(&band); !err.ok()) return err;
    if (band.empty() || band.size() > left) {
      return Error::failure("tiffout: pixel bands do not add up to " + std::to_string(n) +
                            " bytes");
    }
    if (Error err = file.write(band); !err.ok()) return err;
    left -= static_cast<std::uint32_t>(band.size());
  }
  if (padded != n) {
    const std::uint8_t filler[1] = {kFiller};
    if (Error err = file.write(filler); !err.ok()) return err;
  }

  std::uint8_t count[tiff::kEntryCountSize];
  storeLittleEndian16(count, kEntryCount);
  if (Error err = file.write(count); !err.ok()) return err;

  // The entries in ascending tag order; the single strip starts right after
  // the header and holds every row.
  EntryWriter entries(file, directoryOffset + kDirectorySize);
  Error err;
  if (err = entries.shortEntry(tag::kImageWidth, width); !err.ok()) return err;
  if (err = entries.shortEntry(tag::kImageLength, height); !err.ok()) return err;
  if (err = entries.shortEntry(tag::kBitsPerSample, 8); !err.ok()) return err;
  if (err = entries.shortEntry(tag::kCompression, tiff::compression::kNone); !err.ok()) return err;
  if (err = entries.shortEntry(tag::kPhotometricInterpretation, tiff::photometric::kBlackIsZero);
      !err.ok()) {
    return err;
  }
  if (err = entries.longEntry(tag::kStripOffsets, tiff::kHeaderSize); !err.ok()) return err;
  if (err = entries.shortEntry(tag::kSamplesPerPixel, 1); !err.ok()) return err;
  if (err = entries.shortEntry(tag::kRowsPerStrip, height); !err.ok()) return err;
  if (err = entries.longEntry(tag::kStripByteCounts, n); !err.ok()) return err;
  if (err = entries.rationalEntry(tag::kXResolution, kResolution, 1); !err.ok()) return err;
  if (err = entries.rationalEntry(tag::kYResolution, kResolution, 1); !err.ok()) return err;
  if (err = entries.shortEntry(tag::kResolutionUnit, tiff::resolution_unit::kInch); !err.ok()) {
    return err;
  }

  const std::uint8_t nextDirectory[tiff::kNextDirectorySize] = {};
  if (err = file.write(nextDirectory); !err.ok()) return err;
  return file.write(entries.valueArea());
}
