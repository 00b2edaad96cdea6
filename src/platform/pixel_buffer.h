// PixelBuffer: the bytes of a raster, move-only, taken from the platform's
// large-buffer allocator (untouched pages, large-page friendly alignment)
// and freed with the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/platform.h"

class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  PixelBuffer(PixelBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  PixelBuffer& operator=(PixelBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~PixelBuffer() { reset(); }

  // Makes this a buffer of `size` bytes, contents unspecified (zero on most
  // systems, but callers must not rely on it). Returns false when the memory
  // is not available; the buffer is then empty.
  [[nodiscard]] bool allocate(std::size_t size) {
    reset();
    if (size == 0) return true;
    void* p = platform::allocateLarge(size);
    if (p == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
    return true;
  }

  void reset() {
    if (data_ != nullptr) platform::freeLarge(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

  // The bytes; null when empty.
  const std::uint8_t* data() const { return data_; }
  std::uint8_t* mutableData() { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};
