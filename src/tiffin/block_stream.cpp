#include "tiffin/block_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/checked_math.h"
#include "base/threads.h"
#include "codecs/block_output.h"
#include "tiffin/messages.h"

namespace tiffin {

BlockStream::BlockStream(ByteSource& source, const BlockRequest& block, std::uint64_t rowBytes,
                         std::uint64_t keepBytes, std::uint64_t rows)
    : rowBytes_(rowBytes),
      keepBytes_(std::min(keepBytes, rowBytes)),
      needed_(rows == 0 ? 0 : addSaturating(mulSaturating(rowBytes, rows - 1), keepBytes_)) {
  // Without a thread the stream is finished before it began: every call
  // reports why.
  if (Error err = startThread(&thread_, [this, &source, block] { run(source, block); });
      !err.ok()) {
    error_ = std::move(err);
    finished_ = true;
  }
}

BlockStream::~BlockStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void BlockStream::run(ByteSource& source, BlockRequest block) {
  BlockDecoder decoder(source);
  BlockOutput out;
  out.wanted = needed_;
  out.moreContext = this;
  out.onMore = [](void* self, std::span<const std::uint8_t> bytes) {
    return static_cast<BlockStream*>(self)->take(bytes.data(), bytes.size());
  };
  Error err = decoder.decode(block, out);
  if (err.ok() && out.produced < needed_) err = invalidFormat("not enough pixel data");
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  if (error_.ok()) error_ = std::move(err);
  changed_.notify_all();
}

// On the decoding thread: hands bytes to the rows asked for, waiting for the
// reader to ask for more as they fill up.
bool BlockStream::take(const std::uint8_t* bytes, std::size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (n > 0) {
    if (column_ >= keepBytes_) {
      // Past the image's edge: passed by, wanted or not.
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, rowBytes_ - column_));
      column_ = (column_ + k) % rowBytes_;
      bytes += k;
      n -= k;
      continue;
    }
    changed_.wait(lock, [&] { return wanted_ > 0 || stop_; });
    if (stop_) return false;
    const auto k =
        static_cast<std::size_t>(std::min<std::uint64_t>({n, wanted_, keepBytes_ - column_}));
    std::memcpy(dst_, bytes, k);
    dst_ += k;
    wanted_ -= k;
    column_ = (column_ + k) % rowBytes_;
    bytes += k;
    n -= k;
    if (wanted_ == 0) changed_.notify_all();
  }
  return true;
}

void BlockStream::start(std::uint64_t rows, std::uint8_t* dst) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error_.ok()) return;
  dst_ = dst;
  wanted_ = rows * keepBytes_;
  changed_.notify_all();
}

Error BlockStream::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return wanted_ == 0 || finished_; });
  if (wanted_ > 0) {
    // The decoder has returned without these rows.
    if (error_.ok()) error_ = invalidFormat("not enough pixel data");
    wanted_ = 0;
  }
  return error_;
}

}  // namespace tiffin
