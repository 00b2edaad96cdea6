/*
 * Picks the decoder for a TIFF compression value and joins two styles of decoding in both
 * directions. One adapter lets a decoder that fills a BlockOutput push its bytes to a
 * DecodedOutput; the other lets a Decompressor that pushes pieces fill a BlockOutput. Neither
 * keeps decoded bytes of its own, and both pass the taker's wish to stop back to the decoder.
 */
#include "tiffin/decompressors.h"

#include <algorithm>
#include <cstring>

#include "codecs/block_output.h"
#include "codecs/inflate.h"
#include "codecs/lzw.h"
#include "codecs/packbits.h"
#include "tiffformat/tiff_format.h"

namespace tiffin {
namespace {

// A stream decoder with no buffer of the caller's: everything it decodes
// goes through its window to the taker.
class Pushing final : public codecs::Decompressor {
 public:
  explicit Pushing(StreamDecoder decoder) : decode_(decoder) {}
  Error decode(codecs::CodedInput& in, codecs::DecodedOutput& out) override {
    BlockOutput o;
    o.moreContext = &out;
    o.onMore = [](void* taker, std::span<const std::uint8_t> bytes) {
      return static_cast<codecs::DecodedOutput*>(taker)->take(bytes);
    };
    return decode_(in, o);
  }

 private:
  StreamDecoder decode_;
};

// The taker of a decompressor written against codecs/stream.h alone, in
// front of a BlockOutput.
class IntoBlock final : public codecs::DecodedOutput {
 public:
  explicit IntoBlock(BlockOutput& out) : out_(out) {}
  bool take(std::span<const std::uint8_t> bytes) override {
    // A piece may straddle the end of the buffer. With capacity 100, produced 90 and 30 bytes
    // arriving, 10 are copied, 20 go to more(), and produced ends at 120.
    if (out_.produced < out_.capacity) {
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(bytes.size(), out_.capacity - out_.produced));
      std::memcpy(out_.data + out_.produced, bytes.data(), n);
      out_.settle(static_cast<std::size_t>(out_.produced + n));
      if (n < bytes.size() && !out_.more(bytes.subspan(n))) {
        out_.produced += bytes.size();
        return false;
      }
    } else if (!out_.more(bytes)) {
      out_.produced += bytes.size();
      return false;
    }
    out_.produced += bytes.size();
    // Asks for more until both limits are reached: with wanted 50 and capacity 100, decoding goes
    // on at 60 and stops at 100.
    return out_.produced < out_.wanted || out_.produced < out_.capacity;
  }

 private:
  BlockOutput& out_;
};

}  // namespace

StreamDecoder streamDecoderFor(std::uint32_t compression) {
  namespace c = tiff::compression;
  switch (compression) {
    case c::kLzw:
      return codecs::decodeLzw;
    case c::kDeflate:
    case c::kDeflateOld:
      return codecs::decodeDeflate;
    case c::kPackBits:
      return codecs::decodePackBits;
    default:
      return nullptr;
  }
}

Error decodeThrough(codecs::Decompressor& decompressor, codecs::CodedInput& in, BlockOutput& out) {
  // IntoBlock writes at data + produced, so a reused BlockOutput must start again from 0.
  out.produced = 0;
  IntoBlock taker(out);
  return decompressor.decode(in, taker);
}

std::unique_ptr<codecs::Decompressor> makeDecompressor(std::uint32_t compression) {
  const StreamDecoder decode = streamDecoderFor(compression);
  // Pushing calls its pointer untested, so a null one must not get that far.
  if (decode == nullptr) return nullptr;
  return std::make_unique<Pushing>(decode);
}

}  // namespace tiffin
