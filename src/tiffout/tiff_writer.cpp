#include "tiffout/tiff_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/parallel.h"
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

Error checkPlateSize(std::int64_t width, std::int64_t height, const PlateFormat& format) {
  if (format.anySize && width >= 0 && height >= 0) return Error();
  return checkPlateSize(width, height);
}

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

namespace {

// One directory entry of the layouts other than the fixed one: its values
// as little-endian bytes, inline when they fit the value field.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint64_t count;
  std::vector<std::uint8_t> value;
};

std::vector<std::uint8_t> le16(std::uint16_t v) {
  std::vector<std::uint8_t> b(2);
  storeLittleEndian16(b.data(), v);
  return b;
}
std::vector<std::uint8_t> le32(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  storeLittleEndian32(b.data(), v);
  return b;
}
std::vector<std::uint8_t> rational(std::uint32_t numerator, std::uint32_t denominator) {
  std::vector<std::uint8_t> b(8);
  storeLittleEndian32(b.data(), numerator);
  storeLittleEndian32(b.data() + 4, denominator);
  return b;
}
void storeLittleEndian64(std::uint8_t* p, std::uint64_t v) {
  storeLittleEndian32(p, static_cast<std::uint32_t>(v));
  storeLittleEndian32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
// Offsets or byte counts, 32-bit in a classic file and 64-bit in BigTIFF.
Entry offsetsEntry(std::uint16_t t, const std::vector<std::uint64_t>& values, bool big) {
  Entry e{t, big ? type::kLong8 : type::kLong, values.size(), {}};
  e.value.resize(values.size() * (big ? 8 : 4));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (big) {
      storeLittleEndian64(e.value.data() + 8 * i, values[i]);
    } else {
      storeLittleEndian32(e.value.data() + 4 * i, static_cast<std::uint32_t>(values[i]));
    }
  }
  return e;
}
// A side or RowsPerStrip: SHORT as in the fixed layout while the sides fit
// 16 bits, LONG past that.
Entry sideEntry(std::uint16_t t, std::uint64_t v, bool longSides) {
  if (longSides) return {t, type::kLong, 1, le32(static_cast<std::uint32_t>(v))};
  return {t, type::kShort, 1, le16(static_cast<std::uint16_t>(v))};
}

// The bytes of a directory at `offset` with its entries (in ascending tag
// order), the next-directory offset 0, and the values that do not fit an
// entry right after it, each on an even offset.
std::vector<std::uint8_t> directoryBytes(const std::vector<Entry>& entries, std::uint64_t offset,
                                         bool big) {
  const std::uint32_t countSize = big ? tiff::big::kEntryCountSize : tiff::kEntryCountSize;
  const std::uint32_t entrySize = big ? tiff::big::kEntrySize : tiff::kEntrySize;
  const std::uint32_t nextSize = big ? tiff::big::kNextDirectorySize : tiff::kNextDirectorySize;
  const std::uint32_t fieldSize = big ? tiff::big::kValueFieldSize : tiff::kValueFieldSize;
  const std::uint32_t countAt = big ? tiff::big::kEntryCountAt : tiff::kEntryCountAt;
  const std::uint32_t valueAt = big ? tiff::big::kEntryValueAt : tiff::kEntryValueAt;
  std::vector<std::uint8_t> out(countSize + entries.size() * entrySize + nextSize, 0);
  if (big) {
    storeLittleEndian64(out.data(), entries.size());
  } else {
    storeLittleEndian16(out.data(), static_cast<std::uint16_t>(entries.size()));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::uint8_t* r = out.data() + countSize + i * entrySize;
    storeLittleEndian16(r, e.tag);
    storeLittleEndian16(r + tiff::kEntryTypeAt, e.type);
    if (big) {
      storeLittleEndian64(r + countAt, e.count);
    } else {
      storeLittleEndian32(r + countAt, static_cast<std::uint32_t>(e.count));
    }
    if (e.value.size() <= fieldSize) {
      std::copy(e.value.begin(), e.value.end(), r + valueAt);
      continue;
    }
    if (out.size() & 1) out.push_back(0);
    const std::uint64_t at = offset + out.size();
    // `r` may move with the values appended below.
    const std::size_t recordAt = countSize + i * entrySize;
    out.insert(out.end(), e.value.begin(), e.value.end());
    if (big) {
      storeLittleEndian64(out.data() + recordAt + valueAt, at);
    } else {
      storeLittleEndian32(out.data() + recordAt + valueAt, static_cast<std::uint32_t>(at));
    }
  }
  return out;
}

// The header: byte order, version, and the offset of the directory.
std::vector<std::uint8_t> headerBytes(std::uint64_t directoryOffset, bool big) {
  std::vector<std::uint8_t> h(big ? tiff::big::kHeaderSize : tiff::kHeaderSize, 0);
  h[0] = h[1] = tiff::kLittleEndianMark;
  if (big) {
    storeLittleEndian16(h.data() + 2, tiff::big::kVersion);
    storeLittleEndian16(h.data() + 4, tiff::big::kOffsetSize);
    storeLittleEndian64(h.data() + 8, directoryOffset);
  } else {
    storeLittleEndian16(h.data() + 2, tiff::kVersion);
    storeLittleEndian32(h.data() + 4, static_cast<std::uint32_t>(directoryOffset));
  }
  return h;
}

// The entries every plate states, in tag order, with the strips' own.
std::vector<Entry> plateEntries(std::uint64_t width, std::uint64_t height,
                                const PlateFormat& format, std::uint64_t rowsPerStrip,
                                const std::vector<std::uint64_t>& offsets,
                                const std::vector<std::uint64_t>& counts, bool big) {
  const bool longSides = width > tiff::kMaxPlateSide || height > tiff::kMaxPlateSide;
  const codecs::PlateCompressionInfo& kind = codecs::plateCompressionInfo(format.compression);
  const PlateResolution& r = format.resolution;
  std::vector<Entry> e;
  e.push_back(sideEntry(tag::kImageWidth, width, longSides));
  e.push_back(sideEntry(tag::kImageLength, height, longSides));
  e.push_back({tag::kBitsPerSample, type::kShort, 1, le16(8)});
  e.push_back({tag::kCompression, type::kShort, 1, le16(kind.tiffCode)});
  e.push_back({tag::kPhotometricInterpretation, type::kShort, 1,
               le16(static_cast<std::uint16_t>(tiff::photometric::kBlackIsZero))});
  e.push_back(offsetsEntry(tag::kStripOffsets, offsets, big));
  e.push_back({tag::kSamplesPerPixel, type::kShort, 1, le16(1)});
  e.push_back(sideEntry(tag::kRowsPerStrip, rowsPerStrip, longSides));
  e.push_back(offsetsEntry(tag::kStripByteCounts, counts, big));
  e.push_back({tag::kXResolution, type::kRational, 1, rational(r.xNumerator, r.xDenominator)});
  e.push_back({tag::kYResolution, type::kRational, 1, rational(r.yNumerator, r.yDenominator)});
  e.push_back({tag::kResolutionUnit, type::kShort, 1, le16(r.unit)});
  if (kind.predictor) {
    e.push_back({tag::kPredictor, type::kShort, 1,
                 le16(static_cast<std::uint16_t>(tiff::predictor::kHorizontal))});
  }
  return e;
}

// Whether the plate is written in the fixed layout, byte for byte.
bool fixedLayout(std::int64_t width, std::int64_t height, const PlateFormat& format) {
  return format.resolution == PlateResolution{} &&
         format.compression == codecs::PlateCompression::kNone && width <= tiff::kMaxPlateSide &&
         height <= tiff::kMaxPlateSide;
}

}  // namespace

bool classicTiffHolds(std::uint64_t bytes) { return bytes <= 0xFFFFFFFFu; }

UncompressedLayout uncompressedLayout(std::int64_t width, std::int64_t height,
                                      const PlateFormat& format) {
  (void)format;
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  const std::uint64_t padded = w * h + ((w * h) & 1);
  UncompressedLayout layout;
  layout.longSides = w > tiff::kMaxPlateSide || h > tiff::kMaxPlateSide;
  // Twelve entries and the two resolutions after them.
  const std::uint64_t classic = tiff::kHeaderSize + padded + kDirectorySize + kValueAreaSize;
  layout.bigTiff = !classicTiffHolds(classic);
  // In BigTIFF both resolutions fit their entries.
  layout.fileSize = layout.bigTiff
                        ? tiff::big::kHeaderSize + padded + tiff::big::kEntryCountSize +
                              kEntryCount * tiff::big::kEntrySize + tiff::big::kNextDirectorySize
                        : classic;
  return layout;
}

Error grayPlateLayout(std::int64_t width, std::int64_t height, const PlateFormat& format,
                      PlateLayout* layout) {
  if (Error err = checkPlateSize(width, height, format); !err.ok()) return err;
  if (fixedLayout(width, height, format)) return grayPlateLayout(width, height, layout);

  // The fixed layout's order with other values: header, the one strip, a
  // filler to an even offset, the directory and its values.
  const bool big = uncompressedLayout(width, height, format).bigTiff;
  const std::uint64_t n = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t start = big ? tiff::big::kHeaderSize : tiff::kHeaderSize;
  const std::uint64_t directoryOffset = start + n + (n & 1);
  PlateFormat uncompressed = format;
  uncompressed.compression = codecs::PlateCompression::kNone;
  PlateLayout out;
  out.pixelBytes = n;
  out.head = headerBytes(directoryOffset, big);
  if (n & 1) out.tail.push_back(kFiller);
  const std::vector<std::uint8_t> directory = directoryBytes(
      plateEntries(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                   uncompressed, static_cast<std::uint64_t>(height), {start}, {n}, big),
      directoryOffset, big);
  out.tail.insert(out.tail.end(), directory.begin(), directory.end());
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

void compressedPlateDirectory(std::int64_t width, std::int64_t height, const PlateFormat& format,
                              std::uint64_t rowsPerStrip, const std::vector<std::uint64_t>& offsets,
                              const std::vector<std::uint64_t>& counts,
                              std::uint64_t directoryOffset, bool bigTiff,
                              std::vector<std::uint8_t>* tail, std::vector<std::uint8_t>* head) {
  *tail = directoryBytes(
      plateEntries(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), format,
                   rowsPerStrip, offsets, counts, bigTiff),
      directoryOffset, bigTiff);
  *head = headerBytes(directoryOffset, bigTiff);
}

std::uint64_t compressedRowsPerStrip(std::int64_t width) {
  constexpr std::uint64_t kStripBytes = 64 * 1024;
  const auto w = static_cast<std::uint64_t>(std::max<std::int64_t>(width, 1));
  // At most 65535, so RowsPerStrip fits the SHORT it is written as.
  return std::clamp<std::uint64_t>(kStripBytes / w, 1, tiff::kMaxPlateSide);
}

// ---- Encoder pool ----------------------------------------------------------

struct StripEncoderPool::State {
  std::mutex mutex;
  std::vector<std::unique_ptr<codecs::StripEncoder>> free;
};

StripEncoderPool::StripEncoderPool(codecs::PlateCompression kind)
    : kind_(kind), state_(std::make_unique<State>()) {}
StripEncoderPool::~StripEncoderPool() = default;

std::unique_ptr<codecs::StripEncoder> StripEncoderPool::take() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->free.empty()) {
      auto e = std::move(state_->free.back());
      state_->free.pop_back();
      return e;
    }
  }
  return codecs::makeStripEncoder(kind_);
}

void StripEncoderPool::give(std::unique_ptr<codecs::StripEncoder> encoder) {
  if (encoder == nullptr) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->free.push_back(std::move(encoder));
}

// ---- Compressed plates -----------------------------------------------------

namespace {

Error outOfMemory() { return Error::outOfMemory(); }

}  // namespace

StripPlateWriter::StripPlateWriter(RewritableSink& file, std::int64_t width, std::int64_t height,
                                   const PlateFormat& format, StripEncoderPool& pool,
                                   unsigned threads)
    : file_(file),
      width_(width),
      height_(height),
      format_(format),
      pool_(pool),
      threads_(std::max(threads, 1u)),
      rowsPerStrip_(compressedRowsPerStrip(width)),
      stripBytes_(rowsPerStrip_ * static_cast<std::uint64_t>(width)),
      pixels_(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)) {
  // The worst the coders can do decides whether the header needs room for
  // a BigTIFF one; whether the file is BigTIFF is decided at the end, by
  // what was written.
  const std::uint64_t strips = height == 0 ? 0 : (pixels_ + stripBytes_ - 1) / stripBytes_;
  const std::uint64_t worst =
      tiff::kHeaderSize + pixels_ + pixels_ / 64 + strips * 64 + 4096 + strips * 8;
  headSize_ = classicTiffHolds(worst) ? tiff::kHeaderSize : tiff::big::kHeaderSize;
  written_ = headSize_;
}

StripPlateWriter::~StripPlateWriter() = default;

Error StripPlateWriter::open(RewritableSink& file, std::int64_t width, std::int64_t height,
                             const PlateFormat& format, StripEncoderPool& pool, unsigned threads,
                             std::unique_ptr<StripPlateWriter>* writer) {
  if (Error err = checkPlateSize(width, height, format); !err.ok()) return err;
  std::unique_ptr<StripPlateWriter> w(
      new (std::nothrow) StripPlateWriter(file, width, height, format, pool, threads));
  if (w == nullptr) return outOfMemory();
  // The header as a classic one pointing nowhere yet; finish() writes the
  // real one over it.
  std::vector<std::uint8_t> head(w->headSize_, 0);
  const std::vector<std::uint8_t> classic = headerBytes(0, false);
  std::copy(classic.begin(), classic.end(), head.begin());
  if (Error err = file.write(head); !err.ok()) return err;
  *writer = std::move(w);
  return Error();
}

Error StripPlateWriter::bandsMismatch() const {
  return Error::failure("tiffout: pixel bands do not add up to " + std::to_string(pixels_) +
                        " bytes");
}

Error StripPlateWriter::append(std::span<const std::uint8_t> pixels) {
  if (pixels.size() > pixels_ - appended_) return bandsMismatch();
  if (pixels.empty()) return Error();
  appended_ += pixels.size();
  std::vector<std::span<const std::uint8_t>> strips;
  std::size_t at = 0;
  // A strip begun by earlier bytes is completed first; whole strips are
  // coded straight from the caller's bytes; the rest waits for the next.
  if (!pending_.empty()) {
    const std::size_t take = std::min<std::size_t>(
        pixels.size(), static_cast<std::size_t>(stripBytes_) - pending_.size());
    pending_.insert(pending_.end(), pixels.begin(),
                    pixels.begin() + static_cast<std::ptrdiff_t>(take));
    at = take;
    if (pending_.size() == stripBytes_) strips.push_back(pending_);
  }
  while (pixels.size() - at >= stripBytes_) {
    strips.push_back(pixels.subspan(at, static_cast<std::size_t>(stripBytes_)));
    at += static_cast<std::size_t>(stripBytes_);
  }
  if (Error err = codeStrips(strips); !err.ok()) return err;
  if (!strips.empty() && strips.front().data() == pending_.data()) pending_.clear();
  if (at < pixels.size()) {
    try {
      pending_.reserve(static_cast<std::size_t>(stripBytes_));
    } catch (const std::bad_alloc&) {
      return outOfMemory();
    }
    pending_.insert(pending_.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at), pixels.end());
  }
  return Error();
}

Error StripPlateWriter::codeStrips(const std::vector<std::span<const std::uint8_t>>& strips) {
  if (strips.empty()) return Error();
  const auto width = static_cast<std::size_t>(width_);
  const std::size_t rows = static_cast<std::size_t>(rowsPerStrip_);
  // Each strip is coded into a room of its own, the rooms laid out one
  // after the other, then closed up and written in one request.
  std::unique_ptr<codecs::StripEncoder> probe = pool_.take();
  if (probe == nullptr) return outOfMemory();
  const std::size_t room = probe->bound(width, rows);
  pool_.give(std::move(probe));
  try {
    if (coded_.size() < room * strips.size()) coded_.resize(room * strips.size());
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  std::vector<std::size_t> sizes(strips.size(), 0);
  // One strip per task, so that the strips of the seven plates of a band,
  // each plate appending on a worker of its own, share out every core
  // between them. An encoder is taken for each strip: the pool hands back
  // one that another strip has finished with.
  std::atomic<bool> failed{false};
  parallelFor(strips.size(), threads_, [&](std::size_t i) {
    std::unique_ptr<codecs::StripEncoder> encoder = pool_.take();
    if (encoder == nullptr) {
      failed = true;
      return;
    }
    sizes[i] = encoder->encode(strips[i], width, coded_.data() + i * room);
    pool_.give(std::move(encoder));
  });
  if (failed) return outOfMemory();
  std::size_t end = 0;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    if (i * room != end) std::memmove(coded_.data() + end, coded_.data() + i * room, sizes[i]);
    stripOffsets_.push_back(written_ + end);
    stripCounts_.push_back(sizes[i]);
    end += sizes[i];
  }
  if (Error err = file_.write({coded_.data(), end}); !err.ok()) return err;
  written_ += end;
  return Error();
}

Error StripPlateWriter::finish() {
  if (appended_ != pixels_) return bandsMismatch();
  if (!pending_.empty()) {
    // The last strip, with the rows that are left.
    const auto width = static_cast<std::size_t>(width_);
    const std::size_t rows = pending_.size() / width;
    std::unique_ptr<codecs::StripEncoder> encoder = pool_.take();
    if (encoder == nullptr) return outOfMemory();
    try {
      if (coded_.size() < encoder->bound(width, rows)) coded_.resize(encoder->bound(width, rows));
    } catch (const std::bad_alloc&) {
      return outOfMemory();
    }
    const std::size_t size = encoder->encode(pending_, width, coded_.data());
    pool_.give(std::move(encoder));
    if (Error err = file_.write({coded_.data(), size}); !err.ok()) return err;
    stripOffsets_.push_back(written_);
    stripCounts_.push_back(size);
    written_ += size;
    pending_.clear();
  }
  // An empty plate still states one strip of no bytes, as the fixed layout
  // does.
  if (stripOffsets_.empty()) {
    stripOffsets_.push_back(written_);
    stripCounts_.push_back(0);
  }
  // The directory on an even offset.
  std::vector<std::uint8_t> filler(written_ & 1, kFiller);
  const std::uint64_t directoryOffset = written_ + filler.size();
  std::vector<std::uint8_t> tail;
  std::vector<std::uint8_t> head;
  compressedPlateDirectory(width_, height_, format_, rowsPerStrip_, stripOffsets_, stripCounts_,
                           directoryOffset, false, &tail, &head);
  bigTiff_ = !classicTiffHolds(directoryOffset + tail.size());
  if (bigTiff_) {
    compressedPlateDirectory(width_, height_, format_, rowsPerStrip_, stripOffsets_, stripCounts_,
                             directoryOffset, true, &tail, &head);
  }
  tail.insert(tail.begin(), filler.begin(), filler.end());
  if (Error err = file_.write(tail); !err.ok()) return err;
  return file_.writeAt(0, head);
}
