#include "tiffin/block_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "base/bytes.h"
#include "base/checked_math.h"
#include "codecs/coded_pieces.h"
#include "codecs/compressions.h"
#include "codecs/stream.h"
#include "tiffin/messages.h"

namespace tiffin {

namespace {

// FillOrder 2 as libtiff reads it: the stored bytes, compressed or not,
// with their bits the other way round.
void reverseBitsOf(std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) data[i] = reverseBits(data[i]);
}

}  // namespace

Error unsupportedCompression(std::uint32_t compression) {
  return unsupportedFeature("compression value " + std::to_string(compression));
}

bool isUncompressed(std::uint32_t compression) {
  const codecs::Compression* c = codecs::findCompression(compression);
  return c != nullptr && c->uncompressed;
}

BlockDecoder::BlockDecoder(ByteSource& source) : source_(source), fileSize_(source.size()) {}

Error BlockDecoder::decodeRaw(const BlockRequest& block, BlockOutput& out) {
  if (block.offset > fileSize_ || block.byteCount > fileSize_ - block.offset) return endOfFile();
  // The bytes past the capacity are never read; a block too short is read
  // as far as it goes and found short by the caller.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.byteCount, out.capacity));
  if (n > 0) {
    std::size_t got = 0;
    Error err = source_.readAt(block.offset, {out.data, n}, &got);
    if (!err.ok()) return err;
    if (got < n) return endOfFile();
    if (block.reverseBits) reverseBitsOf(out.data, n);
    out.settle(n);
  }
  out.produced = block.byteCount;
  return Error();
}

Error BlockDecoder::input(const BlockRequest& block, std::span<const std::uint8_t>* data) {
  const std::uint64_t available =
      block.offset >= fileSize_ ? 0 : std::min(block.byteCount, fileSize_ - block.offset);
  return read(block.offset, static_cast<std::size_t>(available), block.reverseBits, data);
}

namespace {

// Coded bytes of a block are read at most this many at a time: a strip of
// the usual sizes in one or a few pieces, decoded at full speed, while a
// strip of gigabytes costs no more memory than this.
constexpr std::uint64_t kPieceBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kFirstPieceBytes = std::uint64_t{64} << 10;

}  // namespace

// The coded bytes of one block, read from the source a piece at a time into
// the decoder's buffer, up to the end of the source at most.
class BlockDecoder::Pieces final : public codecs::CodedInput {
 public:
  Pieces(BlockDecoder& decoder, const BlockRequest& block)
      : decoder_(decoder), reverse_(block.reverseBits) {
    next_ = block.offset;
    left_ = block.offset >= decoder.fileSize_
                ? 0
                : std::min(block.byteCount, decoder.fileSize_ - block.offset);
  }
  Error next(std::span<const std::uint8_t>* piece) override {
    // The first piece is small, as a decoder told to stop early may need
    // no more; each next one twice the size, up to kPieceBytes.
    const auto n = static_cast<std::size_t>(std::min(left_, size_));
    size_ = std::min(2 * size_, kPieceBytes);
    std::span<const std::uint8_t> data;
    if (Error err = decoder_.read(next_, n, reverse_, &data); !err.ok()) return err;
    next_ += n;
    left_ -= n;
    *piece = data;
    return Error();
  }

 private:
  BlockDecoder& decoder_;
  const bool reverse_;
  std::uint64_t next_ = 0;
  std::uint64_t left_ = 0;
  std::uint64_t size_ = kFirstPieceBytes;
};

Error BlockDecoder::read(std::uint64_t offset, std::size_t n, bool reverse,
                         std::span<const std::uint8_t>* data) {
  if (n > bufferSize_) {
    buffer_.reset();
    bufferSize_ = 0;
    buffer_.reset(new (std::nothrow) std::uint8_t[n]);
    if (!buffer_) return Error::outOfMemory();
    bufferSize_ = n;
  }
  if (n > 0) {
    std::size_t got = 0;
    Error err = source_.readAt(offset, {buffer_.get(), n}, &got);
    if (!err.ok()) return err;
    if (got < n) return unexpectedEndOfFile();
    if (reverse) reverseBitsOf(buffer_.get(), n);
  }
  *data = {buffer_.get(), n};
  return Error();
}

Error BlockDecoder::decode(const BlockRequest& block, BlockOutput& out) {
  out.produced = 0;
  const codecs::Compression* c = codecs::findCompression(block.compression);
  if (c != nullptr && c->uncompressed) return decodeRaw(block, out);
  if (c == nullptr || c->make == nullptr) return unsupportedCompression(block.compression);
  codecs::BlockFormat format;
  format.width = block.width;
  format.rows = block.rows;
  format.lsbFirst = block.lsbFirst;
  format.components = block.components;
  format.tables = block.tables;
  const std::unique_ptr<codecs::Decompressor> decompressor = c->make(format);
  if (!decompressor) return Error::outOfMemory();
  if (c->wholeBlock) {
    std::span<const std::uint8_t> data;
    if (Error err = input(block, &data); !err.ok()) return err;
    codecs::SpanInput in(data);
    return decompressor->decode(in, out);
  }
  Pieces in(*this, block);
  return decompressor->decode(in, out);
}

}  // namespace tiffin
