// What a CMYK file says about its image beyond the pixels: its resolution
// and, for a TIFF file, the extra channels that are not alpha, with their
// names. Read on their own from the file's header and first directory, so
// that a fact that cannot be read is only missing: the pixels are the
// readers' business, and a faulty fact never fails a run.
#pragma once

#include <cstdint>
#include <span>

#include "bands/cmyk_bands.h"
#include "base/byte_io.h"

namespace sources {

// A TIFF or BigTIFF file: XResolution, YResolution and ResolutionUnit
// (absent unit: inch, as TIFF says); ExtraSamples of value 0 as the
// channels left out, named by InkNames past the four inks or else by
// Photoshop's channel names in its image resources (tag 34377).
bands::ImageFacts tiffFacts(ByteSource& source);

// A JPEG file: the JFIF density, else the EXIF resolution of its first
// image directory.
bands::ImageFacts jpegFacts(ByteSource& source);

// The channel names in Photoshop image resources: the Unicode alpha names
// (resource 1045), else the Pascal ones (1006); empty when neither is there
// or they cannot be read.
std::vector<std::string> photoshopChannelNames(std::span<const std::uint8_t> resources);

}  // namespace sources
