// One compressed strip or tile taller than a band, decoded a band at a time:
// its decompressor runs on a thread of its own and hands the decoded rows
// over as the reader asks for them, so the block is never held whole, coded
// or decoded, whatever its height. Used by one reader thread at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/byte_io.h"
#include "base/error.h"
#include "tiffin/block_decoder.h"

namespace tiffin {

class BlockStream {
 public:
  // Decodes `block` from `source` (which must allow reads from several
  // threads at once, and outlive the stream) as `rows` stored rows of
  // `rowBytes` bytes, of which the first `keepBytes` of each (the pixels
  // inside the image) are handed over and the rest passed by, so that a
  // block far wider than its image costs no more memory than the image's
  // width; the stream after the last row's kept bytes is not decoded.
  // Starts the decoding thread; without one, every call reports "start
  // thread: ..." (see base/threads.h).
  BlockStream(ByteSource& source, const BlockRequest& block, std::uint64_t rowBytes,
              std::uint64_t keepBytes, std::uint64_t rows);
  // Stops the decoding where it stands and waits for its thread, which
  // writes nothing after that: a buffer given to start() may go once the
  // stream is gone, not before.
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  // Copies the next `rows` rows to dst (rows * keepBytes bytes). Errors: the
  // block decoder's, and "tiff: invalid format: not enough pixel data" when
  // the stream ends before these rows; the first error comes back from
  // every later call too.
  Error next(std::uint64_t rows, std::uint8_t* dst) {
    start(rows, dst);
    return finish();
  }
  // The same in two steps, so that several streams decode side by side:
  // start() asks for the rows and returns at once, finish() waits for them.
  void start(std::uint64_t rows, std::uint8_t* dst);
  Error finish();

 private:
  void run(ByteSource& source, BlockRequest block);
  bool take(const std::uint8_t* bytes, std::size_t n);

  const std::uint64_t rowBytes_;
  const std::uint64_t keepBytes_;
  const std::uint64_t needed_;
  std::uint64_t column_ = 0;  // where in its stored row the next decoded byte is

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint8_t* dst_ = nullptr;  // where the rows asked for go
  std::uint64_t wanted_ = 0;     // bytes still to go there
  bool finished_ = false;        // the decoder has returned
  bool stop_ = false;            // the reader wants no more
  Error error_;
  std::thread thread_;
};

}  // namespace tiffin
