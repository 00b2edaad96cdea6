// Byte sources and sinks in memory, for tests, fuzz targets and benchmarks.
// Header-only, so that programs without GoogleTest can use them too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/byte_io.h"
#include "base/error.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A whole file in memory, readable at offsets, and offered as mapped bytes
// when `mappable` is set (as a mapped file is). Counts reads so that tests
// can see how a reader reads.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(Bytes bytes, bool mappable = false)
      : bytes_(std::make_shared<const Bytes>(std::move(bytes))), mappable_(mappable) {}
  std::uint64_t size() const override { return bytes_->size(); }
  Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
    ++reads_;
    largestRead_ = std::max(largestRead_, dst.size());
    *got = 0;
    if (offset >= bytes_->size()) return Error();
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), bytes_->size() - offset));
    if (n > 0) std::memcpy(dst.data(), bytes_->data() + offset, n);
    *got = n;
    return Error();
  }
  std::span<const std::uint8_t> mapped() const override {
    return mappable_ ? std::span<const std::uint8_t>(*bytes_) : std::span<const std::uint8_t>();
  }
  // The bytes outlive the source while a copy of this lives.
  std::shared_ptr<const void> mappedOwner() const override {
    return mappable_ ? bytes_ : nullptr;
  }
  int reads() const { return reads_; }
  std::size_t largestRead() const { return largestRead_; }

 private:
  std::shared_ptr<const Bytes> bytes_;
  bool mappable_;
  int reads_ = 0;
  std::size_t largestRead_ = 0;
};

// Collects every byte written; never fails.
class MemorySink : public ByteSink {
 public:
  Error write(std::span<const std::uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Error();
  }
  Bytes bytes;
};

}  // namespace testsupport
