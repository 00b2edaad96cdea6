/*
 * Checks decodePackBits on small hand-written streams, both the decoded bytes and the error
 * message, and then its count when the output is larger than the buffer.
 */
#include "codecs/packbits.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/tiff_builder.h"

namespace codecs {
namespace {

using testsupport::Bytes;

TEST(PackBitsTest, DecodesRunsAndReportsCutData) {
  struct Case {
    const char* name;
    Bytes in;
    const char* want;
    Bytes output;
  };
  // A header up to 0x7F takes header + 1 literal bytes; one from 0x81 up repeats the next byte 257
  // - header times, so 0xFE (254) gives 3. 0x80 is skipped and produces nothing.
  const Case cases[] = {
      {"literal", {2, 'a', 'b', 'c'}, "", {'a', 'b', 'c'}},
      {"repeat", {0xFE, 'x'}, "", {'x', 'x', 'x'}},
      {"longest repeat", {0x81, 7}, "", Bytes(128, 7)},
      {"no-op", {0x80, 0, 'q'}, "", {'q'}},
      {"mixed", {0, 'a', 0xFF, 'b', 1, 'c', 'd'}, "", {'a', 'b', 'b', 'c', 'd'}},
      {"empty", {}, "", {}},
      {"literal cut short", {3, 'a', 'b'}, "unexpected EOF", {}},
      {"repeat without its byte", {0, 'z', 0xFD}, "unexpected EOF", {'z'}},
  };
  for (const Case& c : cases) {
    Bytes out(256);
    BlockOutput o;
    o.data = out.data();
    o.capacity = out.size();
    Error err = decodePackBits(c.in, o);
    EXPECT_EQ(std::string(c.want), err.ok() ? "" : err.message()) << c.name;
    if (err.ok()) {
      EXPECT_EQ(c.output.size(), o.produced) << c.name;
      out.resize(o.produced);
      EXPECT_EQ(c.output, out) << c.name;
    }
  }
}

TEST(PackBitsTest, CountsBeyondCapacity) {
  const Bytes in = {0x81, 1, 0x81, 2};
  Bytes out(130, 0xEE);
  BlockOutput o;
  o.data = out.data();
  // Two runs of 128 make 256 bytes, 127 more than fit. The 130th byte of `out` lies past the
  // capacity and must keep its 0xEE.
  o.capacity = 129;
  ASSERT_TRUE(decodePackBits(in, o).ok());
  EXPECT_EQ(256u, o.produced);
  EXPECT_EQ(1, out[127]);
  EXPECT_EQ(2, out[128]);
  EXPECT_EQ(0xEE, out[129]);
}

}  // namespace
}  // namespace codecs
