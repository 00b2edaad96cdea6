// JPEG-compressed strips and tiles (TIFF Compression 7). Each block is a
// JPEG datastream of its own, usually abbreviated: its tables stand once in
// the file's JPEGTables field, a datastream of tables alone, which is read
// before each block's data. Decoded with libjpeg-turbo into the samples the
// block held before it was coded, so that the reader treats them as it
// treats uncompressed ones: rows of `width` pixels, each pixel's
// `components` samples side by side.
//
// The decoder gives what libtiff gives, and so what every program reading
// such files through it gives (ImageMagick among them): the accurate
// integer DCT and the samples as coded, with no colour conversion (the
// file's Photometric says what they are: a YCCK block keeps its YCCK
// values); subsampled components, which TIFF allows only in YCbCr, are
// refused. Compared value for value with libtiff's own decoding of files
// from libtiff, libvips, ImageMagick and Pillow. Memory: a few rows,
// whatever the block's size, for the single-scan blocks that producers
// write; a multi-scan block within TiffJpegFormat::maxMemory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/stream.h"

namespace codecs {

struct TiffJpegFormat {
  std::vector<std::uint8_t> tables;  // the JPEGTables field; empty when absent
  std::uint32_t width = 0;  // pixels per row of a block: the image's width, or the tile width
  unsigned components = 4;  // samples per pixel in a block: 4 (CMYK), or 1 (one ink's plane)
  // The most memory libjpeg may take for one block. A progressive or other
  // multi-scan block is held whole while it decodes (8 bytes a CMYK
  // pixel), and its header may claim any height; above this it is refused
  // ("jpeg: image needs more memory than the limit of N MiB").
  std::uint64_t maxMemory = std::uint64_t{256} << 20;
};

// A decoder for the blocks of one file. Errors: "jpeg: " and libjpeg's
// text for damaged or unsupported data, warnings of corrupt data included
// ("jpeg: Not a JPEG file: starts with 0x.. 0x..", "jpeg: Corrupt JPEG
// data: bad Huffman code", ...); "jpeg: data N pixels wide, the block W"
// and "jpeg: data with N components, the block C" for a datastream that
// does not fit the block; "jpeg: sampling factors H,V where TIFF asks 1,1";
// "unexpected EOF" when the data ends before the
// image does; the input's own errors unchanged. A block's datastream may
// hold fewer rows than the block: the taker sees that from the count.
std::unique_ptr<Decompressor> makeTiffJpegDecompressor(TiffJpegFormat format);

}  // namespace codecs
