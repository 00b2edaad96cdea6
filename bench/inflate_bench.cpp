// inflate_bench: the project's own inflater alone, on one thread.
//
//   inflate_bench FILE [ROUNDS] [PIECE]
//
// Reads the coded bytes of every strip or tile of the Deflate-compressed
// TIFF's first image into memory once (the directory read by tiffin, as
// platesep-direct reads it), then decodes them all with
// codecs::decodeDeflate ROUNDS times (default 5) into one reused buffer, so
// that neither the file nor first touches of memory are timed. The coded
// bytes are handed over as the block reader hands them over: a first piece
// of 64 KiB, each next one twice the size, up to 4 MiB; PIECE (bytes) fixes
// the piece size instead. Prints every round and the best, in seconds and
// in MB/s of decoded output (1 MB = 10^6 bytes).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codecs/inflate.h"
#include "codecs/stream.h"
#include "platform/platform.h"
#include "tiff_blocks.h"

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "inflate_bench: %s\n", msg.c_str());
  std::exit(1);
}

// One block's coded bytes in pieces: `fixed` bytes each, or growing from
// 64 KiB to 4 MiB when `fixed` is 0.
class Pieces final : public codecs::CodedInput {
 public:
  Pieces(std::span<const std::uint8_t> bytes, std::size_t fixed) : bytes_(bytes), fixed_(fixed) {}
  Error next(std::span<const std::uint8_t>* piece) override {
    const std::size_t n = std::min(bytes_.size(), fixed_ != 0 ? fixed_ : size_);
    size_ = std::min<std::size_t>(2 * size_, std::size_t{4} << 20);
    *piece = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    return Error();
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t fixed_;
  std::size_t size_ = std::size_t{64} << 10;
};

struct Block {
  std::vector<std::uint8_t> coded;
  std::size_t decoded = 0;  // the bytes the block must decode to
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: inflate_bench FILE [ROUNDS] [PIECE]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t piece =
      argc > 3 ? static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10)) : 0;
  if (rounds < 1) die("ROUNDS must be at least 1");

  std::unique_ptr<platform::ReadableFile> file;
  if (Error err = platform::openForReading(argv[1], &file); !err.ok()) die(err.message());
  TiffBlocks t;
  if (Error err = readTiffBlocks(*file, &t); !err.ok()) die(err.message());
  if (t.compression != tiff::compression::kDeflate &&
      t.compression != tiff::compression::kDeflateOld) {
    die("not Deflate-compressed (compression " + std::to_string(t.compression) + ")");
  }
  const tiffin::BlockGrid& grid = t.grid;
  const std::uint64_t pixelBytes = t.pixelBytes;
  const std::uint64_t count = grid.perPlane * (t.planar ? t.samples : 1);

  std::vector<Block> blocks(static_cast<std::size_t>(count));
  std::size_t largest = 0;
  std::uint64_t coded = 0;
  std::uint64_t decoded = 0;
  for (std::uint64_t b = 0; b < count; ++b) {
    const tiffin::BlockArea area = grid.area(b % grid.perPlane);
    Block& block = blocks[static_cast<std::size_t>(b)];
    // A tile decodes whole; the last strip only to the rows it holds.
    const std::uint64_t rows = grid.tiled ? grid.blockHeight : area.usedRows;
    block.decoded = static_cast<std::size_t>(rows * grid.blockWidth * pixelBytes);
    block.coded.resize(
        static_cast<std::size_t>(grid.byteCounts->at(static_cast<std::uint32_t>(b))));
    std::size_t got = 0;
    if (Error err =
            file->readAt(grid.offsets->at(static_cast<std::uint32_t>(b)), block.coded, &got);
        !err.ok()) {
      die(err.message());
    }
    if (got != block.coded.size()) die("strip " + std::to_string(b) + " is cut short");
    largest = std::max(largest, block.decoded);
    coded += block.coded.size();
    decoded += block.decoded;
  }
  std::printf("%llu blocks, %.1f MB coded, %.1f MB decoded\n",
              static_cast<unsigned long long>(count), static_cast<double>(coded) / 1e6,
              static_cast<double>(decoded) / 1e6);

  std::vector<std::uint8_t> buffer(largest);
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      Pieces in(blocks[b].coded, piece);
      codecs::BlockOutput out;
      out.data = buffer.data();
      out.capacity = blocks[b].decoded;
      out.wanted = blocks[b].decoded;
      if (Error err = codecs::decodeDeflate(in, out); !err.ok())
        die("strip " + std::to_string(b) + ": " + err.message());
      if (out.produced < blocks[b].decoded) die("strip " + std::to_string(b) + " decodes short");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("round %d: %.3f s, %.1f MB/s\n", round + 1, seconds,
                static_cast<double>(decoded) / 1e6 / seconds);
    if (round == 0 || seconds < best) best = seconds;
  }
  std::printf("best %.3f s, %.1f MB/s\n", best, static_cast<double>(decoded) / 1e6 / best);
  return 0;
}
