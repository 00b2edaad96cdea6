#include "tiffin/decompressors.h"

#include "tiffformat/tiff_format.h"
#include "tiffin/block_output.h"
#include "tiffin/inflate.h"
#include "tiffin/lzw.h"
#include "tiffin/packbits.h"

namespace tiffin {
namespace {

// A block decoder with no buffer of the caller's: everything it decodes
// goes through its window to the taker.
template <Error (*kDecode)(codecs::CodedInput&, BlockOutput&)>
class Pushing final : public codecs::Decompressor {
 public:
  Error decode(codecs::CodedInput& in, codecs::DecodedOutput& out) override {
    BlockOutput o;
    o.moreContext = &out;
    o.onMore = [](void* taker, std::span<const std::uint8_t> bytes) {
      return static_cast<codecs::DecodedOutput*>(taker)->take(bytes);
    };
    return kDecode(in, o);
  }
};

}  // namespace

std::unique_ptr<codecs::Decompressor> makeDecompressor(std::uint32_t compression) {
  namespace c = tiff::compression;
  switch (compression) {
    case c::kLzw:
      return std::make_unique<Pushing<decodeLzw>>();
    case c::kDeflate:
    case c::kDeflateOld:
      return std::make_unique<Pushing<decodeDeflate>>();
    case c::kPackBits:
      return std::make_unique<Pushing<decodePackBits>>();
    default:
      return nullptr;
  }
}

}  // namespace tiffin
