// Writes the fuzzer's seed corpus into the directory given. A minute of
// fuzzing only gets far when the seeds already walk the reader's paths, so
// they hold what a long campaign otherwise has to discover:
//
//  - channel files in the layouts ImageMagick writes (its tags, in its
//    order): uncompressed, LZW, Deflate and PackBits with runs, with and
//    without the horizontal predictor, in one strip, in several and in
//    tiles, in both byte orders, 8- and 16-bit gray, and 1-bit gray as
//    CCITT Group 3 (with and without byte-aligned EOLs) and Group 4 in both
//    fill orders;
//  - Deflate streams whose Huffman codes are longer than the inflater's
//    one-step lookups (12 bits for literals and lengths, 8 for distances),
//    so that its second-level tables are used: zlib gives such long codes
//    only to very skewed symbol counts, which real images rarely have;
//  - small files of every compression, photometric interpretation and
//    layout the reader takes or refuses;
//  - strips that share one compressed stream many times longer than each
//    of them needs, and strips that claim far more bytes or rows than
//    they hold.
//
// Every seed must decode and fit the fuzzer's largest input (the optional
// second argument, as given to libFuzzer's -max_len); the skewed streams
// must hold the long codes they are made for. Otherwise this program fails.
//
//   make_fuzz_seeds DIR [MAX_LEN]
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/tiff_builder.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/tiff_reader.h"

using testsupport::Bytes;
using testsupport::encodeDeflate;
using testsupport::encodeLzw;
using testsupport::encodePackBits;
using testsupport::TiffBuilder;
using tiff::type::kLong;
using tiff::type::kShort;
namespace tag = tiff::tag;

namespace {

constexpr std::uint32_t kNone = tiff::compression::kNone;
constexpr std::uint32_t kGroup3 = tiff::compression::kCcittGroup3;
constexpr std::uint32_t kGroup4 = tiff::compression::kCcittGroup4;
constexpr std::uint32_t kLzw = tiff::compression::kLzw;
constexpr std::uint32_t kDeflate = tiff::compression::kDeflate;
constexpr std::uint32_t kPackBits = tiff::compression::kPackBits;
constexpr std::uint32_t kDeflateOld = tiff::compression::kDeflateOld;
// ImageMagick writes PageNumber (page 0 of 1); the reader passes it over.
constexpr std::uint16_t kPageNumber = 297;

// The inflater decodes codes up to these lengths with one table lookup;
// longer ones go through a second-level table (src/codecs/inflate.cpp).
constexpr int kInflateLitLenPrimaryBits = 12;
constexpr int kInflateDistPrimaryBits = 8;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "make_fuzz_seeds: %s\n", what.c_str());
  std::exit(1);
}

// A small deterministic generator, so the corpus is the same on every run.
struct Random {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  unsigned below(unsigned n) { return next() % n; }
};

// ---- Pixels -------------------------------------------------------------------

// A gray scan as a channel file holds it (255 = no ink): a gradient with
// grain, a band of white paper and a solid block, so compressors see long
// runs, repeated rows and noise alike. Values are 8-bit, or 16-bit.
std::vector<std::uint32_t> scanPixels(unsigned width, unsigned height, unsigned bits,
                                      unsigned seed) {
  Random r{seed};
  const std::uint32_t max = (1u << bits) - 1;
  std::vector<std::uint32_t> px(std::size_t{width} * height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      std::uint32_t v;
      if (y < height / 4) {
        v = max;  // paper
      } else if (x >= width / 2 && x < width / 2 + width / 5 && y >= height / 2) {
        v = max / 5;  // solid ink
      } else {
        const std::uint32_t ramp =
            max / 2 + static_cast<std::uint32_t>(std::uint64_t{max / 2} * x / width);
        v = std::min(max, ramp + r.below(bits == 16 ? 2048 : 9));
      }
      px[std::size_t{y} * width + x] = v;
    }
  }
  return px;
}

// 1-bit rows for the bilevel layouts: 1 = black. Blank rows, a black bar
// whose edges drift from row to row, a dithered band of short runs, and
// white and black runs long enough for every make-up code: the white run
// across a blank row needs 2560 twice over, the others the colour's own
// make-up codes and the shared ones from 1792 up.
std::vector<std::uint8_t> bilevelPixels(unsigned width, unsigned height) {
  static const unsigned kBayer[4][4] = {
      {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<std::uint8_t> px(std::size_t{width} * height);
  for (unsigned y = 0; y < height; ++y) {
    const unsigned longBlack = 2700 + 3 * y;
    const unsigned longBlackEnd = longBlack + (y % 2 ? 1800 : 700) + 5 * y;
    for (unsigned x = 0; x < width; ++x) {
      bool black = false;
      if (y % 4 == 0 || x < 5) {
        black = false;
      } else if (x >= 20 + y / 3 && x < 33 + y / 2) {
        black = true;
      } else if (x >= 60 && x < 124) {
        black = (x - 60) / 4 > kBayer[y % 4][x % 4];
      } else if (x >= longBlack && x < longBlackEnd) {
        black = true;
      }
      px[std::size_t{y} * width + x] = black ? 1 : 0;
    }
  }
  return px;
}

// Rows of samples as the file holds them, with the horizontal predictor
// applied when asked: each sample minus its left neighbour, per row of the
// strip or tile.
Bytes sampleBytes(const std::vector<std::uint32_t>& px, unsigned width, unsigned bits, bool big,
                  bool predictor) {
  Bytes out;
  for (std::size_t i = 0; i < px.size(); ++i) {
    std::uint32_t v = px[i];
    if (predictor && i % width != 0) v = (v - px[i - 1]) & ((1u << bits) - 1);
    if (bits == 16) {
      const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
      out.push_back(big ? hi : lo);
      out.push_back(big ? lo : hi);
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

// Bilevel rows packed most significant bit first, each row starting on a
// byte, with 1 = black (WhiteIsZero, as ImageMagick writes bilevel files).
Bytes packBits1(const std::vector<std::uint8_t>& px, unsigned width) {
  const std::size_t stride = (width + 7) / 8;
  Bytes out(stride * (px.size() / width), 0);
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (px[i])
      out[(i / width) * stride + (i % width) / 8] |=
          static_cast<std::uint8_t>(0x80 >> (i % width % 8));
  }
  return out;
}

// ---- Encoders -------------------------------------------------------------------

// PackBits as libtiff writes it: runs of three or more equal bytes as
// replicate runs, the rest as literal runs, at most 128 bytes each.
Bytes encodePackBitsRuns(const Bytes& in) {
  Bytes out;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    std::size_t end = i;
    while (end < in.size() && end - i < 128) {
      if (end + 2 < in.size() && in[end] == in[end + 1] && in[end] == in[end + 2]) break;
      ++end;
    }
    out.push_back(static_cast<std::uint8_t>(end - i - 1));
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
               in.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  return out;
}

Bytes deflateWith(const Bytes& in, int level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, strategy) != Z_OK) fail("deflateInit2 failed");
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bits written most significant first, as CCITT codes are.
class BitWriter {
 public:
  void put(const char* bits) {
    for (; *bits; ++bits) bit(*bits == '1');
  }
  void bit(bool b) {
    if (n_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= static_cast<std::uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  // Zero bits up to the point where `bits` more end on a byte boundary.
  void alignEnd(unsigned bits) {
    while ((n_ + bits) % 8 != 0) bit(false);
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  std::size_t n_ = 0;
};

// Modified Huffman run codes (ITU-T T.4, tables 2 and 3): terminating codes
// for 0 to 63, then make-up codes for multiples of 64 up to 1728.
const char* const kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
const char* const kWhiteMakeUp[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
const char* const kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
const char* const kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};
// Make-up codes for 1792 to 2560, shared by both colours.
const char* const kExtendedMakeUp[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};
const char* const kEol = "000000000001";

void putRun(BitWriter& w, unsigned run, bool black) {
  while (run >= 2560 + 64) {
    w.put(kExtendedMakeUp[12]);
    run -= 2560;
  }
  if (run >= 64) {
    const unsigned makeUp = run / 64 * 64;
    w.put(makeUp >= 1792 ? kExtendedMakeUp[(makeUp - 1792) / 64]
                         : (black ? kBlackMakeUp : kWhiteMakeUp)[makeUp / 64 - 1]);
    run -= makeUp;
  }
  w.put((black ? kBlackTerminating : kWhiteTerminating)[run]);
}

// The colour of pixel i of a row, with an imaginary white pixel before it.
int colourAt(const std::uint8_t* row, long i) { return i < 0 ? 0 : row[i]; }

// The first changing element after `after` (a pixel whose colour differs
// from its left neighbour's), or the width.
long nextChange(const std::uint8_t* row, long width, long after) {
  for (long i = after + 1; i < width; ++i) {
    if (colourAt(row, i) != colourAt(row, i - 1)) return i;
  }
  return width;
}

// Group 3 one-dimensional rows: an EOL before each row (aligned to end on a
// byte boundary with fill bits when asked), then the row's alternating
// white and black runs, starting with white.
Bytes encodeGroup3(const std::vector<std::uint8_t>& px, unsigned width, bool fill) {
  BitWriter w;
  for (std::size_t y = 0; y < px.size() / width; ++y) {
    const std::uint8_t* row = px.data() + y * width;
    if (fill) w.alignEnd(12);
    w.put(kEol);
    long a0 = 0;
    bool black = false;
    while (a0 < static_cast<long>(width)) {
      const long a1 = colourAt(row, a0) == (black ? 1 : 0) ? nextChange(row, width, a0) : a0;
      putRun(w, static_cast<unsigned>(a1 - a0), black);
      a0 = a1;
      black = !black;
    }
  }
  return w.take();
}

// Group 4 (T.6): each row coded against the one above (an all-white line
// above the first) in pass, vertical and horizontal modes, then EOFB.
Bytes encodeGroup4(const std::vector<std::uint8_t>& px, unsigned width) {
  static const char* const kVertical[7] = {"0000010", "000010", "010",    "1",
                                           "011",     "000011", "0000011"};
  const long w = width;
  BitWriter out;
  std::vector<std::uint8_t> white(width, 0);
  for (std::size_t y = 0; y < px.size() / width; ++y) {
    const std::uint8_t* ref = y == 0 ? white.data() : px.data() + (y - 1) * width;
    const std::uint8_t* row = px.data() + y * width;
    long a0 = -1;
    int colour = 0;
    while (a0 < w) {
      const long a1 = nextChange(row, w, a0);
      long b1 = nextChange(ref, w, a0);
      while (b1 < w && colourAt(ref, b1) == colour) b1 = nextChange(ref, w, b1);
      const long b2 = nextChange(ref, w, b1);
      if (b2 < a1) {
        out.put("0001");
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        out.put(kVertical[a1 - b1 + 3]);
        a0 = a1;
        colour ^= 1;
      } else {
        const long a2 = nextChange(row, w, a1);
        out.put("001");
        putRun(out, static_cast<unsigned>(a1 - std::max(a0, 0L)), colour == 1);
        putRun(out, static_cast<unsigned>(a2 - a1), colour == 0);
        a0 = a2;
      }
    }
  }
  out.put(kEol);
  out.put(kEol);
  return out.take();
}

Bytes reverseBitsInBytes(Bytes data) {
  for (std::uint8_t& b : data) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i) & 1) << (7 - i));
    b = r;
  }
  return data;
}

Bytes compress(std::uint32_t compression, const Bytes& raw) {
  switch (compression) {
    case kLzw:
      return encodeLzw(raw);
    case kDeflate:
    case kDeflateOld:
      return encodeDeflate(raw);
    case kPackBits:
      return encodePackBitsRuns(raw);
    default:
      return raw;
  }
}

// ---- Checking Deflate streams ---------------------------------------------------

// The longest literal/length and distance codes of a zlib stream's first
// block (0 and 0 unless it is a block with dynamic codes). A small reader
// of the block header, RFC 1950/1951.
struct CodeLengths {
  int litLen = 0;
  int dist = 0;
};

CodeLengths longestCodes(const Bytes& stream) {
  std::size_t pos = 16;  // past the two-byte zlib header
  const auto bits = [&](int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      if (pos / 8 >= stream.size()) fail("Deflate stream ends inside its block header");
      v |= ((stream[pos / 8] >> (pos % 8)) & 1u) << i;
    }
    return v;
  };
  CodeLengths result;
  bits(1);  // BFINAL
  if (bits(2) != 2) return result;
  const unsigned hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int clLengths[19] = {};
  for (unsigned i = 0; i < hclen; ++i) clLengths[kOrder[i]] = static_cast<int>(bits(3));
  // Canonical decoding of the code-length alphabet, one bit at a time.
  const auto decodeSymbol = [&]() {
    int code = 0, first = 0, index = 0;
    int sorted[19], count[8] = {};
    int n = 0;
    for (int len = 1; len <= 7; ++len) {
      for (int s = 0; s < 19; ++s) {
        if (clLengths[s] == len) {
          sorted[n++] = s;
          ++count[len];
        }
      }
    }
    for (int len = 1; len <= 7; ++len) {
      code |= static_cast<int>(bits(1));
      if (code - first < count[len]) return sorted[index + code - first];
      index += count[len];
      first = (first + count[len]) << 1;
      code <<= 1;
    }
    fail("bad code-length code");
  };
  std::vector<int> lengths;
  while (lengths.size() < hlit + hdist) {
    const int sym = decodeSymbol();
    if (sym < 16) {
      lengths.push_back(sym);
    } else if (sym == 16) {
      const int prev = lengths.empty() ? 0 : lengths.back();
      for (unsigned i = 3 + bits(2); i > 0; --i) lengths.push_back(prev);
    } else {
      for (unsigned i = (sym == 17 ? 3 + bits(3) : 11 + bits(7)); i > 0; --i) lengths.push_back(0);
    }
  }
  result.litLen = *std::max_element(lengths.begin(), lengths.begin() + hlit);
  result.dist = *std::max_element(lengths.begin() + hlit, lengths.begin() + hlit + hdist);
  return result;
}

// Literals only (Huffman coding without matches), `rows` rows of `width`,
// with counts that grow like the Fibonacci numbers: the shape that gives
// Huffman codes their greatest depth, so the rarest literals get 15-bit
// codes. The end-of-block code, used once, is the first 1 of the sequence.
Bytes skewedLiterals(unsigned width) {
  std::vector<unsigned> counts = {1, 2};
  while (counts.size() < 18)
    counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
  Bytes data;
  for (std::size_t s = 0; s < counts.size(); ++s)
    data.insert(data.end(), counts[s], static_cast<std::uint8_t>(40 + 9 * s));
  // Whole rows: the most frequent literal fills up the last one.
  data.resize((data.size() + width - 1) / width * width,
              static_cast<std::uint8_t>(40 + 9 * (counts.size() - 1)));
  Random r{7};
  for (std::size_t i = data.size() - 1; i > 0; --i)
    std::swap(data[i], data[r.below(static_cast<unsigned>(i + 1))]);
  return data;
}

// Matches at distances of twelve different distance codes, as many per
// code as the Fibonacci numbers count: stretches that repeat with a period
// of the code's smallest distance, each long enough for that many matches
// of the longest length. The rarest distances get codes of 11 bits. (More
// codes would give longer ones, up to 15 bits, but the data grows with the
// Fibonacci numbers and every run of the fuzzer would inflate it.)
Bytes skewedDistances() {
  static const unsigned kDistBase[12] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49};
  constexpr int kCodes = 12;
  std::vector<unsigned> counts = {1, 1};
  while (counts.size() < kCodes)
    counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
  Random r{11};
  Bytes data;
  for (int code = kCodes - 1; code >= 0; --code) {
    const unsigned period = kDistBase[code];
    const std::size_t start = data.size();
    for (unsigned i = 0; i < period; ++i) data.push_back(static_cast<std::uint8_t>(r.next()));
    const std::size_t repeat = std::size_t{counts[kCodes - 1 - code]} * 258;
    for (std::size_t i = 0; i < repeat; ++i) {
      const std::uint8_t byte = data[start + i % period];
      data.push_back(byte);
    }
    // A byte that ends the last match before the next stretch.
    data.push_back(static_cast<std::uint8_t>(r.next()));
  }
  return data;
}

// ---- Files ----------------------------------------------------------------------

struct Layout {
  std::uint32_t compression = kNone;
  bool predictor = false;
  bool big = false;
  unsigned bits = 8;
  unsigned rowsPerStrip = 0;  // 0: the whole image in one strip
  unsigned tile = 0;          // tile width and length; 0: strips
  unsigned group3Options = 0;
  bool lsbFirst = false;  // FillOrder 2
};

// A channel file as ImageMagick writes one: its tags, in its order, the
// data first and the directory after it.
Bytes channelFile(unsigned width, unsigned height, const Layout& l, unsigned seed) {
  TiffBuilder b(l.big);
  std::vector<Bytes> pieces;
  const bool bilevel = l.bits == 1;
  const std::vector<std::uint8_t> bw =
      bilevel ? bilevelPixels(width, height) : std::vector<std::uint8_t>();
  const std::vector<std::uint32_t> gray =
      bilevel ? std::vector<std::uint32_t>() : scanPixels(width, height, l.bits, seed);

  // The rows of one strip, or one tile (padded with copies of the edge).
  const auto encodePiece = [&](unsigned x0, unsigned y0, unsigned w, unsigned h) {
    if (bilevel) {
      std::vector<std::uint8_t> part;
      for (unsigned y = y0; y < y0 + h; ++y) {
        for (unsigned x = x0; x < x0 + w; ++x)
          part.push_back(bw[std::min(y, height - 1) * width + std::min(x, width - 1)]);
      }
      Bytes data;
      if (l.compression == kGroup3) {
        data = encodeGroup3(part, w, (l.group3Options & 4) != 0);
      } else if (l.compression == kGroup4) {
        data = encodeGroup4(part, w);
      } else {
        data = compress(l.compression, packBits1(part, w));
      }
      return l.lsbFirst ? reverseBitsInBytes(data) : data;
    }
    std::vector<std::uint32_t> part;
    for (unsigned y = y0; y < y0 + h; ++y) {
      for (unsigned x = x0; x < x0 + w; ++x)
        part.push_back(gray[std::min(y, height - 1) * width + std::min(x, width - 1)]);
    }
    return compress(l.compression, sampleBytes(part, w, l.bits, l.big, l.predictor));
  };

  std::vector<std::uint32_t> offsets, counts;
  if (l.tile != 0) {
    for (unsigned y = 0; y < height; y += l.tile) {
      for (unsigned x = 0; x < width; x += l.tile)
        pieces.push_back(encodePiece(x, y, l.tile, l.tile));
    }
  } else {
    const unsigned rows = l.rowsPerStrip == 0 ? height : l.rowsPerStrip;
    for (unsigned y = 0; y < height; y += rows)
      pieces.push_back(encodePiece(0, y, width, std::min(rows, height - y)));
  }
  for (const Bytes& p : pieces) {
    offsets.push_back(b.block(p));
    counts.push_back(static_cast<std::uint32_t>(p.size()));
  }

  b.tag(tag::kImageWidth, kShort, {width}).tag(tag::kImageLength, kShort, {height});
  b.tag(tag::kBitsPerSample, kShort, {l.bits}).tag(tag::kCompression, kShort, {l.compression});
  b.tag(tag::kPhotometricInterpretation, kShort,
        {bilevel ? tiff::photometric::kWhiteIsZero : tiff::photometric::kBlackIsZero});
  b.tag(tag::kFillOrder, kShort,
        {l.lsbFirst ? tiff::fill_order::kLsbFirst : tiff::fill_order::kMsbFirst});
  if (l.tile == 0) b.tag(tag::kStripOffsets, kLong, offsets);
  b.tag(tag::kOrientation, kShort, {1}).tag(tag::kSamplesPerPixel, kShort, {1});
  if (l.tile == 0) {
    b.tag(tag::kRowsPerStrip, kShort, {l.rowsPerStrip == 0 ? height : l.rowsPerStrip});
    b.tag(tag::kStripByteCounts, kLong, counts);
  }
  b.tag(tag::kPlanarConfiguration, kShort, {tiff::planar::kContiguous});
  if (l.compression == kGroup3) b.tag(tag::kT4Options, kLong, {l.group3Options});
  b.tag(kPageNumber, kShort, {0, 1});
  if (l.predictor) b.tag(tag::kPredictor, kShort, {tiff::predictor::kHorizontal});
  if (l.tile != 0) {
    b.tag(tag::kTileWidth, kShort, {l.tile}).tag(tag::kTileLength, kShort, {l.tile});
    b.tag(tag::kTileOffsets, kLong, offsets).tag(tag::kTileByteCounts, kLong, counts);
  }
  return b.build();
}

// One strip of 8-bit gray holding `raw` exactly, Deflate-compressed as given.
Bytes deflateFile(const Bytes& raw, const Bytes& stream, unsigned width) {
  if (raw.size() % width != 0) fail("raw data is not a whole number of rows");
  TiffBuilder b;
  b.tag(tag::kImageWidth, width)
      .tag(tag::kImageLength, static_cast<std::uint32_t>(raw.size() / width));
  b.tag(tag::kBitsPerSample, 8).tag(tag::kCompression, kDeflate);
  b.tag(tag::kPhotometricInterpretation, tiff::photometric::kBlackIsZero).strips({stream});
  return b.build();
}

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed) / 3);
  return b;
}

class Corpus {
 public:
  Corpus(std::string dir, std::size_t maxLen) : dir_(std::move(dir)), maxLen_(maxLen) {}

  // Writes a seed that the reader must decode.
  void add(const std::string& name, const Bytes& file) {
    testsupport::MemorySource source(file);
    tiffin::Image image;
    const Error err = tiffin::decode(source, &image);
    if (!err.ok()) fail(name + " does not decode: " + err.message());
    save(name, file);
  }
  // Writes a seed the reader may refuse (a layout it does not take).
  void addAny(const std::string& name, const Bytes& file) { save(name, file); }

  int count() const { return n_; }

 private:
  void save(const std::string& name, const Bytes& file) {
    if (file.size() > maxLen_) {
      fail(name + " is " + std::to_string(file.size()) + " bytes, more than the fuzzer's " +
           std::to_string(maxLen_));
    }
    std::ofstream out(dir_ + "/" + std::to_string(n_++) + "-" + name + ".tif", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    if (!out) fail("cannot write into " + dir_);
  }

  std::string dir_;
  std::size_t maxLen_;
  int n_ = 0;
};

void channelFiles(Corpus& corpus) {
  struct Named {
    const char* name;
    Layout layout;
  };
  const Named gray[] = {
      {"none", {kNone}},
      {"lzw", {kLzw}},
      {"lzw-predictor", {kLzw, true}},
      {"lzw-predictor-strips", {kLzw, true, false, 8, 7}},
      {"zip", {kDeflate}},
      {"zip-predictor", {kDeflate, true}},
      {"zip-strips", {kDeflate, false, false, 8, 16}},
      {"zip-old-code", {kDeflateOld, true}},
      {"packbits", {kPackBits}},
      {"packbits-strips", {kPackBits, false, false, 8, 5}},
      {"none-tiles", {kNone, false, false, 8, 0, 16}},
      {"lzw-predictor-tiles", {kLzw, true, false, 8, 0, 16}},
      {"zip-tiles", {kDeflate, false, false, 8, 0, 16}},
      {"packbits-tiles", {kPackBits, false, false, 8, 0, 16}},
      {"16bit-none", {kNone, false, false, 16}},
      {"16bit-lzw-predictor", {kLzw, true, false, 16}},
      {"16bit-zip-predictor", {kDeflate, true, false, 16}},
      {"16bit-zip-predictor-tiles", {kDeflate, true, false, 16, 0, 16}},
  };
  const Named bilevel[] = {
      {"1bit-none", {kNone, false, false, 1}},
      {"1bit-packbits", {kPackBits, false, false, 1}},
      {"1bit-g3", {kGroup3, false, false, 1}},
      {"1bit-g3-fill", {kGroup3, false, false, 1, 0, 0, 4}},
      {"1bit-g3-fill-strips", {kGroup3, false, false, 1, 9, 0, 4}},
      {"1bit-g3-lsb", {kGroup3, false, false, 1, 0, 0, 4, true}},
      {"1bit-g4", {kGroup4, false, false, 1}},
      {"1bit-g4-strips", {kGroup4, false, false, 1, 9}},
      {"1bit-g4-lsb", {kGroup4, false, false, 1, 0, 0, 0, true}},
      {"1bit-g4-tiles", {kGroup4, false, false, 1, 0, 16}},
  };
  for (bool big : {false, true}) {
    const std::string order = big ? "mm-" : "ii-";
    unsigned seed = big ? 100 : 200;
    for (Named n : gray) {
      n.layout.big = big;
      corpus.add("im-" + order + n.name,
                 channelFile(n.layout.bits == 16 ? 41 : 61, 37, n.layout, seed++));
    }
    for (Named n : bilevel) {
      n.layout.big = big;
      corpus.add("im-" + order + n.name, channelFile(5300, 10, n.layout, seed++));
    }
  }
}

// Reports the longest code of one kind that skewed data got, and fails
// unless it is longer than the decoder's one-step lookup takes: a seed
// without such codes would not reach the slow path it is there for.
void requireLongCodes(const char* data, const char* kind, int longest, int primaryBits) {
  std::printf("skewed %s: longest %s code %d bits (one-step lookup: %d)\n", data, kind, longest,
              primaryBits);
  if (longest <= primaryBits)
    fail(std::string("the skewed ") + data + " got no long " + kind + " codes");
}

void skewedDeflate(Corpus& corpus) {
  const Bytes rows = skewedLiterals(64);
  const Bytes huffmanOnly = deflateWith(rows, 9, Z_HUFFMAN_ONLY);
  requireLongCodes("literals", "literal/length", longestCodes(huffmanOnly).litLen,
                   kInflateLitLenPrimaryBits);
  corpus.add("deflate-long-literal-codes", deflateFile(rows, huffmanOnly, 64));

  Bytes distances = skewedDistances();
  distances.resize((distances.size() + 255) / 256 * 256, 0);
  const Bytes stream = deflateWith(distances, 9, Z_DEFAULT_STRATEGY);
  requireLongCodes("distances", "distance", longestCodes(stream).dist, kInflateDistPrimaryBits);
  corpus.add("deflate-long-distance-codes", deflateFile(distances, stream, 256));

  // The other block kinds: stored and fixed codes.
  const Bytes small = pattern(64 * 20, 5);
  corpus.add("deflate-stored", deflateFile(small, deflateWith(small, 0, Z_DEFAULT_STRATEGY), 64));
  corpus.add("deflate-fixed", deflateFile(small, deflateWith(small, 9, Z_FIXED), 64));
}

// Small files of every compression, photometric interpretation and layout.
void smallFiles(Corpus& corpus) {
  int i = 0;
  const auto name = [&](const char* what) {
    return std::string("small-") + what + "-" + std::to_string(i++);
  };
  for (bool big : {false, true}) {
    for (std::uint32_t compression : {1u, 5u, 8u, 32773u}) {
      const auto encode = [&](const Bytes& raw) {
        return compression == kPackBits ? encodePackBits(raw) : compress(compression, raw);
      };
      for (std::uint32_t predictor : {1u, 2u}) {
        // 8-bit gray, three strips.
        TiffBuilder b(big);
        std::vector<std::uint32_t> offsets, counts;
        for (unsigned s = 0; s < 3; ++s) {
          const Bytes strip = encode(pattern(13 * 4, s));
          offsets.push_back(b.block(strip));
          counts.push_back(static_cast<std::uint32_t>(strip.size()));
        }
        b.tag(256, 13).tag(257, 9).tag(258, 8).tag(259, compression);
        b.tag(262, predictor == 2 ? 0 : 1).tag(273, 4, offsets).tag(278, 4).tag(279, 4, counts);
        b.tag(317, predictor);
        corpus.addAny(name("gray-strips"), b.build());
      }
      // 8-bit gray in 16 x 16 tiles.
      TiffBuilder t(big);
      t.tag(256, 20).tag(257, 18).tag(258, 8).tag(259, compression).tag(262, 1).tag(317, 2);
      t.tag(322, 16).tag(323, 16);
      std::vector<Bytes> tiles;
      for (int k = 0; k < 4; ++k) tiles.push_back(encode(pattern(256, static_cast<unsigned>(k))));
      t.tiles(tiles);
      corpus.addAny(name("gray-tiles"), t.build());
      // 1-bit, no PhotometricInterpretation.
      TiffBuilder one(big);
      one.tag(256, 11).tag(257, 5).tag(259, compression).strips({encode(pattern(10, 1))});
      corpus.addAny(name("bilevel"), one.build());
      // Palette, RGB and 16-bit gray.
      TiffBuilder pal(big);
      pal.tag(256, 4).tag(257, 3).tag(258, 8).tag(259, compression).tag(262, 3);
      pal.strips({encode(Bytes(12, 1))});
      pal.tag(320, 3, std::vector<std::uint32_t>(6, 0));
      corpus.addAny(name("palette"), pal.build());
      TiffBuilder rgb(big);
      rgb.tag(256, 4).tag(257, 3).tag(258, 3, {8, 8, 8}).tag(259, compression).tag(262, 2);
      rgb.strips({encode(pattern(36, 2))});
      corpus.addAny(name("rgb"), rgb.build());
      TiffBuilder g16(big);
      g16.tag(256, 4).tag(257, 3).tag(258, 16).tag(259, compression).tag(262, 1);
      g16.strips({encode(pattern(24, 3))}).tag(317, 2);
      corpus.addAny(name("gray16"), g16.build());
    }
  }
}

}  // namespace

void sharedAndClaimedStrips(Corpus& corpus) {
  const std::uint32_t width = 64, height = 48;
  for (std::uint32_t compression : {kLzw, kDeflate, kPackBits}) {
    // One stream of zeros eight times the image; each one-row strip starts
    // at it. PackBits as runs of 128 zeros.
    const std::size_t zeros = std::size_t{width} * height * 8;
    Bytes stream;
    if (compression == kPackBits) {
      for (std::size_t i = 0; i < zeros; i += 128) stream.insert(stream.end(), {0x81, 0x00});
    } else {
      stream = compress(compression, Bytes(zeros, 0));
    }
    TiffBuilder b;
    const std::uint32_t offset = b.block(stream);
    b.tag(256, width).tag(257, height).tag(258, 8).tag(259, compression).tag(262, 1);
    b.tag(273, 4, std::vector<std::uint32_t>(height, offset)).tag(278, 1);
    b.tag(279, 4, std::vector<std::uint32_t>(height, static_cast<std::uint32_t>(stream.size())));
    corpus.add("shared-stream-" + std::to_string(compression), b.build());
  }
  // A strip claiming 2 GiB, and one claiming 4000 rows of a 60000-pixel
  // image that its data does not hold.
  const Bytes stream = compress(kDeflate, pattern(13 * 9, 4));
  struct Claim {
    std::uint32_t width, height, byteCount;
  };
  const Claim claims[] = {{13, 9, 0x7FFFFFF0u},
                          {60000, 4000, static_cast<std::uint32_t>(stream.size())}};
  for (const Claim& c : claims) {
    TiffBuilder b;
    const std::uint32_t offset = b.block(stream);
    b.tag(256, c.width).tag(257, c.height).tag(258, 8).tag(259, kDeflate).tag(262, 1);
    b.tag(273, 4, {offset}).tag(278, c.height).tag(279, 4, {c.byteCount});
    corpus.addAny("claimed-strip", b.build());
  }
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR [MAX_LEN]\n");
    return 2;
  }
  Corpus corpus(argv[1], argc == 3 ? std::strtoull(argv[2], nullptr, 10) : SIZE_MAX);
  channelFiles(corpus);
  skewedDeflate(corpus);
  smallFiles(corpus);
  sharedAndClaimedStrips(corpus);
  std::printf("%d seeds\n", corpus.count());
  return 0;
}
