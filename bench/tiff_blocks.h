// The strips or tiles of a TIFF file's first image, as the bench tools that
// decode them with the project's own decoders need them.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "platform/platform.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/directory.h"

struct TiffBlocks {
  TiffBlocks() = default;
  // `grid` points into `dir`: filled in place, never copied.
  TiffBlocks(const TiffBlocks&) = delete;
  TiffBlocks& operator=(const TiffBlocks&) = delete;

  tiffin::Directory dir;
  tiffin::BlockGrid grid;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t compression = tiff::compression::kNone;
  std::uint32_t samples = 1;
  bool planar = false;
  std::uint64_t pixelBytes = 0;  // of one pixel within a block
};

// Reads the first image's directory and where its blocks are; the
// directory reader's error otherwise.
inline Error readTiffBlocks(platform::ReadableFile& file, TiffBlocks* t) {
  namespace tag = tiff::tag;
  const std::uint16_t consulted[] = {
      tag::kImageWidth,          tag::kImageLength,     tag::kBitsPerSample, tag::kCompression,
      tag::kStripOffsets,        tag::kSamplesPerPixel, tag::kRowsPerStrip,  tag::kStripByteCounts,
      tag::kPlanarConfiguration, tag::kTileWidth,       tag::kTileLength,    tag::kTileOffsets,
      tag::kTileByteCounts};
  if (Error err = tiffin::readDirectory(file, consulted, nullptr, &t->dir); !err.ok()) return err;
  t->width = t->dir.field(tag::kImageWidth).first();
  t->height = t->dir.field(tag::kImageLength).first();
  if (Error err = tiffin::blockGridOf(t->dir, t->width, t->height, &t->grid); !err.ok()) return err;
  t->compression = t->dir.field(tag::kCompression).first(1);
  t->samples = t->dir.field(tag::kSamplesPerPixel).first(1);
  t->planar = t->dir.field(tag::kPlanarConfiguration).first(1) == 2;
  t->pixelBytes = (t->planar ? 1 : t->samples) * (t->dir.field(tag::kBitsPerSample).first(8) / 8);
  return Error();
}
