// The gray reader: decodes the first image of a TIFF file into an 8-bit
// gray raster, or tells which other kind of raster the file holds. It reads
// the source at offsets, one strip or tile at a time (or, where the strips
// already hold the raster, the raster in one request), never the whole file, and trusts no length
// from the file with memory before checking it against the file's size. Built on the directory
// reader (directory.h) and the block decoder (block_decoder.h).
#pragma once

#include <cstdint>
#include <functional>

#include "base/byte_io.h"
#include "base/error.h"
#include "platform/pixel_buffer.h"

namespace tiffin {

enum class RasterKind {
  kGray8,  // from 1- or 8-bit gray files
  kGray16,
  kPaletted,
  kRgb8,  // 3 samples, or 4 with an alpha sample
  kRgb16,
};

struct Image {
  RasterKind kind = RasterKind::kGray8;
  // ImageWidth and ImageLength.
  std::int64_t width = 0, height = 0;
  // For kGray8: width * height bytes, row stride = width, 0 = black,
  // 255 = white. Other kinds are decoded and checked but their pixels are
  // not kept; this buffer is then empty.
  // The buffer is the image's own: nothing in it depends on the source
  // once decode has returned.
  PixelBuffer pixels;
};

// What the checks of the header and the directory found: the raster kind
// and its size in pixels.
struct ImageInfo {
  RasterKind kind;
  std::uint64_t width;
  std::uint64_t height;
};

// Called once the header and the directory have passed every check, before
// any pixel memory is taken and before any strip or tile is read. An error
// it returns ends decoding and becomes decode's result, unchanged.
using BeforePixels = std::function<Error(const ImageInfo&)>;

// Decodes `source`. On failure returns an error whose message is the
// reader's text ("tiff: invalid format: ...", "tiff: unsupported feature:
// ...", "EOF", "unexpected EOF", "lzw: ...", "zlib: ...", "ccitt: ...",
// or a read error from the source), or the error `beforePixels` returned.
// On failure *image holds no pixels.
Error decode(ByteSource& source, Image* image, const BeforePixels& beforePixels = nullptr);

}  // namespace tiffin
