#include "tiffout/tiff_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
// Lays out the directory entries one 12-byte record at a time. The record
// is zeroed once per file and then reused: a SHORT value fills only the
// first two bytes of its value field, so the last two keep whatever the
// entry before left there. Plate files have always been written that way,
// and the byte layout of a stored plate must not change; ResolutionUnit
// thus carries the upper half of YResolution's offset.
class EntryWriter {
 public:
  EntryWriter(std::vector<std::uint8_t>& out, std::uint32_t valueAreaOffset)
      : out_(out), nextValueOffset_(valueAreaOffset) {}

  void shortEntry(std::uint16_t t, std::uint16_t value) {
    start(t, type::kShort);
    storeLittleEndian16(record_.data() + tiff::kEntryValueAt, value);
    flush();
  }

  void longEntry(std::uint16_t t, std::uint32_t value) {
    start(t, type::kLong);
    storeLittleEndian32(record_.data() + tiff::kEntryValueAt, value);
    flush();
  }

  // A RATIONAL takes 8 bytes, more than the value field holds: the value
  // goes to the next free place in the value area and the field points there.
  void rationalEntry(std::uint16_t t, std::uint32_t numerator, std::uint32_t denominator) {
    constexpr std::uint32_t kSize = tiff::fieldTypeSize(type::kRational);
    start(t, type::kRational);
    storeLittleEndian32(record_.data() + tiff::kEntryValueAt, nextValueOffset_);
    storeLittleEndian32(values_.data() + valuesUsed_, numerator);
    storeLittleEndian32(values_.data() + valuesUsed_ + kSize / 2, denominator);
    valuesUsed_ += kSize;
    nextValueOffset_ += kSize;
    flush();
  }

  std::span<const std::uint8_t> valueArea() const { return {values_.data(), valuesUsed_}; }

 private:
  // Every entry of the layout holds one value.
  void start(std::uint16_t t, std::uint16_t fieldType) {
    storeLittleEndian16(record_.data(), t);
    storeLittleEndian16(record_.data() + tiff::kEntryTypeAt, fieldType);
    storeLittleEndian32(record_.data() + tiff::kEntryCountAt, 1);
  }
  void flush() { out_.insert(out_.end(), record_.begin(), record_.end()); }

  std::vector<std::uint8_t>& out_;
  std::array<std::uint8_t, tiff::kEntrySize> record_{};
  std::array<std::uint8_t, kValueAreaSize> values_{};
  std::size_t valuesUsed_ = 0;
  std::uint32_t nextValueOffset_;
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

Error grayPlateLayout(std::int64_t rasterWidth, std::int64_t rasterHeight, PlateLayout* layout) {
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

  PlateLayout out;
  out.pixelBytes = n;
  out.head.assign(tiff::kHeaderSize, 0);
  out.head[0] = out.head[1] = tiff::kLittleEndianMark;
  storeLittleEndian16(out.head.data() + 2, tiff::kVersion);
  storeLittleEndian32(out.head.data() + 4, directoryOffset);

  std::vector<std::uint8_t>& tail = out.tail;
  if (padded != n) tail.push_back(kFiller);
  std::uint8_t count[tiff::kEntryCountSize];
  storeLittleEndian16(count, kEntryCount);
  tail.insert(tail.end(), count, count + tiff::kEntryCountSize);
  // The entries in ascending tag order; the single strip starts right after
  // the header and holds every row.
  EntryWriter entries(tail, directoryOffset + kDirectorySize);
  entries.shortEntry(tag::kImageWidth, width);
  entries.shortEntry(tag::kImageLength, height);
  entries.shortEntry(tag::kBitsPerSample, 8);
  entries.shortEntry(tag::kCompression, tiff::compression::kNone);
  entries.shortEntry(tag::kPhotometricInterpretation, tiff::photometric::kBlackIsZero);
  entries.longEntry(tag::kStripOffsets, tiff::kHeaderSize);
  entries.shortEntry(tag::kSamplesPerPixel, 1);
  entries.shortEntry(tag::kRowsPerStrip, height);
  entries.longEntry(tag::kStripByteCounts, n);
  entries.rationalEntry(tag::kXResolution, kResolution, 1);
  entries.rationalEntry(tag::kYResolution, kResolution, 1);
  entries.shortEntry(tag::kResolutionUnit, tiff::resolution_unit::kInch);
  tail.insert(tail.end(), tiff::kNextDirectorySize, 0);
  const std::span<const std::uint8_t> values = entries.valueArea();
  tail.insert(tail.end(), values.begin(), values.end());
  *layout = std::move(out);
  return Error();
}

Error PlateWriter::bandsDoNotAddUp() const {
  return Error::failure("tiffout: pixel bands do not add up to " +
                        std::to_string(layout_.pixelBytes) + " bytes");
}

Error PlateWriter::start() { return file_.write(layout_.head); }

Error PlateWriter::append(std::span<const std::uint8_t> band) {
  if (band.size() > layout_.pixelBytes - appended_) return bandsDoNotAddUp();
  if (band.empty()) return Error();
  if (Error err = file_.write(band); !err.ok()) return err;
  appended_ += band.size();
  return Error();
}

Error PlateWriter::finish() {
  if (appended_ != layout_.pixelBytes) return bandsDoNotAddUp();
  return file_.write(layout_.tail);
}
