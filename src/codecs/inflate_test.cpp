// The inflater: hand-made faults, and zlib's deflate as the reference
// encoder: every block type zlib can write, output kept whole, cut short by
// the capacity, or not kept at all, rows changed by the caller as soon as
// they are settled, and damaged or truncated data. Streams written here bit
// by bit add what zlib never writes: codes of every length from 1 to 15
// bits, lone codes, codes that leave part of the code space unused or
// claim too much of it, and every length and distance at its limits.
#include "codecs/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "testing/coded_streams.h"
#include "testing/tiff_builder.h"

namespace codecs {
namespace {

using testsupport::Bytes;
using testsupport::encodeDeflate;
using testsupport::PiecesInput;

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
  badCheck[1] ^= 1;                             // header check bits no longer add up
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
      for (std::size_t i = ctx->done; i < n; ++i)
        ctx->d->out[i] = static_cast<std::uint8_t>(~ctx->d->out[i]);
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
        for (std::size_t i = 1; i < d.settles.size(); ++i)
          EXPECT_LE(d.settles[i - 1], d.settles[i]);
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
      {"stored lengths",
       {0x78, 0x01, 0x01, 0x05, 0x00, 0x00, 0x00},
       "flate: corrupt input before offset 5"},
      // Fixed codes whose first symbol is a match (length 3, distance 1),
      // reaching back before the start of the output: 31 bits read.
      {"distance too far back",
       {0x78, 0x01, 0x03, 0x02, 0x00, 0x00},
       "flate: corrupt input before offset 2"},
      // Dynamic block claiming 287 literal/length codes: found after the
      // 17 bits of the block header.
      {"too many codes",
       {0x78, 0x01, 0xF5, 0x07, 0x00, 0x00},
       "flate: corrupt input before offset 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.want), inflate(c.in, 100, false).error) << c.name;
  }
}

// ---- Hand-made streams ------------------------------------------------------

using Lengths = std::vector<std::uint8_t>;

// Canonical Huffman codes of the given lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> canonicalCodes(const Lengths& lengths) {
  unsigned count[16] = {};
  for (std::uint8_t len : lengths) ++count[len];
  count[0] = 0;
  std::uint32_t next[16] = {};
  std::uint32_t code = 0;
  for (unsigned len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// Lengths for a code in which `fixed` symbols have the lengths given and
// the rest of the code space goes to the first unused symbols from
// `spareFrom` on, one code per power of two left over: a complete code.
Lengths completeCode(std::size_t symbols, const std::vector<std::pair<unsigned, unsigned>>& fixed,
                     unsigned spareFrom) {
  Lengths lengths(symbols, 0);
  std::uint32_t used = 0;  // in units of 2^-15
  for (auto [symbol, len] : fixed) {
    lengths[symbol] = static_cast<std::uint8_t>(len);
    used += 1u << (15 - len);
  }
  std::uint32_t left = (1u << 15) - used;
  for (unsigned len = 1, s = spareFrom; len <= 15; ++len) {
    if ((left & (1u << (15 - len))) == 0) continue;
    while (lengths[s] != 0) ++s;
    lengths[s] = static_cast<std::uint8_t>(len);
  }
  return lengths;
}

struct Token {
  int literal;  // -1 for a match
  unsigned length;
  unsigned distance;
};

constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// Index of the last base not above v.
template <std::size_t N>
unsigned baseIndex(const unsigned (&bases)[N], unsigned v) {
  unsigned i = 0;
  while (i + 1 < N && bases[i + 1] <= v) ++i;
  return i;
}
unsigned extraBits(unsigned base, unsigned next) {
  unsigned n = 0;
  while ((1u << n) < next - base) ++n;
  return n;
}

// Writes a zlib stream bit by bit, blocks of any type with codes of any
// lengths, and keeps the bytes it stands for.
class StreamWriter {
 public:
  StreamWriter() : out_{0x78, 0x01} {}

  void put(std::uint32_t value, unsigned n) {  // least significant bit first
    for (unsigned i = 0; i < n; ++i) {
      acc_ |= (value >> i & 1u) << bits_;
      if (++bits_ == 8) flushByte();
    }
  }
  void storedBlock(bool final, const Bytes& bytes) {
    put(final ? 1 : 0, 1);
    put(0, 2);
    if (bits_ > 0) put(0, 8 - bits_);
    put(static_cast<std::uint32_t>(bytes.size()), 16);
    put(static_cast<std::uint32_t>(~bytes.size() & 0xFFFF), 16);
    for (std::uint8_t b : bytes) put(b, 8);
    data_.insert(data_.end(), bytes.begin(), bytes.end());
  }
  void fixedBlock(bool final) {
    put(final ? 1 : 0, 1);
    put(1, 2);
    Lengths litLen(288, 8);
    std::fill(litLen.begin() + 144, litLen.begin() + 256, 9);
    std::fill(litLen.begin() + 256, litLen.begin() + 280, 7);
    use(litLen, Lengths(30, 5));
  }
  // A dynamic block header: the lengths are sent as they are, with a code
  // length code that gives each of 0 to 15 four bits.
  void dynamicBlock(bool final, const Lengths& litLen, const Lengths& dist) {
    put(final ? 1 : 0, 1);
    put(2, 2);
    put(static_cast<std::uint32_t>(litLen.size() - 257), 5);
    put(static_cast<std::uint32_t>(dist.size() - 1), 5);
    put(15, 4);  // all 19 code length codes: 16, 17, 18 unused
    static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    for (unsigned symbol : kOrder) put(symbol < 16 ? 4 : 0, 3);
    for (const Lengths* lengths : {&litLen, &dist}) {
      for (std::uint8_t len : *lengths) code(len, 4);  // code of length symbol n is n
    }
    use(litLen, dist);
  }
  void literal(unsigned byte) {
    code(litCodes_[byte], litLen_[byte]);
    data_.push_back(static_cast<std::uint8_t>(byte));
  }
  void match(unsigned length, unsigned distance) {
    const unsigned l = baseIndex(kLengthBase, length);
    code(litCodes_[257 + l], litLen_[257 + l]);
    if (l < 28) put(length - kLengthBase[l], extraBits(kLengthBase[l], kLengthBase[l + 1]));
    const unsigned d = baseIndex(kDistanceBase, distance);
    code(distCodes_[d], distLen_[d]);
    put(distance - kDistanceBase[d],
        extraBits(kDistanceBase[d], d < 29 ? kDistanceBase[d + 1] : 32769));
    for (unsigned i = 0; i < length; ++i) data_.push_back(data_[data_.size() - distance]);
  }
  void token(const Token& t) {
    if (t.literal >= 0) {
      literal(static_cast<unsigned>(t.literal));
    } else {
      match(t.length, t.distance);
    }
  }
  void endOfBlock() { code(litCodes_[256], litLen_[256]); }
  // A code of the current block as it stands in the stream.
  void rawCode(std::uint32_t c, unsigned n) { code(c, n); }

  // The stream with its checksum; the bytes it stands for.
  Bytes finish() {
    if (bits_ > 0) put(0, 8 - bits_);
    const auto adler =
        static_cast<std::uint32_t>(adler32(1, data_.data(), static_cast<uInt>(data_.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
      out_.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out_;
  }
  const Bytes& data() const { return data_; }

 private:
  void code(std::uint32_t c, unsigned n) {  // most significant bit first
    for (unsigned i = n; i-- > 0;) put(c >> i & 1, 1);
  }
  void use(const Lengths& litLen, const Lengths& dist) {
    litLen_ = litLen;
    distLen_ = dist;
    litCodes_ = canonicalCodes(litLen);
    distCodes_ = canonicalCodes(dist);
  }
  void flushByte() {
    out_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    bits_ = 0;
  }

  Bytes out_;
  Bytes data_;
  std::uint32_t acc_ = 0;
  unsigned bits_ = 0;
  Lengths litLen_, distLen_;
  std::vector<std::uint32_t> litCodes_, distCodes_;
};

// A literal/length code with codes of every length from 1 to 15: one
// literal of 1 bit, short literals that pair up in a lookup, literals and
// length codes long enough for second-level tables, and the rest of the
// code space to the spare literals.
Lengths everyLengthCode() {
  std::vector<std::pair<unsigned, unsigned>> fixed = {{'a', 1}, {'b', 3}, {'c', 4}, {'d', 5},
                                                      {'e', 5}, {'f', 6}, {256, 7}};
  for (unsigned s = 257; s < 286; ++s) fixed.push_back({s, s < 270 ? 9u : 13u});
  for (unsigned len = 8; len <= 15; ++len) fixed.push_back({len + 100, len});
  fixed.push_back({150, 15});
  return completeCode(286, fixed, 0);
}

// Tokens of every kind: literals of every code length, matches of the
// shortest and longest length at distances 1 to 8, the farthest distance
// and others, more literals than matches as in image data.
std::vector<Token> tokensFor(const Lengths& litLen, std::size_t count, std::uint32_t seed,
                             std::size_t before) {
  std::vector<unsigned> literals;
  for (unsigned s = 0; s < 256; ++s) {
    if (litLen[s] != 0) literals.push_back(s);
  }
  std::vector<Token> tokens;
  std::uint32_t x = seed;
  std::size_t produced = before;
  const auto next = [&] { return x = x * 1664525u + 1013904223u, x >> 8; };
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t r = next();
    if (r % 8 != 0 || produced < 8) {
      // Mostly the short literals, now and then any.
      const unsigned s = r % 16 < 12 ? "abcdef"[next() % 6] : literals[next() % literals.size()];
      tokens.push_back({static_cast<int>(s), 0, 0});
      ++produced;
      continue;
    }
    static constexpr unsigned kLengths[] = {3, 258, 4, 8, 9, 16, 17, 257};
    const unsigned length = next() % 3 == 0 ? kLengths[next() % 8] : 3 + next() % 256;
    unsigned distance;
    const std::uint32_t pick = next() % 4;
    const auto far = static_cast<unsigned>(std::min<std::size_t>(produced, 32768));
    if (pick == 0) {
      distance = 1 + next() % 8;
    } else if (pick == 1 && produced >= 32768) {
      distance = 32768;
    } else {
      distance = 1 + next() % far;
    }
    tokens.push_back({-1, length, std::min<unsigned>(distance, far)});
    produced += length;
  }
  return tokens;
}

// Decodes with the coded bytes in pieces of `piece` bytes, `capacity`
// bytes kept and `wanted` wanted.
Decoded inflatePieces(const Bytes& in, std::size_t piece, std::size_t capacity,
                      std::uint64_t wanted = std::numeric_limits<std::uint64_t>::max()) {
  Decoded d;
  d.out.assign(capacity + 16, 0xEE);
  PiecesInput input(in, piece);
  BlockOutput o;
  o.data = d.out.data();
  o.capacity = capacity;
  o.wanted = wanted;
  const Error err = decodeDeflate(input, o);
  d.error = err.ok() ? "" : err.message();
  d.produced = o.produced;
  return d;
}

// A stream of hand-made blocks: a dynamic block with codes of every length
// and long runs of literals, a fixed-code block, a stored block, a dynamic
// block with a lone distance code, and a last block holding only its end.
struct HandMade {
  Bytes stream;
  Bytes data;
};
HandMade handMadeStream() {
  StreamWriter w;
  const Lengths litLen = everyLengthCode();
  // Two distance codes of 4 bits, the other 28 of 5: a complete code.
  Lengths dist(30, 5);
  dist[0] = dist[1] = 4;
  w.dynamicBlock(false, litLen, dist);
  for (const Token& t : tokensFor(litLen, 30000, 1, 0)) w.token(t);
  w.endOfBlock();
  w.fixedBlock(false);
  for (const Token& t : tokensFor(Lengths(256, 8), 3000, 2, w.data().size())) w.token(t);
  w.endOfBlock();
  Bytes stored(1000);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 37 / 7);
  w.storedBlock(false, stored);
  // Literals of 9 bits, end of block 2, lengths 7 and 5: complete; one
  // distance code of one bit, so only distance 1 can be coded.
  Lengths nine(286, 9);
  nine[256] = 2;
  std::fill(nine.begin() + 257, nine.begin() + 285, 7);
  nine[285] = 5;
  w.dynamicBlock(false, nine, Lengths{1});
  for (unsigned i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      w.match(i % 2 == 0 ? 3 : 258, 1);
    } else {
      w.literal(i % 256);
    }
  }
  w.endOfBlock();
  // A lone literal/length code, end of block, and no distance code.
  Lengths lone(257, 0);
  lone[256] = 1;
  w.dynamicBlock(true, lone, Lengths{0});
  w.endOfBlock();
  HandMade m;
  m.data = w.data();
  m.stream = w.finish();
  return m;
}

TEST(InflateHandMadeTest, CodesOfEveryLengthDecodeInAnyPiecesToAnyCapacity) {
  const HandMade m = handMadeStream();
  // zlib agrees that the stream holds these bytes.
  Bytes check(m.data.size() + 1);
  uLongf size = static_cast<uLongf>(check.size());
  ASSERT_EQ(Z_OK,
            uncompress(check.data(), &size, m.stream.data(), static_cast<uLong>(m.stream.size())));
  ASSERT_EQ(m.data.size(), size);
  ASSERT_TRUE(std::equal(m.data.begin(), m.data.end(), check.begin()));

  const std::size_t n = m.data.size();
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                            std::size_t{4096}, m.stream.size()}) {
    // Whole; ending exactly at the end, one short of it, and where the
    // careful loop takes over from the fast one; cut anywhere; none.
    for (std::size_t capacity :
         {n, n - 1, n - 265, n - 266, n - 267, n / 3, std::size_t{1}, std::size_t{0}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + ", capacity " + std::to_string(capacity));
      const Decoded d = inflatePieces(m.stream, piece, capacity);
      ASSERT_EQ("", d.error);
      EXPECT_EQ(n, d.produced);
      EXPECT_TRUE(std::equal(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(capacity),
                             d.out.begin()));
      EXPECT_EQ(0xEE, d.out[capacity]);  // nothing written past the capacity
    }
  }
}

// Decoding stops at the first byte past the ones wanted, wherever that
// falls: inside a literal pair or a match, in the caller's buffer or in
// the window after it.
TEST(InflateHandMadeTest, StopsRightAfterTheBytesWanted) {
  const HandMade m = handMadeStream();
  const std::size_t n = m.data.size();
  for (std::size_t wanted :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1001}, n / 2, n - 1}) {
    // The output wanted never lies beyond the caller's buffer.
    for (std::size_t capacity : {wanted, wanted / 2}) {
      SCOPED_TRACE("wanted " + std::to_string(wanted) + ", capacity " + std::to_string(capacity));
      const Decoded d = inflatePieces(m.stream, 4096, capacity, wanted);
      ASSERT_EQ("", d.error);
      EXPECT_GE(d.produced, wanted);
      EXPECT_LE(d.produced, wanted + 258);
      EXPECT_TRUE(std::equal(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(capacity),
                             d.out.begin()));
      EXPECT_EQ(0xEE, d.out[capacity]);
    }
  }
}

// Code lengths that do not make a code, and codes that the lengths leave
// unused, are corrupt data; a lone distance code is not.
TEST(InflateHandMadeTest, FaultyCodesAreCorrupt) {
  struct Case {
    const char* name;
    Bytes stream;
    const char* want;
  };
  const auto block = [](const Lengths& litLen, const Lengths& dist,
                        const std::function<void(StreamWriter&)>& body) {
    StreamWriter w;
    w.dynamicBlock(true, litLen, dist);
    body(w);
    return w.finish();
  };
  Lengths overLitLen(257, 0);  // three codes of one bit
  overLitLen[0] = overLitLen[1] = overLitLen[256] = 1;
  Lengths gapLitLen(257, 0);  // two codes of two bits: half the space unused
  gapLitLen[0] = gapLitLen[256] = 2;
  Lengths twoLitLen(286, 0);  // literal 0: 0, end of block: 10, length 3: 110, length 258: 111
  twoLitLen[0] = 1;
  twoLitLen[256] = 2;
  twoLitLen[257] = twoLitLen[285] = 3;
  Lengths overDist(30, 0);
  overDist[0] = overDist[1] = overDist[2] = 1;
  Lengths gapDist(30, 0);
  gapDist[0] = gapDist[1] = 2;
  const Case cases[] = {
      {"literal/length code claims too much", block(overLitLen, Lengths{1}, [](StreamWriter&) {}),
       "flate: corrupt input before offset 139"},
      {"literal/length code leaves a gap", block(gapLitLen, Lengths{1}, [](StreamWriter&) {}),
       "flate: corrupt input before offset 139"},
      {"distance code claims too much", block(twoLitLen, overDist, [](StreamWriter&) {}),
       "flate: corrupt input before offset 168"},
      {"distance code leaves a gap", block(twoLitLen, gapDist, [](StreamWriter&) {}),
       "flate: corrupt input before offset 168"},
      // A lone distance code of one bit: the unused code 1 is met.
      {"unused distance code met",
       block(twoLitLen, Lengths{1},
             [](StreamWriter& w) {
               w.literal(0);
               w.rawCode(6, 3);  // length 3
               w.rawCode(1, 1);  // no such distance code
             }),
       "flate: corrupt input before offset 154"},
      // Literal 0 then 258 copies of it through the lone code: fine.
      {"lone distance code used",
       block(twoLitLen, Lengths{1},
             [](StreamWriter& w) {
               w.literal(0);
               w.match(258, 1);
               w.endOfBlock();
             }),
       ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(c.want), inflatePieces(c.stream, 3, 100).error) << c.name;
  }
}

}  // namespace
}  // namespace codecs
