#include "codecs/inflate.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "codecs/coded_pieces.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Our own inflater (RFC 1951 inside RFC 1950's wrapper). A strip is decoded
// in one call straight into the raster, with table-driven Huffman decoding
// and word-sized match copies; zlib's streaming interface, fed in pieces,
// was the slowest step of reading a Deflate channel file. Coded bytes come
// in pieces too, but the loops run inside a piece and only the few bytes
// at a boundary are taken one at a time.
//
// Output beyond the capacity goes through a small sliding window: handed
// on from there in pieces, or only counted (and checksummed).

namespace codecs {
namespace {

// ---- Huffman tables --------------------------------------------------------

// A table entry, packed into 32 bits so that one load fetches it and one
// test tells a literal: the bits the entry takes in bits 0-7 (the length of
// the whole code, also in subtables, and for a length or distance the extra
// bits after it too, so that one shift takes both); the number of extra
// bits, a subtable's index bits, or for literals the number of literals (1
// or 2), in bits 8-11; a flag for each kind that is not a literal in bits
// 12-15; and the base (literal value, two literal values low byte first,
// length or distance base, or subtable offset) in bits 16-31. Codes longer
// than the primary index width continue in a subtable.
enum Kind : std::uint32_t {
  kLiteral = 0,
  kBaseExtra = 1u << 12,
  kEndOfBlock = 1u << 13,
  kBad = 1u << 14,
  kSubtable = 1u << 15,
};
constexpr std::uint32_t kKindMask = kBaseExtra | kEndOfBlock | kBad | kSubtable;

struct Entry {
  std::uint32_t v;
  bool is(Kind kind) const { return (v & kKindMask) == kind; }
  bool isLiteral() const { return (v & kKindMask) == 0; }
  bool isSubtable() const { return (v & kSubtable) != 0; }
  unsigned bits() const { return v & 0xFFu; }
  unsigned extra() const { return v >> 8 & 15u; }
  unsigned base() const { return v >> 16; }
};

constexpr Entry makeEntry(Kind kind, unsigned base, unsigned bits, unsigned extra) {
  return Entry{base << 16 | kind | extra << 8 | bits};
}

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenBits = 12;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLenBits = 7;
constexpr unsigned kLitLenSymbols = 288;
constexpr unsigned kDistSymbols = 32;
// Primary table plus one subtable of at most 2^(15 - primary) entries per
// long code.
constexpr std::size_t kLitLenTableSize =
    (1u << kLitLenBits) + kLitLenSymbols * (1u << (kMaxCodeBits - kLitLenBits));
constexpr std::size_t kDistTableSize =
    (1u << kDistBits) + kDistSymbols * (1u << (kMaxCodeBits - kDistBits));

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum class TableType { kCodeLengths, kLitLen, kDist };

Entry symbolEntry(TableType type, unsigned symbol, unsigned bits) {
  switch (type) {
    case TableType::kCodeLengths:
      return makeEntry(kLiteral, symbol, bits, 0);
    case TableType::kLitLen:
      if (symbol < 256) return makeEntry(kLiteral, symbol, bits, 1);
      if (symbol == 256) return makeEntry(kEndOfBlock, 0, bits, 0);
      if (symbol < 286) {
        return makeEntry(kBaseExtra, kLengthBase[symbol - 257], bits + kLengthExtra[symbol - 257],
                         kLengthExtra[symbol - 257]);
      }
      return makeEntry(kBad, 0, bits, 0);
    case TableType::kDist:
      if (symbol < 30)
        return makeEntry(kBaseExtra, kDistBase[symbol], bits + kDistExtra[symbol],
                         kDistExtra[symbol]);
      return makeEntry(kBad, 0, bits, 0);
  }
  return makeEntry(kBad, 0, bits, 0);
}

// A literal's code short enough to share a primary index with another.
struct ShortLiteral {
  std::uint16_t reversed;  // the code, first bit lowest
  std::uint8_t bits;
  std::uint8_t symbol;
};

// The low n bits of code in reverse order (n <= 16): Huffman codes are
// packed starting with their most significant bit.
unsigned reverseCode(unsigned code, unsigned n) {
  const unsigned r = static_cast<unsigned>(reverseBits(static_cast<std::uint8_t>(code))) << 8 |
                     reverseBits(static_cast<std::uint8_t>(code >> 8));
  return r >> (16 - n);
}

// Builds the decoding table of a canonical Huffman code from its code
// lengths (RFC 1951, 3.2.2). Fails when the lengths over-subscribe the code
// space, or leave part of it unused, which only a literal/length or distance
// code of a single one-bit code may do.
// For a literal/length code, `literals` (when given) receives the literal
// codes shorter than the primary index, shortest first, and `*literalCount`
// their number.
bool buildTable(const std::uint8_t* lengths, unsigned n, TableType type, unsigned primaryBits,
                Entry* table, ShortLiteral* literals = nullptr, unsigned* literalCount = nullptr) {
  if (literalCount != nullptr) *literalCount = 0;
  unsigned count[kMaxCodeBits + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  unsigned maxLen = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    if (count[len] != 0) maxLen = len;
  }
  int left = 1;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    left <<= 1;
    left -= static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  const std::size_t primarySize = std::size_t{1} << primaryBits;
  if (left > 0) {
    if (type == TableType::kCodeLengths || maxLen > 1) return false;
    // A lone code (or none): every index without a code is an error to meet.
    std::fill(table, table + primarySize, makeEntry(kBad, 0, 1, 0));
  }

  unsigned offsets[kMaxCodeBits + 2] = {};
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) offsets[len + 1] = offsets[len] + count[len];
  std::uint16_t sorted[kLitLenSymbols];
  for (unsigned s = 0; s < n; ++s) {
    if (lengths[s] != 0) sorted[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }

  const unsigned subBits = maxLen > primaryBits ? maxLen - primaryBits : 0;
  std::size_t nextSubtable = primarySize;
  std::size_t subtable = 0;
  std::size_t openPrefix = primarySize;  // none yet
  unsigned code = 0;
  unsigned i = 0;
  // The primary table grows with the code length: before the codes of
  // length len go in, its first 2^(len - 1) entries, where every shorter
  // code already is, are copied to the next 2^(len - 1), as a code of
  // length l fills every 2^l-th entry. A code of length len then has one
  // entry, and the table is filled with block copies instead of a strided
  // store for every entry.
  const auto grow = [&](unsigned len) {
    const std::size_t half = std::size_t{1} << (len - 1);
    std::memcpy(table + half, table, half * sizeof(Entry));
  };
  for (unsigned len = 1; len <= maxLen; ++len, code <<= 1) {
    if (len <= primaryBits) grow(len);
    for (unsigned c = 0; c < count[len]; ++c, ++code, ++i) {
      const Entry e = symbolEntry(type, sorted[i], len);
      const unsigned reversed = reverseCode(code, len);
      if (literals != nullptr && len < primaryBits && sorted[i] < 256) {
        literals[(*literalCount)++] = {static_cast<std::uint16_t>(reversed),
                                       static_cast<std::uint8_t>(len),
                                       static_cast<std::uint8_t>(sorted[i])};
      }
      if (len <= primaryBits) {
        table[reversed] = e;
        continue;
      }
      // Codes are assigned in increasing order, so all codes that share a
      // primary prefix come one after another: a new prefix opens a new
      // subtable.
      const std::size_t prefix = reversed & (primarySize - 1);
      if (prefix != openPrefix) {
        openPrefix = prefix;
        subtable = nextSubtable;
        nextSubtable += std::size_t{1} << subBits;
        table[prefix] = makeEntry(kSubtable, static_cast<unsigned>(subtable), 0, subBits);
      }
      Entry* sub = table + subtable;
      for (std::size_t at = reversed >> primaryBits; at < (std::size_t{1} << subBits);
           at += std::size_t{1} << (len - primaryBits)) {
        sub[at] = e;
      }
    }
  }
  for (unsigned len = maxLen + 1; len <= primaryBits; ++len) grow(len);
  return true;
}

// Where two literal codes together fit in the primary index, one entry
// yields both: image data after the predictor has short literal codes
// (three to six bits for nearly all in a grainy scan), and each lookup is a
// step in a chain of dependent loads. `literals` lists the literal codes shorter than the
// primary index, shortest first: the pair of codes a and b has the entries
// whose index starts with a's bits then b's, one every 2^(a.bits + b.bits).
// So every pair entry is written once, with no look at the table and no
// branch on its contents.
void pairLiterals(Entry* table, unsigned primaryBits, const ShortLiteral* literals, unsigned n) {
  const std::size_t size = std::size_t{1} << primaryBits;
  for (unsigned a = 0; a < n; ++a) {
    const ShortLiteral first = literals[a];
    const unsigned room = primaryBits - first.bits;
    for (unsigned b = 0; b < n && literals[b].bits <= room; ++b) {
      const ShortLiteral second = literals[b];
      const unsigned bits = first.bits + second.bits;
      const Entry e = makeEntry(kLiteral, first.symbol | second.symbol << 8u, bits, 2);
      for (std::size_t at = first.reversed | std::size_t{second.reversed} << first.bits; at < size;
           at += std::size_t{1} << bits) {
        table[at] = e;
      }
    }
  }
}

// ---- Adler-32 (RFC 1950) ----------------------------------------------------

constexpr std::uint32_t kAdlerModulus = 65521;
// Bytes per reduction; a multiple of 16 small enough that no sum overflows.
constexpr std::size_t kAdlerChunk = 5552;

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  std::uint64_t a = adler & 0xFFFF;
  std::uint64_t b = adler >> 16;
  while (n > 0) {
    std::size_t chunk = std::min(n, kAdlerChunk);
    n -= chunk;
#if defined(__SSE2__)
    // For bytes x_0 .. x_{m-1} of a 16-byte-vector run of length m = 16k:
    //   a += sum x_j,  b += m * a_before + sum (m - j) x_j,
    // and (m - j) splits into 16 * (vectors after x_j's) + (16 - position).
    const std::size_t vectors = chunk / 16;
    if (vectors > 0) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
      const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      __m128i sums = zero;      // sum of the bytes so far (two 64-bit lanes)
      __m128i prefixes = zero;  // sum over vectors of the bytes before them
      __m128i weighted = zero;  // sum of (16 - position) * byte
      for (std::size_t v = 0; v < vectors; ++v) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
        prefixes = _mm_add_epi32(prefixes, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weightsLow));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weightsHigh));
      }
      alignas(16) std::uint32_t s[4], pre[4], w[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
      _mm_store_si128(reinterpret_cast<__m128i*>(pre), prefixes);
      _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
      const std::uint64_t m = 16 * vectors;
      b += m * a + 16 * (std::uint64_t{pre[0]} + pre[2]) + w[0] + w[1] + w[2] + w[3];
      a += std::uint64_t{s[0]} + s[2];
      p += m;
      chunk -= m;
    }
#endif
    for (std::size_t j = 0; j < chunk; ++j) {
      a += p[j];
      b += a;
    }
    p += chunk;
    a %= kAdlerModulus;
    b %= kAdlerModulus;
  }
  return static_cast<std::uint32_t>(b << 16 | a);
}

// ---- The inflater -------------------------------------------------------------

constexpr std::size_t kHistory = 32768;
// The window that takes output past the capacity: the last 32 KiB of
// history, then room for new output before it slides.
constexpr std::size_t kWindowSize = 4 * kHistory;
// Settling runs at least this far behind the newest output, so no later
// match can read bytes that the caller has already changed.
constexpr std::size_t kSettleLag = kHistory;

// kEnough: the caller wants no more output, so decoding ends there without
// an error.
enum class Status { kOk, kCorrupt, kEof, kEnough };

class Inflater {
 public:
  Inflater(CodedInput& in, BlockOutput& out) : pieces_(in), result_(out) {}

  Error run();

 private:
  Status decodeBlocks();
  Status storedBlock();
  Status dynamicTables();
  Status huffmanBlock();

  // Tops the bit buffer up to at least 56 bits; past the end of the input
  // zero bits stand in, counted so that using them reads as the end of data.
  // False once bits from past the end have been consumed.
  bool refill() {
    if (inEnd_ - p_ >= 8) {
      bits_ |= loadLittleEndian64(p_) << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    while (count_ <= 56) {
      if (p_ < inEnd_ || nextPiece()) {
        bits_ |= std::uint64_t{*p_++} << count_;
      } else {
        ++overread_;
      }
      count_ += 8;
    }
    return !pastEnd();
  }
  // Moves on to the next piece of input; false at its end.
  bool nextPiece() {
    pieces_.p = p_;
    const bool more = pieces_.advance();
    p_ = pieces_.p;
    inEnd_ = pieces_.end;
    return more;
  }
  // Whether bits past the end of the input have been consumed.
  bool pastEnd() const { return overread_ * 8 > count_; }
  std::uint32_t take(unsigned n) {
    const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return v;
  }
  // Drops the bits up to the next byte boundary.
  void align() { take(count_ % 8); }
  // The next byte, once aligned; false past the end of the input.
  bool byte(std::uint32_t* v) {
    if (count_ < 8) refill();
    *v = take(8);
    return !pastEnd();
  }
  Status fail() const { return pastEnd() ? Status::kEof : Status::kCorrupt; }

  // Makes room for at least one more output byte: at the end of the
  // caller's buffer output moves on into the window; a full window hands
  // its new bytes on and slides. False when the caller wants no more.
  bool makeRoom();
  // Checksums the output not yet checksummed.
  void sum() {
    adler_ = adler32(adler_, summed_, static_cast<std::size_t>(out_ - summed_));
    summed_ = out_;
  }
  void settleBehind(std::size_t lag);
  std::uint64_t produced() const {
    return producedBefore_ + static_cast<std::uint64_t>(out_ - fresh_);
  }

  CodedPieces pieces_;
  const std::uint8_t* inEnd_ = nullptr;
  const std::uint8_t* p_ = nullptr;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  std::size_t overread_ = 0;

  BlockOutput& result_;
  std::uint8_t* base_ = nullptr;    // start of the buffer output goes to
  std::uint8_t* out_ = nullptr;     // next output byte
  std::uint8_t* limit_ = nullptr;   // end of that buffer
  std::uint8_t* fresh_ = nullptr;   // first byte this buffer produced
  std::uint8_t* summed_ = nullptr;  // first byte not yet checksummed
  std::uint64_t producedBefore_ = 0;
  bool inWindow_ = false;
  std::size_t settled_ = 0;
  std::uint32_t adler_ = 1;
  std::unique_ptr<std::uint8_t[]> window_;

  Entry litLen_[kLitLenTableSize];
  Entry dist_[kDistTableSize];
};

void Inflater::settleBehind(std::size_t lag) {
  if (inWindow_) return;
  const auto n = static_cast<std::size_t>(out_ - base_);
  if (n > settled_ + lag) {
    settled_ = n - lag;
    result_.settle(settled_);
  }
}

bool Inflater::makeRoom() {
  if (inWindow_ && !result_.more({fresh_, static_cast<std::size_t>(out_ - fresh_)})) return false;
  if (produced() >= result_.wanted) {
    if (!inWindow_) result_.settle(static_cast<std::size_t>(out_ - base_));
    return false;
  }
  sum();
  std::size_t keep;
  if (!inWindow_) {
    // The caller's buffer is full: everything in it is final.
    if (!window_) window_.reset(new std::uint8_t[kWindowSize]);
    keep = std::min<std::size_t>(kHistory, static_cast<std::size_t>(out_ - base_));
    if (keep > 0) std::memcpy(window_.get(), out_ - keep, keep);
    settled_ = static_cast<std::size_t>(out_ - base_);
    result_.settle(settled_);
    inWindow_ = true;
  } else {
    keep = kHistory;
    std::memmove(window_.get(), out_ - keep, keep);
  }
  producedBefore_ += static_cast<std::uint64_t>(out_ - fresh_);
  base_ = window_.get();
  out_ = fresh_ = summed_ = base_ + keep;
  // The window fills up no further than the bytes still wanted, so that
  // decoding stops right after them.
  const std::uint64_t left = result_.wanted - producedBefore_;
  limit_ = out_ + static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize - keep, left));
  return true;
}

Status Inflater::storedBlock() {
  align();
  std::uint32_t header[4];
  for (std::uint32_t& b : header) {
    if (!byte(&b)) return Status::kEof;
  }
  const unsigned length = header[0] | header[1] << 8;
  const unsigned complement = header[2] | header[3] << 8;
  if ((length ^ 0xFFFFu) != complement) return Status::kCorrupt;
  std::size_t left = length;
  // The first bytes may still be in the bit buffer.
  while (left > 0 && count_ >= 8) {
    std::uint32_t b;
    if (!byte(&b)) return Status::kEof;
    if (out_ == limit_ && !makeRoom()) return Status::kEnough;
    *out_++ = static_cast<std::uint8_t>(b);
    --left;
  }
  // The bit buffer is empty now; above its count it may still hold a copy
  // of input bytes that the copy below consumes.
  if (left > 0) bits_ = 0;
  while (left > 0) {
    if (p_ == inEnd_ && !nextPiece()) return Status::kEof;
    if (out_ == limit_ && !makeRoom()) return Status::kEnough;
    const std::size_t n = std::min(
        {left, static_cast<std::size_t>(limit_ - out_), static_cast<std::size_t>(inEnd_ - p_)});
    std::memcpy(out_, p_, n);
    out_ += n;
    p_ += n;
    left -= n;
  }
  return Status::kOk;
}

Status Inflater::dynamicTables() {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  refill();
  const unsigned litLenCount = take(5) + 257;
  const unsigned distCount = take(5) + 1;
  const unsigned codeLenCount = take(4) + 4;
  if (litLenCount > 286 || distCount > 30) return fail();
  std::uint8_t codeLens[19] = {};
  for (unsigned i = 0; i < codeLenCount; ++i) {
    refill();
    codeLens[kOrder[i]] = static_cast<std::uint8_t>(take(3));
  }
  Entry codeLenTable[1u << kCodeLenBits];
  if (!buildTable(codeLens, 19, TableType::kCodeLengths, kCodeLenBits, codeLenTable)) return fail();

  std::uint8_t lengths[286 + 30] = {};
  const unsigned total = litLenCount + distCount;
  for (unsigned i = 0; i < total;) {
    refill();
    const Entry e = codeLenTable[bits_ & ((1u << kCodeLenBits) - 1)];
    take(e.bits());
    if (!e.isLiteral()) return fail();
    const unsigned symbol = e.base();
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (i == 0) return fail();
      value = lengths[i - 1];
      repeat = 3 + take(2);
    } else if (symbol == 17) {
      repeat = 3 + take(3);
    } else {
      repeat = 11 + take(7);
    }
    if (repeat > total - i) return fail();
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  if (pastEnd()) return Status::kEof;
  // A block without an end-of-block code could never end.
  if (lengths[256] == 0) return Status::kCorrupt;
  ShortLiteral literals[256];
  unsigned literalCount = 0;
  if (!buildTable(lengths, litLenCount, TableType::kLitLen, kLitLenBits, litLen_, literals,
                  &literalCount) ||
      !buildTable(lengths + litLenCount, distCount, TableType::kDist, kDistBits, dist_)) {
    return Status::kCorrupt;
  }
  pairLiterals(litLen_, kLitLenBits, literals, literalCount);
  return Status::kOk;
}

Status Inflater::huffmanBlock() {
  // The decoder's state lives in locals here: every output byte is stored
  // through a byte pointer, which could alias the members, so the compiler
  // would otherwise reload and store them around each store.
  std::uint64_t bits = bits_;
  unsigned count = count_;
  const std::uint8_t* p = p_;
  const std::uint8_t* inEnd = inEnd_;
  std::uint8_t* out = out_;
  std::uint8_t* limit = limit_;
  const std::uint8_t* base = base_;
  const Entry* const litLen = litLen_;
  const Entry* const dist = dist_;
  std::size_t overread = overread_;

  const auto save = [&] {
    bits_ = bits;
    count_ = count;
    p_ = p;
    out_ = out;
  };
  const auto room = [&] {
    save();
    const bool more = makeRoom();
    out = out_;
    limit = limit_;
    base = base_;
    return more;
  };
  const auto finish = [&](Status status) {
    save();
    if (status == Status::kCorrupt && pastEnd()) return Status::kEof;
    return status;
  };

  const auto lookup = [](const Entry* table, unsigned primaryBits, std::uint64_t b) {
    Entry e = table[b & ((1u << primaryBits) - 1)];
    if (e.isSubtable()) e = table[e.base() + ((b >> primaryBits) & ((1u << e.extra()) - 1))];
    return e;
  };
  // Tops the bit buffer up to 56 bits or more from at least 8 input bytes
  // at p. All 64 bits are input bits then: those above the count are the
  // next bytes, which a later refill puts in the same place again.
  const auto refillFromPiece = [&] {
    bits |= loadLittleEndian64(p) << count;
    p += (63 - count) >> 3;
    count |= 56;
  };
  // Takes the code and extra bits of a length or distance entry; returns
  // the value. The shift of the bit buffer, the step that the next code
  // waits for, is one shift for both.
  const auto takeValue = [&](Entry e) {
    const std::uint64_t before = bits;
    bits >>= e.bits();
    count -= e.bits();
    return e.base() + static_cast<std::size_t>((before >> (e.bits() - e.extra())) &
                                               ((std::uint64_t{1} << e.extra()) - 1));
  };
  // Takes a match's length (entry e) and its distance code and extra bits
  // (at most 15 + 5 + 15 + 13 bits); false for a distance code that does
  // not exist, whose bits are taken.
  const auto matchDistance = [&](Entry e, std::size_t* length, std::size_t* distance) {
    *length = takeValue(e);
    e = lookup(dist, kDistBits, bits);
    if (!e.is(kBaseExtra)) {
      bits >>= e.bits();
      count -= e.bits();
      return false;
    }
    *distance = takeValue(e);
    return true;
  };
  // Copies a match that fits before the limit with 8 bytes to spare.
  const auto copyMatch = [&](std::size_t length, std::size_t distance) {
    std::uint8_t* dst = out;
    const std::uint8_t* src = out - distance;
    out += length;
    if (distance >= 8) {
      // Each 8-byte step reads only bytes that are already final.
      for (;;) {
        std::uint64_t chunk;
        std::memcpy(&chunk, src, 8);
        std::memcpy(dst, &chunk, 8);
        if (dst + 8 >= out) break;
        src += 8;
        dst += 8;
      }
    } else if (distance == 1) {
      std::memset(dst, *src, length);
    } else {
      for (; length > 0; --length) *dst++ = *src++;
    }
  };

  // The fast loop runs while a refill can load 8 bytes from the piece and
  // the output has room for the longest match and the overrun of its 8-byte
  // steps: one check per round then covers both. A round decodes up to
  // three literal entries (at most 45 bits) or one length/distance pair (at
  // most 15 + 5 + 15 + 13 = 48 bits) from at least 56 bits. The next entry
  // is looked up before the refill, from bits that are input bits already
  // (a refill leaves all 64 bits filled, and at most 48 are used by then),
  // so the chain of dependent loads that decoding is waits on no refill.
  // Near the end of a piece or of the output, the careful loop below
  // decodes one code (or up to three literal entries) at a time.
  constexpr std::ptrdiff_t kFastInput = 8;
  constexpr std::ptrdiff_t kFastRoom = 258 + 8;
  const auto literals = [&](Entry e) {
    bits >>= e.bits();
    count -= e.bits();
    const auto pair = static_cast<std::uint16_t>(e.base());
    std::memcpy(out, &pair, 2);  // the second byte is overwritten later if unused
    out += e.extra();
  };
  // In the fast loop a literal entry is told by one test of the primary
  // entry; an entry that points to a subtable is followed only when it is
  // not one.
  const auto primary = [&] { return litLen[bits & ((1u << kLitLenBits) - 1)]; };
  const auto follow = [&](Entry e) {
    return litLen[e.base() + ((bits >> kLitLenBits) & ((1u << e.extra()) - 1))];
  };
  for (;;) {
    if (inEnd - p >= kFastInput && limit - out >= kFastRoom) {
      refillFromPiece();
      Entry e = primary();
      for (;;) {
        if (e.isLiteral()) {
          literals(e);
          e = primary();
          if (e.isLiteral()) {
            literals(e);
            e = primary();
            if (e.isLiteral()) {
              literals(e);
              e = primary();
            }
          }
          if (inEnd - p < kFastInput || limit - out < kFastRoom) break;
          refillFromPiece();
          continue;
        }
        if (e.isSubtable()) {
          e = follow(e);
          if (e.isLiteral()) {
            literals(e);
            if (inEnd - p < kFastInput || limit - out < kFastRoom) break;
            refillFromPiece();
            e = primary();
            continue;
          }
        }
        if (e.is(kBaseExtra)) {
          std::size_t length;
          std::size_t distance;
          if (!matchDistance(e, &length, &distance)) return finish(Status::kCorrupt);
          if (distance > static_cast<std::size_t>(out - base)) return finish(Status::kCorrupt);
          copyMatch(length, distance);
        } else {
          bits >>= e.bits();
          count -= e.bits();
          if (!e.is(kEndOfBlock)) return finish(Status::kCorrupt);
          save();
          return Status::kOk;
        }
        e = primary();
        if (inEnd - p < kFastInput || limit - out < kFastRoom) break;
        refillFromPiece();
      }
    }

    // One refill covers a whole length/distance pair, or three literal
    // entries (at most 45 bits).
    if (inEnd - p >= 8) {
      refillFromPiece();
    } else {
      save();
      const bool ok = refill();
      bits = bits_;
      count = count_;
      p = p_;
      inEnd = inEnd_;
      overread = overread_;
      if (!ok) return Status::kEof;
    }
    Entry e = lookup(litLen, kLitLenBits, bits);
    if (e.isLiteral()) {
      bits >>= e.bits();
      count -= e.bits();
      for (int k = 0;;) {
        if (limit - out >= 2) {
          const auto pair = static_cast<std::uint16_t>(e.base());
          std::memcpy(out, &pair, 2);  // the second byte is overwritten later if unused
          out += e.extra();
        } else {
          for (unsigned j = 0; j < e.extra(); ++j) {
            if (out == limit && !room()) return finish(Status::kEnough);
            *out++ = static_cast<std::uint8_t>(e.base() >> (8 * j));
          }
        }
        if (++k == 3) break;
        e = lookup(litLen, kLitLenBits, bits);
        if (!e.isLiteral()) break;
        bits >>= e.bits();
        count -= e.bits();
      }
      continue;
    }
    if (!e.is(kBaseExtra)) {
      bits >>= e.bits();
      count -= e.bits();
      if (!e.is(kEndOfBlock)) return finish(Status::kCorrupt);
      save();
      return pastEnd() ? Status::kEof : Status::kOk;
    }
    std::size_t length;
    std::size_t distance;
    if (!matchDistance(e, &length, &distance)) return finish(Status::kCorrupt);
    if (overread * 8 > count) return finish(Status::kEof);
    if (distance > static_cast<std::size_t>(out - base)) return finish(Status::kCorrupt);

    if (static_cast<std::size_t>(limit - out) >= length + 8) {
      copyMatch(length, distance);
      continue;
    }
    for (; length > 0; --length) {
      if (out == limit && !room()) return finish(Status::kEnough);
      *out = *(out - distance);
      ++out;
    }
  }
}

Status Inflater::decodeBlocks() {
  for (;;) {
    refill();
    const unsigned final = take(1);
    const unsigned type = take(2);
    if (pastEnd()) return Status::kEof;
    Status status;
    switch (type) {
      case 0:
        status = storedBlock();
        break;
      case 1: {
        std::uint8_t lengths[kLitLenSymbols + kDistSymbols];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        std::memset(lengths + 288, 5, 32);
        ShortLiteral literals[256];
        unsigned literalCount = 0;
        buildTable(lengths, kLitLenSymbols, TableType::kLitLen, kLitLenBits, litLen_, literals,
                   &literalCount);
        pairLiterals(litLen_, kLitLenBits, literals, literalCount);
        buildTable(lengths + kLitLenSymbols, kDistSymbols, TableType::kDist, kDistBits, dist_);
        status = huffmanBlock();
        break;
      }
      case 2:
        status = dynamicTables();
        if (status == Status::kOk) status = huffmanBlock();
        break;
      default:
        status = Status::kCorrupt;
        break;
    }
    if (status != Status::kOk) return status;
    // The checksum and the row work run on output that is still in cache.
    sum();
    settleBehind(kSettleLag);
    if (final) return Status::kOk;
  }
}

Error Inflater::run() {
  base_ = out_ = fresh_ = summed_ = result_.data;
  limit_ = result_.data + result_.capacity;
  nextPiece();

  Status status = Status::kEof;
  std::uint32_t cmf = 0;
  std::uint32_t flg = 0;
  if (result_.capacity == 0 && !makeRoom()) {
    status = Status::kEnough;
  } else if (byte(&cmf) && byte(&flg)) {
    if ((cmf << 8 | flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7) {
      return Error::failure("zlib: invalid header");
    }
    if (flg & 0x20) {
      // A preset dictionary: its 4-byte identifier follows the header.
      std::uint32_t id;
      for (int i = 0; i < 4; ++i) {
        if (!byte(&id))
          return pieces_.error().ok() ? Error::failure("unexpected EOF") : pieces_.error();
      }
      return Error::failure("zlib: invalid dictionary");
    }
    status = decodeBlocks();
    if (status == Status::kOk) {
      align();
      std::uint32_t stored = 0;
      for (int i = 0; i < 4 && status == Status::kOk; ++i) {
        std::uint32_t b;
        if (!byte(&b)) status = Status::kEof;
        stored = stored << 8 | b;
      }
      if (status == Status::kOk) {
        result_.produced = produced();
        if (stored != adler_) return Error::failure("zlib: invalid checksum");
        if (!inWindow_) {
          result_.settle(static_cast<std::size_t>(out_ - base_));
        } else {
          result_.more({fresh_, static_cast<std::size_t>(out_ - fresh_)});
        }
        return Error();
      }
    }
  }
  result_.produced = produced();
  if (status == Status::kEnough) return Error();
  if (status == Status::kEof) {
    if (!inWindow_) result_.settle(static_cast<std::size_t>(out_ - base_));
    return pieces_.error().ok() ? Error::failure("unexpected EOF") : pieces_.error();
  }
  // The offset counts the deflate bytes whose bits were read, the one with
  // the faulty code included; the 2-byte zlib header is not counted.
  const std::uint64_t consumedBits = (pieces_.consumed(p_) + overread_) * 8 - count_;
  const std::uint64_t offset = (consumedBits + 7) / 8 - 2;
  return Error::failure("flate: corrupt input before offset " + std::to_string(offset));
}

}  // namespace

Error decodeDeflate(CodedInput& in, BlockOutput& out) {
  // The tables are too big for the stack of every caller.
  auto inflater = std::make_unique<Inflater>(in, out);
  return inflater->run();
}

Error decodeDeflate(std::span<const std::uint8_t> in, BlockOutput& out) {
  SpanInput input(in);
  return decodeDeflate(input, out);
}

}  // namespace codecs
