// The plate file writer. By default one fixed TIFF layout, little-endian, a
// single uncompressed 8-bit gray strip with the directory after the pixel
// data, 72 pixels per inch. A plate format may state another resolution, a
// compression (the plate then goes out in strips of a few rows), and plates
// of any size: sides past 65535 are stated as LONGs, and a file that would
// pass 4 GiB is written as BigTIFF.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/byte_io.h"
#include "base/error.h"
#include "codecs/strip_encoder.h"

// The resolution a plate states: pixels per unit on each axis as fractions,
// and the unit (TIFF ResolutionUnit: 2 inch, 3 centimetre).
struct PlateResolution {
  std::uint32_t xNumerator = 72;
  std::uint32_t xDenominator = 1;
  std::uint32_t yNumerator = 72;
  std::uint32_t yDenominator = 1;
  std::uint16_t unit = 2;

  friend bool operator==(const PlateResolution&, const PlateResolution&) = default;
};

// How plates are written. The default is the fixed layout, byte for byte.
struct PlateFormat {
  PlateResolution resolution;
  codecs::PlateCompression compression = codecs::PlateCompression::kNone;
  // Sides past 65535 are written (as LONGs, and as BigTIFF past 4 GiB)
  // instead of refused.
  bool anySize = false;

  friend bool operator==(const PlateFormat&, const PlateFormat&) = default;
};

// Whether plates of width x height can be written: each side must lie
// within 0 to tiff::kMaxPlateSide, 65535 (the format's 16-bit fields).
// Errors: "недопустимый размер изображения WxH" for a negative side,
// "размер изображения WxH превышает предел формата пластин 65535x65535"
// for one too large.
Error checkPlateSize(std::int64_t width, std::int64_t height);
// The same for plates of `format`: with anySize only a negative side is
// refused.
Error checkPlateSize(std::int64_t width, std::int64_t height, const PlateFormat& format);

// Whether a file of `bytes` bytes can be a classic TIFF, all its offsets
// and counts 32-bit; a larger one must be BigTIFF.
bool classicTiffHolds(std::uint64_t bytes);

// The layout of an uncompressed plate of width x height: its single strip
// holds every row.
struct UncompressedLayout {
  bool bigTiff = false;
  bool longSides = false;  // ImageWidth, ImageLength and RowsPerStrip as LONGs
  std::uint64_t fileSize = 0;
};
UncompressedLayout uncompressedLayout(std::int64_t width, std::int64_t height,
                                      const PlateFormat& format = {});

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
// The layout of uncompressed plates of `format` (its compression is not
// looked at): the fixed layout for the default format, else the same order
// with the format's resolution, LONG sides past 65535 and BigTIFF past
// 4 GiB. Error: that of checkPlateSize for the format.
Error grayPlateLayout(std::int64_t width, std::int64_t height, const PlateFormat& format,
                      PlateLayout* layout);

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

// The rows of each strip of a compressed plate of `width`: strips of about
// 64 KiB, small enough to be coded side by side and read in pieces, large
// enough that the coders reach their ratio; at least one row, at most
// 65535.
std::uint64_t compressedRowsPerStrip(std::int64_t width);

// The encoders of one compression for the threads that code strips,
// handed out and taken back, so several plates share a few of them.
class StripEncoderPool {
 public:
  explicit StripEncoderPool(codecs::PlateCompression kind);
  ~StripEncoderPool();
  StripEncoderPool(const StripEncoderPool&) = delete;
  StripEncoderPool& operator=(const StripEncoderPool&) = delete;
  // Null when its memory could not be had.
  std::unique_ptr<codecs::StripEncoder> take();
  void give(std::unique_ptr<codecs::StripEncoder> encoder);

 private:
  struct State;
  codecs::PlateCompression kind_;
  std::unique_ptr<State> state_;
};

// A compressed plate written front to back as its rows come: the strips
// are coded side by side on up to `threads` threads and appended in order,
// the directory follows the last strip, and the header, written first with
// room for either kind, is written over at the end with the directory's
// offset. The file is a classic TIFF unless it passes 4 GiB.
class StripPlateWriter {
 public:
  // Writes the header. `pool` (of the format's compression) must outlive
  // the writer. Errors: checkPlateSize's and the first write's.
  static Error open(RewritableSink& file, std::int64_t width, std::int64_t height,
                    const PlateFormat& format, StripEncoderPool& pool, unsigned threads,
                    std::unique_ptr<StripPlateWriter>* writer);
  ~StripPlateWriter();

  // Appends the next pixel bytes in raster order, any number; coded and
  // written strip by strip as they fill. Errors: a write's; "out of memory";
  // "tiffout: pixel bands do not add up to N bytes" for more bytes than the
  // plate holds.
  Error append(std::span<const std::uint8_t> pixels);
  // Once every pixel is appended: codes the last strip and writes the
  // directory and then the header. Errors: a write's, and "tiffout: pixel
  // bands do not add up to N bytes" for pixels missing.
  Error finish();

  // Whether finish() made the file a BigTIFF.
  bool bigTiff() const { return bigTiff_; }

 private:
  StripPlateWriter(RewritableSink& file, std::int64_t width, std::int64_t height,
                   const PlateFormat& format, StripEncoderPool& pool, unsigned threads);
  Error codeStrips(const std::vector<std::span<const std::uint8_t>>& strips);
  Error bandsMismatch() const;

  RewritableSink& file_;
  std::int64_t width_;
  std::int64_t height_;
  PlateFormat format_;
  StripEncoderPool& pool_;
  unsigned threads_;
  std::uint64_t rowsPerStrip_;
  std::uint64_t stripBytes_;
  std::uint64_t pixels_;
  std::uint64_t appended_ = 0;
  std::uint32_t headSize_;
  std::uint64_t written_;              // bytes in the file so far
  std::vector<std::uint8_t> pending_;  // the rows of a strip not yet full
  std::vector<std::uint8_t> coded_;
  std::vector<std::uint64_t> stripOffsets_;
  std::vector<std::uint64_t> stripCounts_;
  bool bigTiff_ = false;
};

// The bytes that follow the last strip of a compressed plate whose strips
// lie at `offsets` with `counts` bytes each, for a directory at
// `directoryOffset`; and in *head the header that points to it. For tests
// and for the writer above.
void compressedPlateDirectory(std::int64_t width, std::int64_t height, const PlateFormat& format,
                              std::uint64_t rowsPerStrip, const std::vector<std::uint64_t>& offsets,
                              const std::vector<std::uint64_t>& counts,
                              std::uint64_t directoryOffset, bool bigTiff,
                              std::vector<std::uint8_t>* tail, std::vector<std::uint8_t>* head);
