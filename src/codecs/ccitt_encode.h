// The CCITT Group 4 (T.6) encoder for bilevel TIFF strips: rows of packed
// bits in, one complete two-dimensionally coded stream out. Each encoder
// holds one stream; separate encoders share nothing and may run on separate
// threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace codecs {

class Group4Encoder {
 public:
  // Rows of `width` pixels (at least 1, at most tiff::kMaxCcittWidth); the
  // line above the first row is all white, as a decoder takes it.
  explicit Group4Encoder(std::int64_t width);

  // Codes the next row: `row` holds width pixels as packed bits, most
  // significant bit first, 1 = black, at least (width + 7) / 8 bytes; bits
  // past the width are ignored.
  void encodeRow(std::span<const std::uint8_t> row);

  // Ends the stream with the end-of-facsimile-block mark, pads it to a whole
  // byte with zero bits and moves it into *out (replacing what was there).
  // The encoder starts a new stream afterwards, at the first row again.
  void finish(std::vector<std::uint8_t>* out);

 private:
  void putBits(std::uint32_t bits, int count);
  void putRun(bool black, std::int64_t run);
  void flushWord();

  std::int64_t width_;
  // The coding and reference lines as their changing elements: positions
  // where the colour differs from the pixel on the left (a white pixel left
  // of the row), a change to black at even indices, ended by the width
  // three times so that b1 and b2 always exist.
  std::vector<std::int32_t> ref_;
  std::vector<std::int32_t> cur_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t acc_ = 0;  // bits not yet in bytes_, the first at bit 63
  int have_ = 0;
};

}  // namespace codecs
