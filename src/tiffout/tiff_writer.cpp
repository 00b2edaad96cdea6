#include "tiffout/tiff_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// TIFF field types used by the plate layout.
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kRational = 5;

constexpr std::uint16_t kEntryCount = 12;
constexpr std::uint32_t kHeaderSize = 8;
// Directory: entry count, 12 entries of 12 bytes, next-directory offset.
constexpr std::uint32_t kDirectorySize = 2 + kEntryCount * 12 + 4;
// Both resolutions are 72 pixels per inch.
constexpr std::uint32_t kResolution = 72;
// The filler byte after an odd number of pixel bytes; no reader looks at it.
constexpr std::uint8_t kFiller = 0;

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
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

  Error shortEntry(std::uint16_t tag, std::uint16_t value) {
    start(tag, kShort);
    put16(record_.data() + 8, value);
    return flush();
  }

  Error longEntry(std::uint16_t tag, std::uint32_t value) {
    start(tag, kLong);
    put32(record_.data() + 8, value);
    return flush();
  }

  // A RATIONAL takes 8 bytes, more than the value field holds: the value
  // goes to the next free place in the value area and the field points there.
  Error rationalEntry(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
    start(tag, kRational);
    put32(record_.data() + 8, nextValueOffset_);
    put32(values_.data() + valuesUsed_, numerator);
    put32(values_.data() + valuesUsed_ + 4, denominator);
    valuesUsed_ += 8;
    nextValueOffset_ += 8;
    return flush();
  }

  std::span<const std::uint8_t> valueArea() const { return {values_.data(), valuesUsed_}; }

 private:
  void start(std::uint16_t tag, std::uint16_t type) {
    put16(record_.data(), tag);
    put16(record_.data() + 2, type);
    put32(record_.data() + 4, 1);
  }
  Error flush() { return file_.write(record_); }

  ByteSink& file_;
  std::array<std::uint8_t, 12> record_{};
  std::array<std::uint8_t, 16> values_{};
  std::size_t valuesUsed_ = 0;
  std::uint32_t nextValueOffset_;
};

}  // namespace

namespace {

// A whole raster as one band: its rows lie back to back, so the pixel block
// goes out in one request straight from the raster.
class WholeRaster final : public PixelBands {
 public:
  explicit WholeRaster(const GrayView& raster)
      : pixels_(raster.pixels, static_cast<std::size_t>(raster.width * raster.height)) {}
  Error next(std::span<const std::uint8_t>* band) override {
    *band = pixels_;
    return Error();
  }

 private:
  std::span<const std::uint8_t> pixels_;
};

}  // namespace

Error writeGrayscaleTiff(ByteSink& file, const GrayView& raster) {
  WholeRaster whole(raster);
  return writeGrayscaleTiffInBands(file, raster.width, raster.height, whole);
}

Error writeGrayscaleTiffInBands(ByteSink& file, std::int64_t rasterWidth, std::int64_t rasterHeight,
                                PixelBands& bands) {
  // Callers keep width and height within 0..65535 (the 16-bit fields below),
  // so the pixel count and every offset fit in 32 bits.
  const auto width = static_cast<std::uint32_t>(rasterWidth);
  const auto height = static_cast<std::uint32_t>(rasterHeight);
  const std::uint32_t n = width * height;
  // The directory must start on an even offset, so an odd pixel block is
  // followed by one filler byte.
  const std::uint32_t padded = n + (n & 1);
  const std::uint32_t directoryOffset = kHeaderSize + padded;

  std::uint8_t header[kHeaderSize] = {'I', 'I', 42, 0};
  put32(header + 4, directoryOffset);
  if (Error err = file.write(header); !err.ok()) return err;

  // Each band goes out in one request as it comes.
  for (std::uint32_t left = n; left > 0;) {
    std::span<const std::uint8_t> band;
    if (Error err = bands.next(&band); !err.ok()) return err;
    if (band.empty() || band.size() > left) {
      return Error::failure("tiffout: pixel bands do not add up to " + std::to_string(n) + " bytes");
    }
    if (Error err = file.write(band); !err.ok()) return err;
    left -= static_cast<std::uint32_t>(band.size());
  }
  if (padded != n) {
    const std::uint8_t filler[1] = {kFiller};
    if (Error err = file.write(filler); !err.ok()) return err;
  }

  std::uint8_t count[2];
  put16(count, kEntryCount);
  if (Error err = file.write(count); !err.ok()) return err;

  EntryWriter entries(file, directoryOffset + kDirectorySize);
  const std::uint16_t w16 = static_cast<std::uint16_t>(width);
  const std::uint16_t h16 = static_cast<std::uint16_t>(height);
  Error err;
  if (err = entries.shortEntry(256, w16); !err.ok()) return err;          // ImageWidth
  if (err = entries.shortEntry(257, h16); !err.ok()) return err;          // ImageLength
  if (err = entries.shortEntry(258, 8); !err.ok()) return err;            // BitsPerSample
  if (err = entries.shortEntry(259, 1); !err.ok()) return err;            // Compression: none
  if (err = entries.shortEntry(262, 1); !err.ok()) return err;            // BlackIsZero
  if (err = entries.longEntry(273, kHeaderSize); !err.ok()) return err;   // StripOffsets
  if (err = entries.shortEntry(277, 1); !err.ok()) return err;            // SamplesPerPixel
  if (err = entries.shortEntry(278, h16); !err.ok()) return err;          // RowsPerStrip
  if (err = entries.longEntry(279, n); !err.ok()) return err;             // StripByteCounts
  if (err = entries.rationalEntry(282, kResolution, 1); !err.ok()) return err;  // XResolution
  if (err = entries.rationalEntry(283, kResolution, 1); !err.ok()) return err;  // YResolution
  if (err = entries.shortEntry(296, 2); !err.ok()) return err;            // ResolutionUnit: inch

  const std::uint8_t nextDirectory[4] = {0, 0, 0, 0};
  if (err = file.write(nextDirectory); !err.ok()) return err;
  return file.write(entries.valueArea());
}
