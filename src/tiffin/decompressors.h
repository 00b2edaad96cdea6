// The decompressors of TIFF compressions (the project's own, in codecs),
// behind the interface that every decoder of a block's stream shares
// (codecs/stream.h): coded bytes pulled
// in pieces, decoded bytes pushed in pieces, decoding stopped as soon as the
// taker has enough. This is the one place that tells which Compression
// values have a decompressor, for every reader; new ones are added in
// streamDecoderFor.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "codecs/block_output.h"
#include "codecs/stream.h"

namespace tiffin {

using codecs::BlockOutput;

// Decodes the coded bytes of one block, pulled from `in`, into `out` (see
// BlockOutput): straight into the caller's buffer, as far as out.wanted
// asks. Errors: the decompressor's own.
using StreamDecoder = Error (*)(codecs::CodedInput& in, BlockOutput& out);

// The decoder of data in the Compression value `compression`: LZW (5),
// Deflate (8 and 32946) and PackBits (32773); null for any other,
// uncompressed data included, which needs none. A decompressor written
// against codecs/stream.h alone joins through decodeThrough below.
StreamDecoder streamDecoderFor(std::uint32_t compression);

// Runs `decompressor` with its output taken into `out`: the caller's buffer
// first (settled as it fills), then out.onMore, up to out.wanted.
Error decodeThrough(codecs::Decompressor& decompressor, codecs::CodedInput& in, BlockOutput& out);

// The decompressor for `compression` behind the interface of codecs/stream.h,
// all its output pushed to the taker; null when streamDecoderFor is.
// Memory: the LZW table and a window of about a megabyte, Deflate's tables
// and a window of 128 KiB, PackBits 64 KiB, whatever the length of the
// stream.
std::unique_ptr<codecs::Decompressor> makeDecompressor(std::uint32_t compression);

}  // namespace tiffin
