// The CMYK images platesep-direct reads, whatever their format: a file is
// told by its first bytes (never by its name) and opened as a band source
// of plate values, a CMYK TIFF or BigTIFF through the TIFF reader, a CMYK
// (or YCCK) JPEG file through libjpeg-turbo, a CMYK Photoshop file (PSD or
// PSB) through its composite. What it is not is told as a
// refusal, before any pixel memory is taken.
#pragma once

#include <cstdint>
#include <memory>

#include "bands/cmyk_bands.h"
#include "base/byte_io.h"
#include "base/error.h"
#include "sources/refusal.h"

namespace sources {

struct CmykSourceOptions {
  // Decoding threads for a TIFF or Photoshop file (0: every core).
  unsigned threads = 0;
  // The most memory libjpeg may hold for a JPEG file (0: no limit): a
  // progressive file is held whole as it decodes, 8 bytes a pixel, and is
  // refused above this ("jpeg: image needs more memory than the limit of N
  // MiB").
  std::uint64_t maxJpegMemory = 0;
};

// Opens the image in `source` (which must outlive *bands and take reads
// from several threads at once) as bands of plate values. `beforePixels`
// sees the size before any pixel memory is taken or any pixel read. A file
// that is not a CMYK image read here fails with *refusal set (the error
// then only names the refusal in English): another format by its first
// bytes, or a TIFF, JPEG or Photoshop file of another colour model, depth
// or compression, or a Photoshop file without a merged composite. Other
// errors are the TIFF reader's (see openTiffCmykBands), the JPEG file's
// ("jpeg: ...", "unexpected EOF"), the Photoshop reader's (see
// openPsdBands), and a read error of the source unchanged.
Error openCmykSource(ByteSource& source, const bands::BeforePixels& beforePixels,
                     const CmykSourceOptions& options,
                     std::unique_ptr<bands::CmykBandSource>* bands, CmykRefusal* refusal);

}  // namespace sources
