// LZMA-compressed strips and tiles (TIFF Compression 34925): an .xz stream
// (LZMA2 with its filters), decoded by liblzma as a stream. Memory is the
// dictionary the stream asks for, refused above kLzmaMemoryLimit, plus a
// buffer of 64 KiB, whatever the size of the block.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/stream.h"

namespace codecs {

// The most memory one stream may make the decoder take: the largest
// dictionary xz's presets use (64 MiB, preset 9) with room to spare.
inline constexpr std::uint64_t kLzmaMemoryLimit = 256ull << 20;

// A decoder for .xz data. decode() takes one stream, checking its integrity
// check once the taker has taken everything; bytes after the stream's end
// are not read. Errors: "unexpected EOF" when the data ends inside the
// stream, "lzma: " and the text of liblzma's result code for damaged or
// unsupported data ("lzma: Compressed data is corrupt", "lzma: File format
// not recognized", "lzma: Unsupported options", "lzma: Memory usage limit
// reached (N MiB needed, 256 MiB allowed)", ...), and the input's own errors
// unchanged.
std::unique_ptr<Decompressor> makeLzmaDecompressor();

}  // namespace codecs
