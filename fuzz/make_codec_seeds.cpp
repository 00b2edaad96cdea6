// Writes the seed corpora of the JPEG file fuzzer, of the library
// decompressors' fuzzer and of the inflater's fuzzer into the three
// directories given: CMYK JPEG files (baseline, progressive, YCCK, with
// restart markers, with and without Adobe's marker; gray and RGB ones for
// the refusals), blocks of each decompressor behind its three leading bytes
// (see fuzz_codecs.cpp), and zlib streams of every strategy zlib has behind
// theirs (see fuzz_inflate.cpp). Every seed fits the fuzzers' largest input
// (the optional fourth argument, libFuzzer's -max_len); otherwise this
// program fails.
//
//   make_codec_seeds JPEG_DIR CODECS_DIR INFLATE_DIR [MAX_LEN]
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "testing/jpeg_encoder.h"
#include "testing/tiff_builder.h"

using testsupport::Bytes;
using testsupport::JpegEncoding;

namespace {

// Starting limit in bytes; main may replace it before the first seed is written, and write()
// compares each file against it, lead bytes included.
std::size_t maxLen = 8192;

// An oversized seed ends the program with status 1 before its file is opened, while seeds written
// earlier stay on disk. Opening truncates, so a name used twice in one directory would silently
// keep only the later seed.
void write(const std::string& dir, const std::string& name, const Bytes& bytes) {
  if (bytes.size() > maxLen) {
    std::fprintf(stderr, "make_codec_seeds: %s is %zu bytes, more than %zu\n", name.c_str(),
                 bytes.size(), maxLen);
    std::exit(1);
  }
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Also catches a missing directory, since ofstream does not create one.
  if (!out) {
    std::fprintf(stderr, "make_codec_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
    std::exit(1);
  }
}

// A block of n bytes becomes n + 3. The parameter names fit the codecs corpus only; for the
// inflate seeds the same three positions carry pieces, buffer capacity and bytes wanted.
Bytes withLead(std::uint8_t codec, std::uint8_t piece, std::uint8_t wanted, const Bytes& block) {
  Bytes out = {codec, piece, wanted};
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes zstdFrame(const Bytes& data, bool checksum) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  Bytes out(ZSTD_compressBound(data.size()));
  // The result is either the frame's size or an error code in the same type, so it must pass
  // ZSTD_isError before it is used as a length. The context is freed first, so that both outcomes
  // release it.
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(n)) std::exit(1);
  out.resize(n);
  return out;
}

Bytes xzStream(const Bytes& data, lzma_check check) {
  Bytes out(lzma_stream_buffer_bound(data.size()));
  // liblzma treats n as a position in the output: it must start at 0 and ends up as the stream's
  // length, to which the worst-case buffer is then cut.
  std::size_t n = 0;
  if (lzma_easy_buffer_encode(1, check, nullptr, data.data(), data.size(), out.data(), &n,
                              out.size()) != LZMA_OK) {
    std::exit(1);
  }
  out.resize(n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_codec_seeds JPEG_DIR CODECS_DIR INFLATE_DIR [MAX_LEN]\n");
    return 2;
  }
  const std::string jpegDir = argv[1], codecsDir = argv[2], inflateDir = argv[3];
  // Text that is not a number parses as 0, which makes the very first seed too long.
  if (argc > 4) maxLen = std::strtoul(argv[4], nullptr, 10);

  // The 24 x 17 here must match the sizes passed to encodeJpeg below. 17 rows are two 8-row blocks
  // plus one row, so the bottom blocks are mostly padding.
  const Bytes cmyk = testsupport::scanLikeCmyk(24, 17, 3);
  JpegEncoding noMarker;
  noMarker.adobeMarker = false;
  JpegEncoding progressive;
  progressive.progressive = true;
  const JpegEncoding ycck = testsupport::subsampledYcck();
  JpegEncoding progressiveYcck = ycck;
  progressiveYcck.progressive = true;
  // This setting and `progressive` are used again for the codecs corpus, so changing them alters
  // seeds in both directories.
  JpegEncoding restarts;
  restarts.restartRows = 1;
  JpegEncoding rough;
  rough.quality = 20;
  const std::pair<const char*, JpegEncoding> kinds[] = {
      {"cmyk", {}},          {"cmyk-no-marker", noMarker},          {"progressive", progressive},
      {"ycck", ycck},        {"progressive-ycck", progressiveYcck}, {"restarts", restarts},
      {"quality-20", rough},
  };
  for (const auto& [name, e] : kinds)
    write(jpegDir, std::string(name) + ".jpg", testsupport::encodeJpeg(cmyk, 24, 17, e));
  JpegEncoding gray;
  // One sample per pixel, hence a raw buffer of 24 * 17 = 408 bytes; the RGB one below needs three
  // times that.
  gray.input = gray.stored = JCS_GRAYSCALE;
  gray.adobeMarker = false;
  write(jpegDir, "gray.jpg", testsupport::encodeJpeg(Bytes(24 * 17, 128), 24, 17, gray));
  JpegEncoding rgb;
  rgb.input = JCS_RGB;
  rgb.stored = JCS_YCbCr;
  rgb.adobeMarker = false;
  rgb.jfifMarker = true;
  write(jpegDir, "rgb.jpg", testsupport::encodeJpeg(Bytes(24 * 17 * 3, 200), 24, 17, rgb));

  // Serves both as plain bytes for zstd and xz and as 16 x 24 pixels for JPEG, so its dimensions
  // must agree with those calls.
  const Bytes rows = testsupport::scanLikeCmyk(16, 24, 7);
  write(codecsDir, "zstd", withLead(0, 0, 0, zstdFrame(rows, false)));
  write(codecsDir, "zstd-checksum-pieces", withLead(0, 3, 0, zstdFrame(rows, true)));
  // Only the "enough" seeds have a third lead byte other than 0.
  write(codecsDir, "zstd-enough", withLead(0, 1, 2, zstdFrame(rows, false)));
  write(codecsDir, "lzma", withLead(1, 0, 0, xzStream(rows, LZMA_CHECK_CRC64)));
  write(codecsDir, "lzma-crc32-pieces", withLead(1, 2, 0, xzStream(rows, LZMA_CHECK_CRC32)));
  write(codecsDir, "lzma-enough", withLead(1, 1, 3, xzStream(rows, LZMA_CHECK_NONE)));
  write(codecsDir, "jpeg", withLead(2, 0, 0, testsupport::encodeJpeg(rows, 16, 24)));
  write(codecsDir, "jpeg-progressive-pieces",
        withLead(2, 5, 0, testsupport::encodeJpeg(rows, 16, 24, progressive)));
  write(codecsDir, "jpeg-enough",
        withLead(2, 1, 1, testsupport::encodeJpeg(rows, 16, 24, restarts)));
  write(codecsDir, "jpeg-gray",
        withLead(3, 0, 0, testsupport::encodeJpeg(Bytes(16 * 24, 90), 16, 24, gray)));

  // Leads: pieces, capacity of the caller's buffer, bytes wanted.
  const Bytes image = testsupport::scanLikeCmyk(40, 40, 5);
  // Each call compresses the same pixels, so these streams differ only by level and strategy.
  const auto zlib = [&](int level, int strategy) {
    return testsupport::encodeDeflate(image, level, strategy);
  };
  write(inflateDir, "default", withLead(0, 255, 0, zlib(6, Z_DEFAULT_STRATEGY)));
  write(inflateDir, "fastest-pieces", withLead(1, 100, 0, zlib(1, Z_DEFAULT_STRATEGY)));
  write(inflateDir, "best-window", withLead(3, 2, 0, zlib(9, Z_DEFAULT_STRATEGY)));
  write(inflateDir, "fixed", withLead(0, 255, 0, zlib(6, Z_FIXED)));
  write(inflateDir, "huffman-only", withLead(5, 30, 0, zlib(6, Z_HUFFMAN_ONLY)));
  write(inflateDir, "runs", withLead(0, 255, 0, zlib(6, Z_RLE)));
  // Level 0 stores without compressing, making this the seed closest to the limit: 40 * 40 pixels
  // of 4 bytes are 6400, plus framing and lead, against 8192 by default. A larger image could make
  // the program fail here.
  write(inflateDir, "stored-pieces", withLead(7, 40, 0, zlib(0, Z_DEFAULT_STRATEGY)));
  write(inflateDir, "enough", withLead(2, 255, 3, zlib(6, Z_DEFAULT_STRATEGY)));
  write(inflateDir, "zeros", withLead(0, 50, 0, testsupport::zeroDeflateStream(300)));
  return 0;
}
