// What a CMYK TIFF file is, told from its first directory alone: the CMYK
// image this reader takes, or why it is refused (the colour model first,
// then the inks, the sample format and size, the compression and the
// predictor); and the two facts of the directory that decide how its
// samples become plate values.
#pragma once

#include <cstdint>

#include "sources/refusal.h"
#include "tiffin/directory.h"

namespace sources {

// The most extra samples a file may declare after its four inks. CMYK files
// carry an alpha and a few spot channels at most (Photoshop keeps up to 56
// channels in all); a header that claims thousands only makes a decoder
// handle rows of megabytes for nothing the plates use.
inline constexpr std::uint32_t kMaxExtraSamples = 60;

// The refusal of `directory`'s image, or kNone when the CMYK reader takes
// it. Tags absent count as TIFF says: no PhotometricInterpretation is
// WhiteIsZero gray, no BitsPerSample one bit, no Compression none.
CmykRefusal classifyCmyk(const tiffin::Directory& directory);

// Whether the samples carry horizontal differences to add back: Predictor 2
// on data whose compression counts it.
bool horizontalDifferencing(const tiffin::Directory& directory, std::uint32_t compression);

// Whether the inks are premultiplied by an alpha. ImageMagick decides it as
// it reads ExtraSamples value by value: each 1 (associated alpha) says yes,
// each 2 (unassociated) says no, so the last of those values wins; the
// alpha it divides by is the first extra sample, whichever value that one
// has. Unspecified extra samples (0) alone leave the inks as they are.
bool inksPremultiplied(const tiffin::Directory& directory);

}  // namespace sources
