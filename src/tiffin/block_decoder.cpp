#include "tiffin/block_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "base/bytes.h"
#include "base/checked_math.h"
#include "codecs/ccitt.h"
#include "platform/pixel_buffer.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/decompressors.h"
#include "tiffin/messages.h"

namespace tiffin {

// How a block's bytes are decoded.
enum class BlockDecoder::Method { kRaw, kCcittGroup3, kCcittGroup4, kStream };

namespace {

using Method = BlockDecoder::Method;

// Which decoding each Compression value takes here. A reader may accept
// fewer values than this decodes, and say so in its own words: the CMYK
// reader refuses CCITT data and names JPEG before a block reaches this.
bool methodOf(std::uint32_t compression, Method* method) {
  namespace c = tiff::compression;
  switch (compression) {
    case c::kNoneZero:
    case c::kNone:
      *method = Method::kRaw;
      return true;
    case c::kCcittGroup3:
      *method = Method::kCcittGroup3;
      return true;
    case c::kCcittGroup4:
      *method = Method::kCcittGroup4;
      return true;
    default:
      // Everything else that has a decompressor.
      *method = Method::kStream;
      return streamDecoderFor(compression) != nullptr;
  }
}

// FillOrder 2 as libtiff reads it: the stored bytes, compressed or not,
// with their bits the other way round.
void reverseBitsOf(std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) data[i] = reverseBits(data[i]);
}

}  // namespace

Error checkCompression(std::uint32_t compression) {
  Method method;
  if (!methodOf(compression, &method)) {
    return unsupportedFeature("compression value " + std::to_string(compression));
  }
  return Error();
}

bool isUncompressed(std::uint32_t compression) {
  Method method;
  return methodOf(compression, &method) && method == Method::kRaw;
}

BlockDecoder::BlockDecoder(ByteSource& source) : source_(source), fileSize_(source.size()) {}

Error BlockDecoder::decode(const BlockRequest& block, BlockOutput& out) {
  out.produced = 0;
  if (block.decompressor != nullptr && *block.decompressor) return decodeWith(block, out);
  Method method;
  if (!methodOf(block.compression, &method)) return checkCompression(block.compression);
  switch (method) {
    case Method::kRaw:
      return decodeRaw(block, out);
    case Method::kCcittGroup3:
    case Method::kCcittGroup4:
      return decodeCcittBlock(block, method, out);
    case Method::kStream:
      return decodeStream(block, out);
  }
  return checkCompression(block.compression);
}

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

Error BlockDecoder::decodeCcittBlock(const BlockRequest& block, Method method, BlockOutput& out) {
  std::span<const std::uint8_t> data;
  Error err = input(block, &data);
  if (!err.ok()) return err;
  const codecs::CcittMode mode =
      method == Method::kCcittGroup3 ? codecs::CcittMode::kGroup3OneD : codecs::CcittMode::kGroup4;
  const std::uint64_t stride = block.width / 8 + (block.width % 8 != 0 ? 1 : 0);
  // Every coded row takes at least one bit, so no more rows than that can
  // come out of this data; asking for fewer keeps the buffer in bounds.
  const std::uint64_t rows =
      std::min<std::uint64_t>(block.rows, std::uint64_t{data.size()} * 8 + 1);
  const std::uint64_t outSize = mulSaturating(rows, stride);
  std::int64_t rowsDecoded = 0;
  if (block.width > tiff::kMaxCcittWidth) {
    // Refused by the decoder before it writes anything.
    return codecs::decodeCcitt(data, mode, block.lsbFirst, static_cast<std::int64_t>(block.width),
                               static_cast<std::int64_t>(rows), {}, &rowsDecoded);
  }
  std::uint8_t* into = out.data;
  PixelBuffer separate;
  if (outSize > out.capacity) {
    // Only for data that is not 1 bit per pixel, which cannot have enough
    // bytes anyway; decoded apart to tell its own errors.
    if (outSize > std::numeric_limits<std::size_t>::max() ||
        !separate.allocate(static_cast<std::size_t>(outSize))) {
      return invalidFormat("image too large");
    }
    into = separate.mutableData();
  }
  err = codecs::decodeCcitt(data, mode, block.lsbFirst, static_cast<std::int64_t>(block.width),
                            static_cast<std::int64_t>(rows),
                            {into, static_cast<std::size_t>(outSize)}, &rowsDecoded);
  if (!err.ok()) return err;
  out.produced = static_cast<std::uint64_t>(rowsDecoded) * stride;
  const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(out.produced, out.capacity));
  if (into != out.data && kept > 0) std::memcpy(out.data, into, kept);
  out.settle(kept);
  return Error();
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

Error BlockDecoder::decodeStream(const BlockRequest& block, BlockOutput& out) {
  Pieces in(*this, block);
  return streamDecoderFor(block.compression)(in, out);
}

Error BlockDecoder::decodeWith(const BlockRequest& block, BlockOutput& out) {
  const std::unique_ptr<codecs::Decompressor> decompressor = (*block.decompressor)();
  if (!decompressor) return Error::outOfMemory();
  Pieces in(*this, block);
  return decodeThrough(*decompressor, in, out);
}

}  // namespace tiffin
