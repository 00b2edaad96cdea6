// The decompressors of TIFF compressions, behind the interface that every
// decoder of a block's stream shares (codecs/stream.h): coded bytes pulled
// in pieces, decoded bytes pushed in pieces, decoding stopped as soon as the
// taker has enough. This is the one place that tells which Compression
// values have a decompressor; new ones are added here.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/stream.h"

namespace tiffin {

// The decompressor for the Compression value `compression`: LZW (5),
// Deflate (8 and 32946) and PackBits (32773); null for any other value,
// uncompressed data included. Memory: the LZW table and a window of about
// a megabyte, Deflate's tables and a window of 128 KiB, PackBits 64 KiB,
// whatever the length of the stream.
std::unique_ptr<codecs::Decompressor> makeDecompressor(std::uint32_t compression);

}  // namespace tiffin
