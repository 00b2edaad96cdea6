// The merged composite of a CMYK Photoshop file, PSD or PSB, 8 or 16 bits
// per channel, read a band of rows at a time as plate values (255 = no
// ink). Photoshop stores CMYK inverted, 255 (or 65535) for no ink, which is
// the plates' own convention. The channels are planar: raw and RLE data are
// read where each band's rows lie, one read per ink a band; ZIP data is one
// zlib stream over every channel in turn, which each ink follows with an
// inflater of its own from the stream's start, so that no channel is held
// whole. Channels after the four inks (spot colours, saved selections) are
// not read.
#pragma once

#include <cstdint>
#include <memory>

#include "bands/cmyk_bands.h"
#include "base/byte_io.h"
#include "base/error.h"
#include "sources/psd_format.h"
#include "sources/refusal.h"

namespace sources {

// The plate value of a 16-bit Photoshop value v (65535 = no ink): the
// 8-bit channel value ImageMagick writes for it, floor(v / 257), which is
// what its 16-bit ink, 65535 - v, gives (plateValue16 in cmyk_rows.h). Checked
// against ImageMagick 6 for all 65536 values.
inline std::uint8_t psdPlateValue16(std::uint16_t v) { return static_cast<std::uint8_t>(v / 257u); }

// Reads the layout of the Photoshop file in `source` (see readPsdLayout,
// with its refusals and errors), calls `beforePixels` with the size, then
// hands back the composite as a band source. `source` must outlive *bands
// and take reads from several threads at once. The inks of a band are
// decoded side by side on up to `threads` threads (0: every core). A band
// holds about `bandBytes` of decoded samples (0: 8 MiB). Decoding errors:
// "psd: invalid format: ..." (an RLE row that decodes short, a ZIP stream
// that ends before the inks do), the PackBits decoder's ("unexpected EOF")
// and the inflater's ("zlib: ...", "flate: ...", "unexpected EOF"), "out of
// memory", a read error of the source; of several, the first ink's in the
// order C, M, Y, K.
Error openPsdBands(ByteSource& source, const bands::BeforePixels& beforePixels,
                   std::unique_ptr<bands::CmykBandSource>* bands, CmykRefusal* refusal,
                   unsigned threads = 0, std::uint64_t bandBytes = 0);

}  // namespace sources
