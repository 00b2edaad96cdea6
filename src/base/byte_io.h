// Byte sources and sinks: the two small interfaces through which the TIFF
// reader takes a file and the plate writer gives one, so that neither sees
// the operating system and both can be tested in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

// Bytes readable at any offset.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The size of the source in bytes.
  virtual std::uint64_t size() const = 0;
  // Reads up to dst.size() bytes at `offset` into dst and stores the count in
  // *got; *got < dst.size() only at the end of the source. A file's read
  // failure is "read PATH: system text".
  virtual Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) = 0;
};

// A destination that takes bytes in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `data` or fails; a file fails with "write PATH: system
  // text".
  virtual Error write(std::span<const std::uint8_t> data) = 0;
};

// A sink whose bytes, once written, may be written over: for a file whose
// first bytes (a TIFF header's directory offset) are known only once the
// rest is out.
class RewritableSink : public ByteSink {
 public:
  // Writes `data` over bytes already written, starting at `offset`; the
  // next write() still appends after the last byte. Fails like write().
  virtual Error writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
};
