// Every TIFF compression the readers know, in one table: its code, the name
// a refusal line gives it, which readers take it, whether the Predictor tag
// counts for it, how far its data can expand and what makes its decoder. A
// new compression is one new row; every reader, the block decoder and the
// refusal sentences look things up here, so none of them can miss it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codecs/stream.h"

namespace codecs {

// What a decoder may need to know of a block beyond its coded bytes.
struct BlockFormat {
  std::uint64_t width = 0;  // pixels per row of the block
  std::uint64_t rows = 0;   // CCITT: the rows wanted
  bool lsbFirst = false;    // CCITT: bits read least significant first (FillOrder 2)
  unsigned components = 1;  // JPEG: samples per pixel in the block
  // JPEG: the JPEGTables field, empty when absent; must outlive the decoder.
  std::span<const std::uint8_t> tables;
};

// The readers a compression is read by.
enum Readers : unsigned {
  kNoReader = 0,
  kGrayReader = 1,  // the gray reader of channel files (tiffin/tiff_reader.h)
  kCmykReader = 2,  // the CMYK TIFF reader of platesep-direct
};

struct Compression {
  std::uint32_t code = 0;  // the Compression value
  // The name a refusal line gives it ("CCITT Group 3", "JPEG старого
  // образца"); null for one known only by its code.
  const char* name = nullptr;
  unsigned readers = kNoReader;  // Readers, or-ed
  bool uncompressed = false;     // the samples as they are: no decoder, no bound
  // The CMYK reader takes it only for samples of this many bits (0: any).
  std::uint32_t cmykBits = 0;
  // Whether the Predictor tag counts for this data. libtiff (and so
  // ImageMagick) sets a predictor up only for the compressions that take
  // one; on the others it ignores the tag, whatever its value.
  bool predictorCounts = false;
  // The most bytes `coded` bytes of this data can decode to, for blocks of
  // rows of `rowBytes`: a block's output buffer never needs to be larger,
  // whatever the header claims. Set for every compression a reader decodes
  // into a buffer of that size.
  std::uint64_t (*mostOutput)(std::uint64_t coded, std::uint64_t rowBytes) = nullptr;
  // Makes the decoder of one block; null for uncompressed data and for a
  // compression no reader decodes. Returns null when the memory for it
  // cannot be had.
  std::unique_ptr<Decompressor> (*make)(const BlockFormat& format) = nullptr;
  // The decoder takes the block's coded bytes in one piece (CCITT): the
  // block is read whole before decoding.
  bool wholeBlock = false;
};

// Every row, in the order a refusal line lists what is read.
std::span<const Compression> compressions();

// The row of `code`; null for a code not in the table.
const Compression* findCompression(std::uint32_t code);

// Whether a reader of `readers` takes `code` (for the CMYK reader, with
// samples of `bits` bits).
bool readsCompression(std::uint32_t code, Readers reader, std::uint32_t bits = 8);

}  // namespace codecs
