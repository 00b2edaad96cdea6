/*
 * Checks the one-piece form of decodeLzw in two ways: long inputs are coded by the test helpers'
 * encodeLzw and must decode back, and short streams are packed code by code with codes9, so that
 * damaged ones can be written too. decodeAll sets up a plain output buffer for the first and third
 * tests. The tests of capacity and settling fill in BlockOutput themselves, because they watch
 * what lies past the buffer and when its bytes become final.
 */
#include "codecs/lzw.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/tiff_builder.h"

namespace codecs {
namespace {

using testsupport::Bytes;
using testsupport::encodeLzw;

// A capacity of 0 here selects the default buffer of 4 MiB, larger than any input in these tests;
// it doesn't mean count only.
Bytes decodeAll(const Bytes& in, Error* err, std::uint64_t* produced = nullptr,
                std::size_t capacity = 0) {
  Bytes out(capacity != 0 ? capacity : 1 << 22);
  BlockOutput o;
  o.data = out.data();
  o.capacity = out.size();
  *err = decodeLzw(in, o);
  if (produced != nullptr) *produced = o.produced;
  // The count may exceed the capacity, since dropped output is counted too, so the result is cut
  // to what the buffer can hold.
  out.resize(std::min<std::uint64_t>(o.produced, out.size()));
  return out;
}

// Inputs that take the decoder through literal codes, long repeats (strings
// defined by the code that uses them), every code width, and several
// table resets.
TEST(LzwTest, DecodesWhatTheEncoderWrote) {
  std::mt19937 rng(7);
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one byte", {42}});
  cases.push_back({"run", Bytes(100000, 9)});
  Bytes noise(300000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  cases.push_back({"noise", noise});
  Bytes smooth(400000);
  for (std::size_t i = 0; i < smooth.size(); ++i) {
    // Values stay within 0 to 5: a step that changes every 7 bytes, plus 1 about a third of the
    // time.
    smooth[i] = static_cast<std::uint8_t>((i / 7) % 5 + (rng() % 3 == 0));
  }
  cases.push_back({"few symbols", smooth});
  Bytes abab;
  for (int i = 0; i < 50000; ++i) abab.push_back(static_cast<std::uint8_t>("abcab"[i % 5]));
  cases.push_back({"periodic", abab});

  for (const Case& c : cases) {
    const Bytes encoded = encodeLzw(c.data);
    Error err;
    std::uint64_t produced = 0;
    const Bytes got = decodeAll(encoded, &err, &produced);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    EXPECT_EQ(c.data.size(), produced) << c.name;
    EXPECT_TRUE(got == c.data) << c.name;
  }
}

// Output beyond the capacity is counted and dropped, and still decoded to
// the end so that damage after it is found.
TEST(LzwTest, CountsAndDropsOutputBeyondCapacity) {
  Bytes data(200000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * i >> 5);
  const Bytes encoded = encodeLzw(data);
  // The capacities run from a single byte to one byte short of the data, with 7, 8 and 9 either
  // side of an eight-byte word.
  for (std::size_t capacity : {1u, 7u, 8u, 9u, 1000u, 4099u, 199999u}) {
    // The 16 bytes of 0xEE after the capacity are a guard: a write past the end changes them.
    Bytes out(capacity + 16, 0xEE);
    BlockOutput o;
    o.data = out.data();
    o.capacity = capacity;
    Error err = decodeLzw(encoded, o);
    ASSERT_TRUE(err.ok()) << capacity << ": " << err.message();
    EXPECT_EQ(data.size(), o.produced) << capacity;
    EXPECT_TRUE(
        std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(capacity), out.begin()))
        << capacity;
    for (std::size_t i = capacity; i < out.size(); ++i) {
      ASSERT_EQ(0xEE, out[i]) << "wrote past capacity " << capacity << " at " << i;
    }
  }
  // Capacity 0: only counted.
  BlockOutput counting;
  ASSERT_TRUE(decodeLzw(encoded, counting).ok());
  EXPECT_EQ(data.size(), counting.produced);
}

// Codes written by hand, 9 bits each, MSB first.
Bytes codes9(std::initializer_list<std::uint32_t> codes) {
  // For example {256, 'a'} is 100000000 001100001, which gives 0x80, 0x18 and the two bits 01,
  // padded with zeros to 0x40. At most 7 bits wait when a code is added, so the 32-bit accumulator
  // loses only bits already written.
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint32_t c : codes) {
    acc = (acc << 9) | c;
    bits += 9;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  return out;
}

TEST(LzwTest, ReportsDamage) {
  struct Case {
    const char* name;
    Bytes in;
    const char* want;  // "" for success
    const char* output;
  };
  // The first free code is 258. After 256, 'a' it may be used at once and means "aa", hence "aaa";
  // 259 would skip an entry and is invalid. After 'a', 'b' it means "ab", hence "abab".
  const Case cases[] = {
      {"literals", codes9({256, 'a', 'b', 257}), "", "ab"},
      {"no leading clear", codes9({'a', 'b', 257}), "", "ab"},
      {"string being defined", codes9({256, 'a', 258, 257}), "", "aaa"},
      {"table entry", codes9({256, 'a', 'b', 258, 257}), "", "abab"},
      {"data after the end is ignored", codes9({256, 'x', 257, 300, 511}), "", "x"},
      {"code beyond the table", codes9({256, 'a', 259, 257}), "lzw: invalid code", "a"},
      {"entry first after clear", codes9({256, 258, 257}), "lzw: invalid code", ""},
      {"entry after clear mid-stream", codes9({256, 'a', 'b', 256, 258}), "lzw: invalid code",
       "ab"},
      {"empty", {}, "unexpected EOF", ""},
      {"no end code", codes9({256, 'a', 'b'}), "unexpected EOF", "ab"},
      {"cut inside a code", Bytes{0x80}, "unexpected EOF", ""},
  };
  for (const Case& c : cases) {
    Error err;
    const Bytes got = decodeAll(c.in, &err);
    EXPECT_EQ(std::string(c.want), err.ok() ? "" : err.message()) << c.name;
    // Output is compared for failing streams too: what was decoded before the damage must be kept.
    EXPECT_EQ(std::string(c.output), std::string(got.begin(), got.end())) << c.name;
  }
}

// Rows may be finished in place once a Clear code says no later code reads
// them; every settled position must be final.
TEST(LzwTest, SettledOutputIsNeverReadAgain) {
  Bytes data(100000);
  std::mt19937 rng(3);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 4);
  const Bytes encoded = encodeLzw(data);

  struct Scrambler {
    Bytes* out;
    std::size_t settled = 0;
    int calls = 0;
  };
  Bytes out(data.size());
  Scrambler s{&out};
  BlockOutput o;
  o.data = out.data();
  o.capacity = out.size();
  o.context = &s;
  // The lambda captures nothing and reaches its state through the context pointer. n is the total
  // settled so far, not the growth since the last call, so it may not shrink.
  o.onSettled = [](void* ctx, std::size_t n) {
    auto* sc = static_cast<Scrambler*>(ctx);
    ASSERT_GE(n, sc->settled);
    // Overwrite what was settled: a decoder that read it back would go wrong.
    for (std::size_t i = sc->settled; i < n; ++i) (*sc->out)[i] ^= 0xFF;
    sc->settled = n;
    ++sc->calls;
  };
  ASSERT_TRUE(decodeLzw(encoded, o).ok());
  // A full buffer and the end of the stream account for two calls; more show that Clear codes
  // settle output as well.
  EXPECT_GT(s.calls, 2);
  EXPECT_EQ(data.size(), s.settled);
  // Each byte was inverted once when it settled, so inverting all of them again restores the
  // decoded data.
  for (auto& b : out) b ^= 0xFF;
  EXPECT_TRUE(out == data);
}

}  // namespace
}  // namespace codecs
