// Byte sources and sinks: the two small interfaces through which the TIFF
// reader takes a file and the plate writer gives one, so that neither sees
// the operating system and both can be tested in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // All of the source's bytes where they already lie in memory (a mapped
  // file), or an empty span when they do not. Read-only: nothing may ever
  // be written through it. Valid as long as the source lives and is not
  // closed, and beyond that as long as a copy of mappedOwner() does.
  // Readers use it to take data in place instead of copying it.
  virtual std::span<const std::uint8_t> mapped() const { return {}; }
  // Keeps the bytes of mapped() where they are, even after the source is
  // closed or destroyed, for as long as any copy of it lives. Null when
  // mapped() is empty.
  virtual std::shared_ptr<const void> mappedOwner() const { return nullptr; }
};

// A destination that takes bytes in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `data` or fails; a file fails with "write PATH: system
  // text".
  virtual Error write(std::span<const std::uint8_t> data) = 0;
};
