// The inflater: hand-made faults, and zlib's deflate as the reference
// encoder: every block type zlib can write, output kept whole, cut short by
// the capacity, or not kept at all, rows changed by the caller as soon as
// they are settled, and damaged or truncated data.
#include "codecs/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "testing/tiff_builder.h"

namespace codecs {
namespace {

using testsupport::Bytes;
using testsupport::encodeDeflate;

Bytes sample() {
  Bytes data(100000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 / 13);
  return data;
}

TEST(InflateTest, DecodesAndReportsDamage) {
  const Bytes data = sample();
  const Bytes good = encodeDeflate(data);
  struct Case {
    const char* name;
    Bytes in;
    const char* want;
  };
  Bytes badMethod = good;
  badMethod[0] = 0x79;  // method 9
  badMethod[1] = static_cast<std::uint8_t>(31 - (0x7900 % 31));
  Bytes badCheck = good;
  badCheck[1] ^= 1;  // header check bits no longer add up
  Bytes dictionary = {0x78, 0xBB, 0, 0, 0, 1};  // FDICT set, check bits valid
  Bytes checksum = good;
  checksum.back() ^= 0x55;
  Bytes badBlock = {0x78, 0x9C, 0x07};  // block type 3
  Bytes trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  const Case cases[] = {
      {"whole stream", good, ""},
      {"bytes after the stream", trailing, ""},
      {"unknown method", badMethod, "zlib: invalid header"},
      {"header check", badCheck, "zlib: invalid header"},
      {"preset dictionary", dictionary, "zlib: invalid dictionary"},
      {"adler32", checksum, "zlib: invalid checksum"},
      {"reserved block type", badBlock, "flate: corrupt input before offset 1"},
      {"empty", {}, "unexpected EOF"},
      {"header only", {0x78}, "unexpected EOF"},
      {"cut in the data", Bytes(good.begin(), good.begin() + 40), "unexpected EOF"},
      {"checksum missing", Bytes(good.begin(), good.end() - 4), "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Bytes out(data.size());
    BlockOutput o;
    o.data = out.data();
    o.capacity = out.size();
    Error err = decodeDeflate(c.in, o);
    EXPECT_EQ(std::string(c.want), err.ok() ? "" : err.message()) << c.name;
    if (err.ok()) {
      EXPECT_EQ(data.size(), o.produced) << c.name;
      EXPECT_TRUE(out == data) << c.name;
    }
  }
}

// A small stream that inflates to 16 MiB is decoded to its end (so its
// checksum is checked) with only the capacity kept.
TEST(InflateTest, DropsOutputBeyondCapacityButChecksTheWholeStream) {
  const Bytes zeros(std::size_t{16} << 20, 0);
  Bytes bomb = encodeDeflate(zeros, 9);
  ASSERT_LT(bomb.size(), 20000u);
  Bytes out(1000, 0xEE);
  BlockOutput o;
  o.data = out.data();
  o.capacity = 999;
  ASSERT_TRUE(decodeDeflate(bomb, o).ok());
  EXPECT_EQ(zeros.size(), o.produced);
  EXPECT_EQ(0, out[998]);
  EXPECT_EQ(0xEE, out[999]);

  bomb[bomb.size() - 2] ^= 1;
  BlockOutput o2;
  o2.data = out.data();
  o2.capacity = 999;
  EXPECT_EQ("zlib: invalid checksum", decodeDeflate(bomb, o2).message());
}

// ---- Against zlib ----------------------------------------------------------

Bytes compressWith(const Bytes& data, int level, int strategy) {
  z_stream zs{};
  EXPECT_EQ(Z_OK, deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy));
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Image-like rows: smooth ramps with noise, runs of white, repeats near and
// far, so that every length and distance code turns up.
Bytes imageLike(std::size_t n, std::uint32_t seed) {
  Bytes data(n);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    const std::uint32_t r = x >> 24;
    if (i >= 40000 && r < 8) {
      data[i] = data[i - 40000 + (r & 7)];  // farther back than any distance
    } else if (i >= 3 && r < 100) {
      data[i] = data[i - 1 - (r % 3)];
    } else if ((i / 5000) % 4 == 1) {
      data[i] = 255;
    } else {
      data[i] = static_cast<std::uint8_t>((i % 700) / 3 + (r & 15));
    }
  }
  return data;
}

struct Decoded {
  std::string error;
  Bytes out;
  std::uint64_t produced = 0;
  std::vector<std::size_t> settles;
};

// Decodes with `capacity` bytes kept. When `scribble` is set, every settled
// byte is inverted at once, as row finishing changes rows in place, and
// inverted back at the end: a decoder that read a settled byte again would
// then produce wrong output.
Decoded inflate(const Bytes& in, std::size_t capacity, bool scribble) {
  Decoded d;
  d.out.assign(capacity, 0xEE);
  struct Context {
    Decoded* d;
    bool scribble;
    std::size_t done = 0;
  } context{&d, scribble};
  BlockOutput o;
  o.data = capacity > 0 ? d.out.data() : nullptr;
  o.capacity = capacity;
  o.context = &context;
  o.onSettled = [](void* c, std::size_t n) {
    auto* ctx = static_cast<Context*>(c);
    ctx->d->settles.push_back(n);
    if (ctx->scribble) {
      for (std::size_t i = ctx->done; i < n; ++i) ctx->d->out[i] = static_cast<std::uint8_t>(~ctx->d->out[i]);
    }
    if (n > ctx->done) ctx->done = n;
  };
  Error err = decodeDeflate(in, o);
  if (scribble) {
    for (std::size_t i = 0; i < context.done; ++i) d.out[i] = static_cast<std::uint8_t>(~d.out[i]);
  }
  d.error = err.ok() ? "" : err.message();
  d.produced = o.produced;
  return d;
}

TEST(InflateZlibTest, DecodesWhatZlibWritesWithAnyCapacity) {
  struct Case {
    const char* name;
    int level;
    int strategy;
    std::size_t size;
  };
  const Case cases[] = {
      {"stored blocks", 0, Z_DEFAULT_STRATEGY, 150000},
      {"fastest", 1, Z_DEFAULT_STRATEGY, 300000},
      {"default", 6, Z_DEFAULT_STRATEGY, 300000},
      {"best", 9, Z_DEFAULT_STRATEGY, 300000},
      {"fixed codes", 6, Z_FIXED, 200000},
      {"Huffman only", 6, Z_HUFFMAN_ONLY, 200000},
      {"runs only", 6, Z_RLE, 200000},
      {"filtered", 6, Z_FILTERED, 200000},
      {"tiny", 6, Z_DEFAULT_STRATEGY, 1},
      {"empty", 6, Z_DEFAULT_STRATEGY, 0},
  };
  for (const Case& c : cases) {
    const Bytes data = imageLike(c.size, static_cast<std::uint32_t>(c.size + c.level));
    const Bytes z = compressWith(data, c.level, c.strategy);
    // Whole, cut inside (the rest through the window, sliding many times),
    // cut just short of a match's room, and nothing kept.
    const std::size_t capacities[] = {c.size, c.size / 2, c.size > 300 ? c.size - 300 : 0, 0};
    for (std::size_t capacity : capacities) {
      for (bool scribble : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " capacity " + std::to_string(capacity) +
                     (scribble ? " scribbling" : ""));
        const Decoded d = inflate(z, capacity, scribble);
        ASSERT_EQ("", d.error);
        EXPECT_EQ(data.size(), d.produced);
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()));
        // Settling only moves forward and ends with everything kept.
        for (std::size_t i = 1; i < d.settles.size(); ++i) EXPECT_LE(d.settles[i - 1], d.settles[i]);
        if (capacity > 0) {
          ASSERT_FALSE(d.settles.empty());
          EXPECT_EQ(capacity, d.settles.back());
        }
      }
    }
  }
}

TEST(InflateZlibTest, EveryTruncationIsUnexpectedEof) {
  const Bytes data = imageLike(6000, 7);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    for (int level : {0, 6}) {
      const Bytes z = compressWith(data, level, strategy);
      for (std::size_t cut = 0; cut < z.size(); ++cut) {
        const Bytes part(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ("unexpected EOF", inflate(part, data.size(), false).error)
            << "level " << level << " strategy " << strategy << " cut at " << cut;
      }
    }
  }
}

// Flipping any one bit gives a clean error or, rarely, other data with a
// checksum that then does not match; it never crashes or reads or writes
// out of bounds (the sanitizer build checks the latter).
TEST(InflateZlibTest, DamagedDataFailsCleanly) {
  const Bytes data = imageLike(8000, 11);
  const Bytes z = compressWith(data, 6, Z_DEFAULT_STRATEGY);
  std::set<std::string> kinds;
  for (std::size_t bit = 0; bit < z.size() * 8; bit += 5) {
    Bytes damaged = z;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const Decoded d = inflate(damaged, data.size() / 2, false);
    const std::string& e = d.error;
    const bool known = e.empty() || e == "unexpected EOF" || e == "zlib: invalid header" ||
                       e == "zlib: invalid dictionary" || e == "zlib: invalid checksum" ||
                       e.rfind("flate: corrupt input before offset ", 0) == 0;
    EXPECT_TRUE(known) << "bit " << bit << ": " << e;
    kinds.insert(e.substr(0, 6));
  }
  EXPECT_GE(kinds.size(), 3u);
}

TEST(InflateZlibTest, CorruptOffsetsPointAtTheFaultyByte) {
  struct Case {
    const char* name;
    Bytes in;
    const char* want;
  };
  const Case cases[] = {
      // Stored block whose length and its complement disagree: the fault is
      // found once the four length bytes are read.
      {"stored lengths", {0x78, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00},
       "flate: corrupt input before offset 5"},
      // Fixed codes whose first symbol is a match (length 3, distance 1),
      // reaching back before the start of the output: 31 bits read.
      {"distance too far back", {0x78, 0x01, 0x03, 0x02, 0x00, 0x00},
       "flate: corrupt input before offset 2"},
      // Dynamic block claiming 287 literal/length codes: found after the
      // 17 bits of the block header.
      {"too many codes", {0x78, 0x01, 0xF5, 0x07, 0x00, 0x00},
       "flate: corrupt input before offset 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.want), inflate(c.in, 100, false).error) << c.name;
  }
}

}  // namespace
}  // namespace codecs
