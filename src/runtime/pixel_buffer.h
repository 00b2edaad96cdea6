// PixelBuffer: the bytes of a raster, move-only, in one of two forms.
//   - Owned: taken from the platform's large-buffer allocator (untouched
//     pages, large-page friendly alignment), readable and writable, freed
//     with the buffer.
//   - A view: read-only bytes that belong to someone else, such as a mapped
//     file, kept where they are by a shared owner for as long as the buffer
//     lives. A view is never written through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/platform.h"

class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  PixelBuffer(PixelBuffer&& o) noexcept
      : owned_(std::exchange(o.owned_, nullptr)),
        data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        owner_(std::move(o.owner_)) {}
  PixelBuffer& operator=(PixelBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      owned_ = std::exchange(o.owned_, nullptr);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      owner_ = std::move(o.owner_);
    }
    return *this;
  }
  ~PixelBuffer() { reset(); }

  // A read-only view of `size` bytes at `data`, which stay valid for as
  // long as `owner` lives; the buffer keeps a copy of `owner`.
  static PixelBuffer view(const std::uint8_t* data, std::size_t size,
                          std::shared_ptr<const void> owner) {
    PixelBuffer b;
    if (size == 0) return b;
    b.data_ = data;
    b.size_ = size;
    b.owner_ = std::move(owner);
    return b;
  }

  // Makes this an owned buffer of `size` bytes, contents unspecified (zero
  // on most systems, but callers must not rely on it). Returns false when
  // the memory is not available; the buffer is then empty.
  [[nodiscard]] bool allocate(std::size_t size) {
    reset();
    if (size == 0) return true;
    void* p = platform::allocateLarge(size);
    if (p == nullptr) return false;
    owned_ = static_cast<std::uint8_t*>(p);
    data_ = owned_;
    size_ = size;
    return true;
  }

  // Turns a view into an owned buffer that holds the same bytes; an owned
  // or empty buffer stays as it is. Returns false when the memory is not
  // available; the buffer is then unchanged.
  [[nodiscard]] bool makeWritable() {
    if (!isView()) return true;
    PixelBuffer copy;
    if (!copy.allocate(size_)) return false;
    std::memcpy(copy.owned_, data_, size_);
    *this = std::move(copy);
    return true;
  }

  void reset() {
    if (owned_ != nullptr) platform::freeLarge(owned_, size_);
    owned_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    owner_.reset();
  }

  // The bytes, in either form; null when empty.
  const std::uint8_t* data() const { return data_; }
  // The bytes to write into: those of an owned buffer; null for a view
  // (and when empty).
  std::uint8_t* mutableData() { return owned_; }
  std::size_t size() const { return size_; }
  bool isView() const { return data_ != nullptr && owned_ == nullptr; }

 private:
  std::uint8_t* owned_ = nullptr;  // set only for owned memory
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<const void> owner_;  // set only for a view
};
