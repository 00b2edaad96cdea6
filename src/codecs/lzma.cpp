#include "codecs/lzma.h"

#include <lzma.h>

#include <string>

namespace codecs {
namespace {

// liblzma reports result codes only; these are the texts its own xz tool
// gives them.
const char* resultText(lzma_ret result) {
  switch (result) {
    case LZMA_MEM_ERROR:
      return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR:
      return "File format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "Unsupported options";
    case LZMA_DATA_ERROR:
      return "Compressed data is corrupt";
    case LZMA_UNSUPPORTED_CHECK:
      return "Unsupported type of integrity check";
    default:
      return "Internal error (bug)";
  }
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

class LzmaDecompressor final : public Decompressor {
 public:
  ~LzmaDecompressor() override { lzma_end(&stream_); }

  Error decode(CodedInput& in, BlockOutput& out) override {
    if (!buffer_) buffer_ = std::make_unique<std::uint8_t[]>(kBufferSize);
    // Starting again on the same stream keeps the memory of the last block
    // where the next one can use it.
    lzma_ret result = lzma_stream_decoder(&stream_, kLzmaMemoryLimit, 0);
    if (result != LZMA_OK) return failure(result);
    for (;;) {
      std::span<const std::uint8_t> piece;
      if (Error err = in.next(&piece); !err.ok()) return err;
      const bool atEnd = piece.empty();
      stream_.next_in = piece.data();
      stream_.avail_in = piece.size();
      // At the end of the data, LZMA_FINISH makes a stream that is not
      // complete a buffer error instead of a wait for more input; the
      // decoder is then called until it says which.
      const lzma_action action = atEnd ? LZMA_FINISH : LZMA_RUN;
      do {
        stream_.next_out = buffer_.get();
        stream_.avail_out = kBufferSize;
        result = lzma_code(&stream_, action);
        const std::size_t n = kBufferSize - stream_.avail_out;
        if (n > 0 && !out.take({buffer_.get(), n})) return Error();
        if (result == LZMA_STREAM_END) return Error();
        if (result == LZMA_BUF_ERROR) return Error::failure("unexpected EOF");
        if (result != LZMA_OK) return failure(result);
      } while (atEnd || stream_.avail_in > 0 || stream_.avail_out == 0);
    }
  }

 private:
  Error failure(lzma_ret result) {
    std::string text = std::string("lzma: ") + resultText(result);
    if (result == LZMA_MEMLIMIT_ERROR) {
      text += " (" + mebibytes(lzma_memusage(&stream_)) + " MiB needed, " +
              mebibytes(kLzmaMemoryLimit) + " MiB allowed)";
    }
    return Error::failure(text);
  }

  static constexpr std::size_t kBufferSize = 64 * 1024;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace

std::unique_ptr<Decompressor> makeLzmaDecompressor() {
  return std::make_unique<LzmaDecompressor>();
}

}  // namespace codecs
