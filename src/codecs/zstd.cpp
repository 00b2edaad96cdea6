#include "codecs/zstd.h"

#include <zstd.h>

#include <string>

namespace codecs {
namespace {

Error zstdFailure(std::size_t code) {
  return Error::failure(std::string("zstd: ") + ZSTD_getErrorName(code));
}

class ZstdDecompressor final : public Decompressor {
 public:
  ~ZstdDecompressor() override { ZSTD_freeDCtx(context_); }

  Error decode(CodedInput& in, BlockOutput& out) override {
    if (context_ == nullptr) {
      context_ = ZSTD_createDCtx();
      if (context_ == nullptr) return Error::failure("zstd: Allocation error : not enough memory");
      buffer_ = std::make_unique<std::uint8_t[]>(kBufferSize);
    }
    // A block that failed may have left a frame half done.
    ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
    // What the last call returned: 0 once a frame is complete and flushed,
    // a hint of the input still wanted while one is under way. Before any
    // data, no frame is complete.
    std::size_t pending = 1;
    for (;;) {
      std::span<const std::uint8_t> piece;
      if (Error err = in.next(&piece); !err.ok()) return err;
      if (piece.empty()) break;
      ZSTD_inBuffer input{piece.data(), piece.size(), 0};
      // Called again while the buffer comes back full, since output may
      // still be held inside the decoder although the input is all taken;
      // but not once a frame is complete and flushed, when another call
      // would begin waiting for the next frame.
      ZSTD_outBuffer output{buffer_.get(), kBufferSize, 0};
      do {
        output.pos = 0;
        pending = ZSTD_decompressStream(context_, &output, &input);
        if (ZSTD_isError(pending)) return zstdFailure(pending);
        if (output.pos > 0 && !out.take({buffer_.get(), output.pos})) return Error();
      } while (input.pos < input.size || (output.pos == output.size && pending != 0));
    }
    if (pending != 0) return Error::failure("unexpected EOF");
    return Error();
  }

 private:
  static constexpr std::size_t kBufferSize = 128 * 1024;
  ZSTD_DCtx* context_ = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace

std::unique_ptr<Decompressor> makeZstdDecompressor() {
  return std::make_unique<ZstdDecompressor>();
}

}  // namespace codecs
