// libFuzzer target for the decompressors over libraries: ZSTD, LZMA and
// JPEG-in-TIFF. The first byte picks the decompressor, the second the size
// of the pieces the coded bytes come in, the third how many bytes the taker
// wants; the rest is the block. Decoding must end with bytes or an error,
// never with a crash, a leak or a hang, and must stop once the taker has
// enough. The decompressors live across inputs, as they live across blocks.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codecs/lzma.h"
#include "codecs/tiff_jpeg.h"
#include "codecs/zstd.h"
#include "testing/coded_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::unique_ptr<codecs::Decompressor> decompressors[] = {
      codecs::makeZstdDecompressor(),
      codecs::makeLzmaDecompressor(),
      codecs::makeTiffJpegDecompressor({{}, 16, 4}),
      codecs::makeTiffJpegDecompressor({{}, 16, 1}),
  };
  if (size < 3) return 0;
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
