// Byte sources and sinks in memory, for tests, fuzz targets and benchmarks.
// Header-only, so that programs without GoogleTest can use them too.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_io.h"
#include "base/error.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A whole file in memory, readable at offsets. Counts reads so that tests
// can see how a reader reads. Takes reads from several threads at once, as
// a file does.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
    ++reads_;
    std::size_t seen = largestRead_.load();
    while (dst.size() > seen && !largestRead_.compare_exchange_weak(seen, dst.size())) {
      // `seen` now holds what another thread stored; try again against it.
    }
    *got = 0;
    if (offset >= bytes_.size()) return Error();
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), bytes_.size() - offset));
    if (n > 0) std::memcpy(dst.data(), bytes_.data() + offset, n);
    *got = n;
    bytesRead_ += n;
    return Error();
  }
  int reads() const { return reads_; }
  std::size_t largestRead() const { return largestRead_; }
  std::uint64_t bytesRead() const { return bytesRead_; }

 private:
  Bytes bytes_;
  // Reads may come from several threads at once, as from a file.
  std::atomic<int> reads_{0};
  std::atomic<std::size_t> largestRead_{0};
  std::atomic<std::uint64_t> bytesRead_{0};
};

// Collects every byte written; never fails. Keeps each write request as
// it came, so that tests can see how the bytes were handed over (the spans
// point into the writer's memory and are only good while that lives).
class MemorySink : public ByteSink {
 public:
  Error write(std::span<const std::uint8_t> data) override {
    requests.push_back(data);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Error();
  }
  Bytes bytes;
  std::vector<std::span<const std::uint8_t>> requests;
};

// A file in memory that may also be written over, as a plate file is once
// its directory's place is known.
class MemoryFile : public RewritableSink {
 public:
  Error write(std::span<const std::uint8_t> data) override {
    ++requests;
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Error();
  }
  Error writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (offset + data.size() > bytes.size()) return Error::failure("writeAt past the end");
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return Error();
  }
  Bytes bytes;
  int requests = 0;
};

// Fails the write request with index `failAt` (counting from 0) with
// `message`, and takes the others like a MemorySink. Counts the requests
// that come after the failure.
class FailingSink : public ByteSink {
 public:
  FailingSink(std::size_t failAt, std::string message)
      : failAt_(failAt), message_(std::move(message)) {}
  Error write(std::span<const std::uint8_t> data) override {
    const std::size_t index = calls++;
    if (index == failAt_) return Error::failure(message_);
    if (index > failAt_) ++callsAfterFailure;
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Error();
  }
  Bytes bytes;
  std::size_t calls = 0;
  std::size_t callsAfterFailure = 0;

 private:
  std::size_t failAt_;
  std::string message_;
};

}  // namespace testsupport
