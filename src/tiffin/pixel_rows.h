// Row work between decompression and the raster: undoing the horizontal
// predictor, inverting WhiteIsZero samples, and spreading 1-bit rows out to
// one byte per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/block_output.h"

namespace tiffin {

using codecs::BlockOutput;

// Adds the horizontal differences back along one row of 8-bit samples, one
// sample per pixel.
void undoPredictor8(std::uint8_t* row, std::size_t n);
// The same for 16-bit samples stored in the file's byte order; n counts
// samples.
void undoPredictor16(std::uint8_t* row, std::size_t n, bool bigEndian);
// row[i] = 255 - row[i].
void invertRow(std::uint8_t* row, std::size_t n);
// dst[i] = 255 - src[i].
void copyInverted(const std::uint8_t* src, std::uint8_t* dst, std::size_t n);
// Splits a row of `cols` pixels of four 8-bit inks each (C, M, Y, K, one
// after another) into four plate rows of 255 - ink, adding the horizontal
// differences back first when `predictor` is set. out[k] receives ink k.
void separateCmyk8(const std::uint8_t* row, std::size_t cols, bool predictor,
                   std::uint8_t* const* out);
// Spreads n pixels of a 1-bit row, most significant bit first, to bytes: a
// 1 bit gives 255 and a 0 bit 0, or the reverse when `invert` is set.
void expandBits(const std::uint8_t* src, std::uint8_t* dst, std::size_t n, bool invert);

// Finishes the rows of one strip or tile as the decompressor settles them,
// so the predictor and the inversion run while the rows are still in cache.
class RowFinisher {
 public:
  // `predictorBits` is 8 or 16 to undo the predictor, 0 for none.
  RowFinisher(std::uint8_t* data, std::size_t rowBytes, std::size_t rows, unsigned predictorBits,
              bool bigEndian, bool invert)
      : data_(data),
        rowBytes_(rowBytes),
        rows_(rows),
        predictorBits_(predictorBits),
        bigEndian_(bigEndian),
        invert_(invert) {}

  // Has `out` settle into this finisher, so that rows are finished as a
  // block decoder or decompressor settles them. The finisher must outlive
  // the decoding.
  void attachTo(BlockOutput* out) {
    out->onSettled = [](void* context, std::size_t n) {
      static_cast<RowFinisher*>(context)->settle(n);
    };
    out->context = this;
  }

  // data[0, n) is final: finishes every whole row in it not yet finished.
  void settle(std::size_t n);
  // After the last settle: also finishes a last row that data[0, n) holds
  // only in part.
  void finishPartialRow(std::size_t n);

 private:
  void finish(std::uint8_t* row, std::size_t n);

  std::uint8_t* data_;
  std::size_t rowBytes_;
  std::size_t rows_;
  std::size_t done_ = 0;
  unsigned predictorBits_;
  bool bigEndian_;
  bool invert_;
};

}  // namespace tiffin
