// Writes the seed corpus of the Photoshop reader's fuzzer into the folder
// given: CMYK PSD and PSB files of every compression and both depths, with
// extra channels, resources (resolution, channel names and kinds, version
// info) and a layer section, at sizes that are multiples of nothing; and a
// few that the reader refuses or fails. Files longer than the fuzzer's
// inputs (the second argument) are left out.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/psd_builder.h"

namespace {

using testsupport::Bytes;
using testsupport::PsdContents;

int written = 0;

void write(const std::string& folder, const std::string& name, const Bytes& file,
           std::size_t maxLen) {
  if (file.size() > maxLen) return;
  const std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  ++written;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_psd_seeds FOLDER MAX_LEN\n");
    return 2;
  }
  const std::string folder = argv[1];
  const auto maxLen = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  Bytes names;
  for (const std::string n : {"PANTONE 485 C", "Alpha 1"}) {
    testsupport::putBig(names, n.size(), 4);
    for (char c : n) testsupport::putBig(names, static_cast<unsigned char>(c), 2);
  }
  const Bytes resources =
      cat(cat(testsupport::psdResource(
                  1005, {0x01, 0x2C, 0, 0, 0, 1, 0, 1, 0x01, 0x2C, 0, 0, 0, 1, 0, 1}),
              testsupport::psdResource(1045, names)),
          cat(testsupport::psdResource(1077, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 2}),
              testsupport::psdVersionInfo(true)));
  for (std::uint16_t compression : {0, 1, 2, 3}) {
    for (bool psb : {false, true}) {
      for (std::uint16_t depth : {8, 16}) {
        for (std::uint16_t channels : {4, 6}) {
          PsdContents s;
          s.width = 13 + compression;
          s.height = 7 + channels;
          s.depth = depth;
          s.psb = psb;
          s.compression = compression;
          s.channels = channels;
          if (channels == 6) s.resources = resources;
          if (compression == 1 && depth == 8) s.layers = {0, 0, 0, 2, 0xFF, 0xFF, 0, 0, 0, 0};
          write(folder,
                "psd-c" + std::to_string(compression) + (psb ? "-psb" : "-psd") + "-d" +
                    std::to_string(depth) + "-ch" + std::to_string(channels),
                testsupport::psdFile(s), maxLen);
        }
      }
    }
  }
  PsdContents wide;
  wide.width = 300;
  wide.height = 2;
  wide.compression = 3;
  wide.depth = 16;
  write(folder, "psd-wide-zip-predicted", testsupport::psdFile(wide), maxLen);
  PsdContents blank;
  blank.resources = testsupport::psdVersionInfo(false);
  write(folder, "psd-blank-composite", testsupport::psdFile(blank), maxLen);
  PsdContents rgb;
  rgb.mode = 3;
  rgb.channels = 3;
  write(folder, "psd-rgb", testsupport::psdFile(rgb), maxLen);
  std::printf("%d PSD seeds\n", written);
  return 0;
}
