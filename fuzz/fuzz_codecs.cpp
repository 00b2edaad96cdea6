// libFuzzer target for the decompressors over libraries: ZSTD, LZMA and
// JPEG-in-TIFF. The first byte picks the decompressor, the second the size
// of the pieces the coded bytes come in, the third how many bytes the taker
// wants; the rest is the block. Decoding must end with bytes or an error,
// never with a crash, a leak or a hang, and must stop once the taker has
// enough. The decompressors live across inputs, as they live across blocks.
// The same bytes, as plate rows of a width the first bytes pick, go through
// every plate encoder and back through the project's own decoders, which
// must give them back exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/inflate.h"
#include "codecs/lzma.h"
#include "codecs/lzw.h"
#include "codecs/packbits.h"
#include "codecs/strip_encoder.h"
#include "codecs/tiff_jpeg.h"
#include "codecs/zstd.h"
#include "testing/coded_streams.h"

namespace {

// Codes `rows` (whole rows of `width`) with every plate encoder and decodes
// them again; aborts on any difference.
void roundTrip(std::span<const std::uint8_t> rows, std::size_t width) {
  static std::unique_ptr<codecs::StripEncoder> encoders[] = {
      codecs::makeStripEncoder(codecs::PlateCompression::kLzw),
      codecs::makeStripEncoder(codecs::PlateCompression::kDeflate),
      codecs::makeStripEncoder(codecs::PlateCompression::kPackBits),
  };
  using Decode = Error (*)(std::span<const std::uint8_t>, codecs::BlockOutput&);
  const Decode decoders[] = {codecs::decodeLzw, codecs::decodeDeflate, codecs::decodePackBits};
  const bool predictor[] = {true, true, false};
  const std::size_t count = rows.size() / width;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::uint8_t> coded(encoders[k]->bound(width, count));
    coded.resize(encoders[k]->encode(rows, width, coded.data()));
    std::vector<std::uint8_t> back(rows.size() + 1);
    codecs::BlockOutput o;
    o.data = back.data();
    o.capacity = back.size();
    if (!decoders[k](coded, o).ok() || o.produced != rows.size()) std::abort();
    if (predictor[k]) {
      for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t i = 1; i < width; ++i) back[r * width + i] += back[r * width + i - 1];
      }
    }
    if (!rows.empty() && std::memcmp(back.data(), rows.data(), rows.size()) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::unique_ptr<codecs::Decompressor> decompressors[] = {
      codecs::makeZstdDecompressor(),
      codecs::makeLzmaDecompressor(),
      codecs::makeTiffJpegDecompressor({{}, 16, 4}),
      codecs::makeTiffJpegDecompressor({{}, 16, 1}),
  };
  if (size < 3) return 0;
  const std::size_t width = 1 + (data[1] * 7u + data[2]) % 300;
  roundTrip({data + 3, (size - 3) / width * width}, width);
  codecs::Decompressor& d = *decompressors[data[0] % 4];
  const std::size_t piece = 1 + data[1] % 64 * 37;
  // The taker keeps what it takes, so it never wants more than 1 MiB: a
  // few bytes of zstd can stand for gigabytes.
  const std::size_t wanted = data[2] == 0 ? std::size_t{1} << 20 : std::size_t{data[2]} * 257;
  testsupport::PiecesInput in({data + 3, size - 3}, piece);
  testsupport::CollectingOutput out(wanted);
  const Error err = d.decode(in, out);
  if (!err.ok() && err.message().empty()) std::abort();
  if (out.callsAfterEnough != 0) std::abort();
  return 0;
}
