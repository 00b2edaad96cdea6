// PackBits (compression 32773) encoding, the counterpart of decodePackBits.
// TIFF packs each row on its own: no run crosses the end of a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace codecs {

// The most bytes encodePackBits writes for `rows` rows of `rowBytes` bytes.
std::size_t packBitsEncodeBound(std::size_t rowBytes, std::size_t rows);

// Encodes `in`, rows of `rowBytes` bytes (in.size() a multiple of it), into
// `out`, which must hold packBitsEncodeBound bytes; returns the bytes of
// the coding (the bytes of `out` past those may be overwritten too). Runs
// of three or more equal bytes are replicated, as are runs of two that no
// literal run surrounds; everything else is taken literally.
std::size_t encodePackBits(std::span<const std::uint8_t> in, std::size_t rowBytes,
                           std::uint8_t* out);

}  // namespace codecs
