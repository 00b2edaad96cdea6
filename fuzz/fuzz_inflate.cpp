// libFuzzer target for the own inflater, with its output as the TIFF
// readers take it: the first bytes straight into the caller's buffer, the
// rest through the window. The first byte picks the size of the pieces the
// coded bytes come in, the second the capacity of the buffer (allocated at
// exactly that size, so that a byte written past it is caught), the third
// how many bytes are wanted; the rest is the zlib stream. Decoding must end
// with bytes or an error, never with a crash or a hang, settle only bytes
// inside the buffer and never go back, and, where zlib inflates the same
// stream to its end, succeed with zlib's bytes when all are wanted.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "codecs/inflate.h"
#include "testing/coded_streams.h"

namespace {

// zlib's output for the stream into `out`, when it ends within out's size;
// sets *n to its size.
bool zlibInflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out,
                 std::size_t* n) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int status = inflate(&z, Z_FINISH);
  *n = z.total_out;
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

struct Settling {
  std::size_t capacity;
  std::size_t last = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t piece = 1 + data[0] % 64 * 37;
  const std::size_t capacity = data[1] == 255 ? std::size_t{1} << 20 : std::size_t{data[1]} * 131;
  const std::uint64_t wanted =
      data[2] == 0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t{data[2]} * 257;
  const std::uint8_t* stream = data + 3;
  const std::size_t streamSize = size - 3;

  std::unique_ptr<std::uint8_t[]> buffer(capacity > 0 ? new std::uint8_t[capacity] : nullptr);
  testsupport::PiecesInput in({stream, streamSize}, piece);
  Settling settling{capacity};
  codecs::BlockOutput out;
  out.data = buffer.get();
  out.capacity = capacity;
  out.wanted = wanted;
  out.context = &settling;
  out.onSettled = [](void* context, std::size_t n) {
    auto* s = static_cast<Settling*>(context);
    if (n > s->capacity || n < s->last) std::abort();
    s->last = n;
  };
  const Error err = codecs::decodeDeflate(in, out);
  if (!err.ok() && err.message().empty()) std::abort();

  // The same stream through zlib, up to 4 MiB (a few kilobytes can stand
  // for far more), into a buffer kept from one input to the next.
  static std::vector<std::uint8_t> reference(std::size_t{4} << 20);
  std::size_t n = 0;
  if (data[2] != 0 || !zlibInflate(stream, streamSize, &reference, &n)) return 0;
  if (!err.ok() || out.produced != n) std::abort();
  const std::size_t kept = std::min(capacity, n);
  if (kept > 0 &&
      !std::equal(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(kept),
                  buffer.get())) {
    std::abort();
  }
  return 0;
}
