// Writes the fuzzer's seed corpus into the directory given: small valid
// files for each compression, byte order and layout the readers take.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/tiff_builder.h"

using testsupport::Bytes;
using testsupport::encodeDeflate;
using testsupport::encodeLzw;
using testsupport::encodePackBits;
using testsupport::TiffBuilder;

namespace {

Bytes encode(std::uint32_t compression, const Bytes& raw) {
  switch (compression) {
    case 5:
      return encodeLzw(raw);
    case 8:
      return encodeDeflate(raw);
    case 32773:
      return encodePackBits(raw);
    default:
      return raw;
  }
}

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed) / 3);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  int n = 0;
  const auto save = [&](const Bytes& file) {
    std::ofstream out(dir + "/seed" + std::to_string(n++) + ".tif", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  };

  for (bool big : {false, true}) {
    for (std::uint32_t compression : {1u, 5u, 8u, 32773u}) {
      for (std::uint32_t predictor : {1u, 2u}) {
        // 8-bit gray, three strips.
        TiffBuilder b(big);
        std::vector<std::uint32_t> offsets, counts;
        for (unsigned s = 0; s < 3; ++s) {
          const Bytes strip = encode(compression, pattern(13 * 4, s));
          offsets.push_back(b.block(strip));
          counts.push_back(static_cast<std::uint32_t>(strip.size()));
        }
        b.tag(256, 13).tag(257, 9).tag(258, 8).tag(259, compression);
        b.tag(262, predictor == 2 ? 0 : 1).tag(273, 4, offsets).tag(278, 4).tag(279, 4, counts);
        b.tag(317, predictor);
        save(b.build());
      }
      // 8-bit gray in 16 x 16 tiles.
      TiffBuilder t(big);
      t.tag(256, 20).tag(257, 18).tag(258, 8).tag(259, compression).tag(262, 1).tag(317, 2);
      t.tag(322, 16).tag(323, 16);
      std::vector<Bytes> tiles;
      for (int i = 0; i < 4; ++i) tiles.push_back(encode(compression, pattern(256, i)));
      t.tiles(tiles);
      save(t.build());
      // 1-bit, no PhotometricInterpretation.
      TiffBuilder one(big);
      one.tag(256, 11).tag(257, 5).tag(259, compression).strips({encode(compression, pattern(10, 1))});
      save(one.build());
      // Palette, RGB and 16-bit gray.
      TiffBuilder pal(big);
      pal.tag(256, 4).tag(257, 3).tag(258, 8).tag(259, compression).tag(262, 3);
      pal.strips({encode(compression, Bytes(12, 1))});
      pal.tag(320, 3, std::vector<std::uint32_t>(6, 0));
      save(pal.build());
      TiffBuilder rgb(big);
      rgb.tag(256, 4).tag(257, 3).tag(258, 3, {8, 8, 8}).tag(259, compression).tag(262, 2);
      rgb.strips({encode(compression, pattern(36, 2))});
      save(rgb.build());
      TiffBuilder g16(big);
      g16.tag(256, 4).tag(257, 3).tag(258, 16).tag(259, compression).tag(262, 1);
      g16.strips({encode(compression, pattern(24, 3))}).tag(317, 2);
      save(g16.build());
    }
  }
  // CMYK for the CMYK reader: 8 and 16 bits, contiguous with an alpha
  // sample or planar, strips or tiles, every compression, with the predictor.
  for (bool big : {false, true}) {
    for (std::uint32_t compression : {1u, 5u, 8u, 32773u}) {
      for (std::uint32_t bits : {8u, 16u}) {
        TiffBuilder c(big);
        std::vector<std::uint32_t> offsets, counts;
        for (unsigned s = 0; s < 2; ++s) {
          const Bytes strip = encode(compression, pattern(6 * 2 * 5 * bits / 8, s));
          offsets.push_back(c.block(strip));
          counts.push_back(static_cast<std::uint32_t>(strip.size()));
        }
        c.tag(256, 6).tag(257, 4).tag(258, 3, std::vector<std::uint32_t>(5, bits)).tag(259, compression);
        c.tag(262, 5).tag(273, 4, offsets).tag(277, 5).tag(278, 2).tag(279, 4, counts).tag(317, 2);
        c.tag(338, 3, {2});
        save(c.build());

        TiffBuilder p(big);
        p.tag(256, 9).tag(257, 8).tag(258, 3, std::vector<std::uint32_t>(4, bits)).tag(259, compression);
        p.tag(262, 5).tag(277, 4).tag(284, 2).tag(322, 8).tag(323, 8);
        std::vector<Bytes> tiles;
        for (int i = 0; i < 8; ++i) tiles.push_back(encode(compression, pattern(64 * bits / 8, i)));
        p.tiles(tiles);
        save(p.build());
      }
    }
  }
  std::printf("%d seeds\n", n);
  return 0;
}
