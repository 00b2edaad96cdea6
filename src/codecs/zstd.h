// ZSTD-compressed strips and tiles (TIFF Compression 50000): zstd frames,
// decoded by libzstd as a stream. Memory is the decoder's window (at most
// 128 MiB, libzstd's default limit for a frame's window) plus a buffer of
// 128 KiB, whatever the size of the block.
#pragma once

#include <memory>

#include "codecs/stream.h"

namespace codecs {

// A decoder for zstd data. decode() takes the block's frames one after
// another until the data ends or the taker has enough. Errors: "unexpected
// EOF" when the data ends inside a frame (or holds none), "zstd: " and
// libzstd's own text for damaged data ("zstd: Unknown frame descriptor",
// "zstd: Restored data doesn't match checksum", ...), and the input's own
// errors unchanged.
std::unique_ptr<Decompressor> makeZstdDecompressor();

}  // namespace codecs
