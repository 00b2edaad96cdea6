// A decompressor checked against the TIFF files that outside producers
// write with its compression. Header-only; tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/stream.h"
#include "testing/coded_streams.h"
#include "testing/producers.h"
#include "testing/test_support.h"
#include "testing/tiff_blocks.h"
#include "testing/tiff_builder.h"

namespace testsupport {

// Has each of `productions` write an 83 x 45 scan-like CMYK image as a TIFF
// file with compression `code`, and checks that `d` decodes its blocks,
// strips or tiles, with or without differencing, to that image.
inline void expectProducersFilesDecode(const std::vector<Production>& productions,
                                       std::uint32_t code, codecs::Decompressor& d) {
  const std::filesystem::path dir = scratchDirForTest();
  const std::uint32_t width = 83, height = 45;
  const Bytes pixels = scanLikeCmyk(width, height);
  const std::filesystem::path in = dir / "in.tif";
  writeFile(in, uncompressedCmykTiff(width, height, pixels));
  const std::filesystem::path out = dir / "out.tif";
  forEachProduction(productions, in, out, [&](const Production& p) {
    const TiffBlocks t = readTiffBlocks(readFile(out));
    ASSERT_EQ(code, t.first(259)) << p.label();
    std::string error;
    const Bytes image = assemblePixels(t, [&](const Bytes& coded) {
      Decoded got = decodeBlock(d, coded, 100);
      if (error.empty()) error = got.error;
      return got.bytes;
    });
    EXPECT_EQ("", error) << p.label();
    EXPECT_TRUE(image == pixels) << p.label();
  });
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace testsupport
