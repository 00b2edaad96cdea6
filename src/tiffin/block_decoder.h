// One strip or tile of a TIFF file, decompressed into a caller's buffer by
// the decoder the table of compressions (codecs/compressions.h) makes for
// it, or read as it is when uncompressed. Readers built on this module find
// the blocks in the directory, decide which compressions they take and what
// becomes of the bytes.
//
// A BlockDecoder keeps a buffer for compressed input, so each thread that
// decodes blocks needs one of its own; several may read one source at once
// where the source allows concurrent readAt calls (the platform's files do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/byte_io.h"
#include "base/error.h"
#include "codecs/block_output.h"

namespace tiffin {

// Where a block's decoded bytes go, as every decompressor of codecs takes it.
using codecs::BlockOutput;

// Where a block lies and how it is coded.
struct BlockRequest {
  std::uint32_t compression = 1;  // the Compression value
  std::uint64_t offset = 0;       // StripOffsets or TileOffsets value
  std::uint64_t byteCount = 0;    // StripByteCounts or TileByteCounts value
  // What the block's decoder needs beyond its bytes (codecs::BlockFormat):
  // for CCITT data pixels per coded row, the number of rows wanted, and
  // whether bytes are read least significant bit first (FillOrder 2); for
  // JPEG data the block's width, samples per pixel and JPEGTables.
  std::uint64_t width = 0;
  std::uint64_t rows = 0;
  bool lsbFirst = false;
  unsigned components = 1;
  std::span<const std::uint8_t> tables = {};
  // Every stored byte's bits are reversed before any decoding, whatever the
  // compression (FillOrder 2 as libtiff reads it); for readers that honour
  // FillOrder beyond CCITT data.
  bool reverseBits = false;
};

// The refusal of a Compression value a reader does not take: "tiff:
// unsupported feature: compression value N".
Error unsupportedCompression(std::uint32_t compression);

// True for the Compression values of uncompressed data, 0 and 1.
bool isUncompressed(std::uint32_t compression);

class BlockDecoder {
 public:
  // Reads from `source`, which must outlive the decoder. Compressed blocks
  // are read into a buffer of the decoder's own, a piece of at most 4 MiB
  // at a time; uncompressed ones straight into the caller's.
  explicit BlockDecoder(ByteSource& source);

  // Decodes one block into `out`: the first out.capacity bytes to out.data,
  // the rest handed on through out.more or only counted; compressed data is
  // decoded only as far as out.wanted asks (see BlockOutput). out.settle is called as bytes become
  // final; that is where the caller undoes a predictor or inverts samples. On return out.produced
  // holds
  //   - for uncompressed data, the byte count; min(byteCount, capacity)
  //     bytes are read, none beyond, and none at all (error "EOF") when
  //     offset + byteCount passes the end of the source;
  //   - for CCITT data, the complete rows decoded times (width + 7) / 8:
  //     rows of packed bits, most significant first, 1 = black;
  //   - for the other compressions the bytes the stream decoded to.
  // Compressed data is taken up to the end of the source at most, so data
  // cut short there ends early inside the decompressor. Errors: those of
  // unsupportedCompression for a code the table has no decoder for, "EOF",
  // the source's read errors, "unexpected EOF", and the decompressors' own
  // ("lzw: ...", "zlib: ...", "flate: ...", "ccitt: ...", "zstd: ...",
  // "lzma: ...", "jpeg: ..."); "out of memory" when the memory for CCITT
  // rows that do not fit `out`, the buffer for the compressed data or the
  // decoder cannot be had.
  Error decode(const BlockRequest& block, BlockOutput& out);

 private:
  Error decodeRaw(const BlockRequest& block, BlockOutput& out);
  // The block's coded bytes, up to the end of the source, read into
  // buffer_ whole (CCITT data).
  Error input(const BlockRequest& block, std::span<const std::uint8_t>* data);
  // n bytes at `offset` read into buffer_, their bits reversed when
  // `reverse` is set.
  Error read(std::uint64_t offset, std::size_t n, bool reverse,
             std::span<const std::uint8_t>* data);
  class Pieces;

  ByteSource& source_;
  const std::uint64_t fileSize_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t bufferSize_ = 0;
};

}  // namespace tiffin
