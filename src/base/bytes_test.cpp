/*
 * Checks the loads, stores and bit reversal against bytes written out by hand or a result built
 * bit by bit, so no helper vouches for another.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(BytesTest, LoadsInBothByteOrders) {
  // The last byte has its high bit set, so a load that sign-extended it would give a wrong value.
  const std::uint8_t p[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(0x0201u, loadLittleEndian16(p));
  EXPECT_EQ(0x0102u, loadBigEndian16(p));
  EXPECT_EQ(0x04030201u, loadLittleEndian32(p));
  EXPECT_EQ(0x01020304u, loadBigEndian32(p));
  EXPECT_EQ(0x8807060504030201u, loadLittleEndian64(p));
  EXPECT_EQ(0x0102030405060788u, loadBigEndian64(p));
  EXPECT_EQ(0x0201u, load16(p, false));
  EXPECT_EQ(0x0102u, load16(p, true));
  EXPECT_EQ(0x07060504u, load32(p + 3, false));
  EXPECT_EQ(0x04050607u, load32(p + 3, true));
  // Unaligned.
  EXPECT_EQ(0x0304u, loadBigEndian16(p + 2));
  EXPECT_EQ(0x88070605u, loadLittleEndian32(p + 4));
}

TEST(BytesTest, StoresLittleEndian) {
  std::uint8_t p[6] = {};
  storeLittleEndian16(p, 0xA1B2);
  storeLittleEndian32(p + 2, 0xC3D4E5F6);
  const std::uint8_t want[6] = {0xB2, 0xA1, 0xF6, 0xE5, 0xD4, 0xC3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(want[i], p[i]) << i;
}

TEST(BytesTest, ReversesTheBitsOfEveryByte) {
  for (unsigned b = 0; b < 256; ++b) {
    unsigned want = 0;
    for (unsigned i = 0; i < 8; ++i) {
      // Built from the set bits, without the table: b = 0x06 has bits 1 and 2, giving 0x40 | 0x20
      // = 0x60.
      if (b & (1u << i)) want |= 0x80u >> i;
    }
    EXPECT_EQ(want, reverseBits(static_cast<std::uint8_t>(b))) << b;
  }
}

}  // namespace
