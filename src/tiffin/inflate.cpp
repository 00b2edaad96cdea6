#include "tiffin/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tiffin {
namespace {

// Output is handed to zlib in pieces of this size, so that each piece is
// settled (and its rows finished) while it is still in cache.
constexpr std::size_t kPiece = std::size_t{256} << 10;
// zlib counts input in 32-bit units; larger strips are fed in slices.
constexpr std::size_t kMaxInputSlice = std::size_t{1} << 30;

class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&zs_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

Error zlibError(const z_stream& zs, std::uint64_t consumed) {
  const std::string msg = zs.msg != nullptr ? zs.msg : "";
  if (msg == "incorrect header check" || msg == "unknown compression method" ||
      msg == "invalid window size") {
    return Error::failure("zlib: invalid header");
  }
  if (msg == "incorrect data check") return Error::failure("zlib: invalid checksum");
  const std::uint64_t offset = consumed >= 2 ? consumed - 2 : 0;
  return Error::failure("flate: corrupt input before offset " + std::to_string(offset));
}

}  // namespace

Error decodeDeflate(std::span<const std::uint8_t> in, BlockOutput& out) {
  Inflater inflater;
  if (!inflater.ok()) return Error::failure("zlib: out of memory");
  z_stream& zs = inflater.stream();

  std::uint8_t discard[32 << 10];
  const std::uint8_t* input = in.data();
  std::size_t inputLeft = in.size();
  std::uint64_t consumed = 0;
  std::uint64_t pos = 0;
  Error err;

  for (;;) {
    if (zs.avail_in == 0 && inputLeft > 0) {
      const std::size_t slice = std::min(inputLeft, kMaxInputSlice);
      zs.next_in = const_cast<Bytef*>(input);
      zs.avail_in = static_cast<uInt>(slice);
      input += slice;
      inputLeft -= slice;
    }
    const bool keep = pos < out.capacity;
    std::size_t room;
    if (keep) {
      room = static_cast<std::size_t>(std::min<std::uint64_t>(out.capacity - pos, kPiece));
      zs.next_out = out.data + pos;
    } else {
      room = sizeof discard;
      zs.next_out = discard;
    }
    zs.avail_out = static_cast<uInt>(room);
    const uInt availInBefore = zs.avail_in;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t written = room - zs.avail_out;
    consumed += availInBefore - zs.avail_in;
    pos += written;
    if (keep && written > 0) out.settle(static_cast<std::size_t>(pos));

    if (ret == Z_STREAM_END) break;
    if (ret == Z_NEED_DICT) {
      err = Error::failure("zlib: invalid dictionary");
      break;
    }
    if (ret == Z_DATA_ERROR) {
      err = zlibError(zs, consumed);
      break;
    }
    if (ret == Z_MEM_ERROR) {
      err = Error::failure("zlib: out of memory");
      break;
    }
    // Z_OK or Z_BUF_ERROR: without more input and with room left over, the
    // data ended before the stream did.
    if (zs.avail_in == 0 && inputLeft == 0 && zs.avail_out != 0) {
      err = Error::failure("unexpected EOF");
      break;
    }
  }
  out.produced = pos;
  return err;
}

}  // namespace tiffin
