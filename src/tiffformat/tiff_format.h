// The TIFF vocabulary of platesep: tag numbers, field types and their sizes,
// the codes of the fields it reads or writes, and the limits that follow
// from the formats. One home for the reader, the plate writer and their
// tests, so that a number means the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tiff {

// ---- File structure --------------------------------------------------------

// The header: byte order ("II" little-endian, "MM" big-endian), the number
// 42 in that order, and the offset of the first image file directory.
inline constexpr std::uint8_t kLittleEndianMark = 'I';
inline constexpr std::uint8_t kBigEndianMark = 'M';
inline constexpr std::uint16_t kVersion = 42;
inline constexpr std::uint32_t kHeaderSize = 8;
// A directory: a 16-bit entry count, the entries, and the 32-bit offset of
// the next directory.
inline constexpr std::uint32_t kEntryCountSize = 2;
inline constexpr std::uint32_t kEntrySize = 12;
inline constexpr std::uint32_t kNextDirectorySize = 4;
// An entry: tag (16 bits), field type (16), count of values (32), then the
// value field of 4 bytes, which holds the values themselves when they fit
// and their offset otherwise.
inline constexpr std::uint32_t kEntryTypeAt = 2;
inline constexpr std::uint32_t kEntryCountAt = 4;
inline constexpr std::uint32_t kEntryValueAt = 8;
inline constexpr std::uint32_t kValueFieldSize = 4;

// BigTIFF, the same structure with 64-bit offsets and counts: the header is
// the byte order, 43, the offset size (8), 0, and the 64-bit offset of the
// first directory; a directory has a 64-bit entry count and a 64-bit next
// offset; an entry has a 64-bit count and a value field of 8 bytes.
namespace big {
inline constexpr std::uint16_t kVersion = 43;
inline constexpr std::uint16_t kOffsetSize = 8;
inline constexpr std::uint32_t kHeaderSize = 16;
inline constexpr std::uint32_t kEntryCountSize = 8;
inline constexpr std::uint32_t kEntrySize = 20;
inline constexpr std::uint32_t kNextDirectorySize = 8;
inline constexpr std::uint32_t kEntryTypeAt = 2;
inline constexpr std::uint32_t kEntryCountAt = 4;
inline constexpr std::uint32_t kEntryValueAt = 12;
inline constexpr std::uint32_t kValueFieldSize = 8;
}  // namespace big

// ---- Tags ------------------------------------------------------------------

namespace tag {
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometricInterpretation = 262;
inline constexpr std::uint16_t kFillOrder = 266;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kXResolution = 282;
inline constexpr std::uint16_t kYResolution = 283;
inline constexpr std::uint16_t kPlanarConfiguration = 284;
inline constexpr std::uint16_t kT4Options = 292;
inline constexpr std::uint16_t kT6Options = 293;
inline constexpr std::uint16_t kResolutionUnit = 296;
inline constexpr std::uint16_t kSoftware = 305;
inline constexpr std::uint16_t kPredictor = 317;
inline constexpr std::uint16_t kColorMap = 320;
inline constexpr std::uint16_t kTileWidth = 322;
inline constexpr std::uint16_t kTileLength = 323;
inline constexpr std::uint16_t kTileOffsets = 324;
inline constexpr std::uint16_t kTileByteCounts = 325;
inline constexpr std::uint16_t kInkSet = 332;
inline constexpr std::uint16_t kExtraSamples = 338;
inline constexpr std::uint16_t kSampleFormat = 339;
// The tables that JPEG-compressed blocks share (Compression 7), as a JPEG
// datastream of tables alone; UNDEFINED bytes.
inline constexpr std::uint16_t kJpegTables = 347;
}  // namespace tag

// ---- Field types -------------------------------------------------------------

namespace type {
inline constexpr std::uint16_t kByte = 1;
inline constexpr std::uint16_t kAscii = 2;
inline constexpr std::uint16_t kShort = 3;
inline constexpr std::uint16_t kLong = 4;
inline constexpr std::uint16_t kRational = 5;  // two LONGs: numerator, denominator
inline constexpr std::uint16_t kSByte = 6;
inline constexpr std::uint16_t kUndefined = 7;
inline constexpr std::uint16_t kSShort = 8;
inline constexpr std::uint16_t kSLong = 9;
inline constexpr std::uint16_t kSRational = 10;
inline constexpr std::uint16_t kFloat = 11;
inline constexpr std::uint16_t kDouble = 12;
// BigTIFF's 64-bit integers.
inline constexpr std::uint16_t kLong8 = 16;
inline constexpr std::uint16_t kSLong8 = 17;
inline constexpr std::uint16_t kIfd8 = 18;  // a LONG8 that is a directory's offset
}  // namespace type

// The bytes one value of `fieldType` takes; 0 for a type neither TIFF 6.0
// nor BigTIFF defines. A RATIONAL counts as one value of 8 bytes.
constexpr std::uint32_t fieldTypeSize(std::uint16_t fieldType) {
  switch (fieldType) {
    case type::kByte:
    case type::kAscii:
    case type::kSByte:
    case type::kUndefined:
      return 1;
    case type::kShort:
    case type::kSShort:
      return 2;
    case type::kLong:
    case type::kSLong:
    case type::kFloat:
      return 4;
    case type::kRational:
    case type::kSRational:
    case type::kDouble:
    case type::kLong8:
    case type::kSLong8:
    case type::kIfd8:
      return 8;
    default:
      return 0;
  }
}

// ---- Field values --------------------------------------------------------------

namespace compression {
// Not a TIFF code: what an absent Compression counts as. Read as no
// compression, as is a file that states it.
inline constexpr std::uint32_t kNoneZero = 0;
inline constexpr std::uint32_t kNone = 1;
inline constexpr std::uint32_t kCcittRle = 2;
inline constexpr std::uint32_t kCcittGroup3 = 3;
inline constexpr std::uint32_t kCcittGroup4 = 4;
inline constexpr std::uint32_t kLzw = 5;
inline constexpr std::uint32_t kOldJpeg = 6;
inline constexpr std::uint32_t kJpeg = 7;
inline constexpr std::uint32_t kDeflate = 8;
inline constexpr std::uint32_t kPackBits = 32773;
inline constexpr std::uint32_t kDeflateOld = 32946;
inline constexpr std::uint32_t kLzma = 34925;
inline constexpr std::uint32_t kZstd = 50000;
inline constexpr std::uint32_t kWebp = 50001;
}  // namespace compression

namespace photometric {
inline constexpr std::uint32_t kWhiteIsZero = 0;
inline constexpr std::uint32_t kBlackIsZero = 1;
inline constexpr std::uint32_t kRgb = 2;
inline constexpr std::uint32_t kPalette = 3;
inline constexpr std::uint32_t kTransparencyMask = 4;
inline constexpr std::uint32_t kSeparated = 5;
inline constexpr std::uint32_t kYCbCr = 6;
inline constexpr std::uint32_t kCieLab = 8;
}  // namespace photometric

namespace predictor {
inline constexpr std::uint32_t kNone = 1;
inline constexpr std::uint32_t kHorizontal = 2;
}  // namespace predictor

namespace fill_order {
inline constexpr std::uint32_t kMsbFirst = 1;
inline constexpr std::uint32_t kLsbFirst = 2;
}  // namespace fill_order

namespace planar {
inline constexpr std::uint32_t kContiguous = 1;
inline constexpr std::uint32_t kSeparate = 2;
}  // namespace planar

namespace ink_set {
inline constexpr std::uint32_t kCmyk = 1;
inline constexpr std::uint32_t kNotCmyk = 2;
}  // namespace ink_set

namespace extra_samples {
inline constexpr std::uint32_t kUnspecified = 0;
inline constexpr std::uint32_t kAssociatedAlpha = 1;
inline constexpr std::uint32_t kUnassociatedAlpha = 2;
}  // namespace extra_samples

namespace sample_format {
inline constexpr std::uint32_t kUnsigned = 1;
inline constexpr std::uint32_t kSigned = 2;
inline constexpr std::uint32_t kFloat = 3;
}  // namespace sample_format

namespace resolution_unit {
inline constexpr std::uint32_t kInch = 2;
}  // namespace resolution_unit

// ---- Limits ------------------------------------------------------------------

// The largest width or height a plate file states: ImageWidth, ImageLength
// and RowsPerStrip are written as 16-bit SHORTs.
inline constexpr std::int64_t kMaxPlateSide = 65535;

// The widest row the CCITT decoder takes, in pixels.
inline constexpr std::uint64_t kMaxCcittWidth = 1048576;

// The most bytes the values of one directory entry may take: count times
// the type's size, as a signed 32-bit size.
inline constexpr std::uint64_t kMaxFieldBytes = 2147483647;

}  // namespace tiff
