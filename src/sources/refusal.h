// Why platesep-direct does not read a file: what the file is, as a code the
// readers give, and the sentence a pre-press operator reads. Every reader of
// this module refuses in these codes, and a new reader adds its own here,
// with its sentence, so that what a refusal says has one home.
#pragma once

#include <cstdint>
#include <string>

namespace sources {

// What a file is, when it is not a CMYK image read here.
enum class NotCmyk {
  kNone,     // accepted
  kNotTiff,  // none of the formats read, nor any of those below
  kPngFile,  // files of other formats, told by their first bytes
  kPdfFile,
  kPsdFile,
  kGifFile,
  kBmpFile,
  kWebpFile,
  kGray,            // WhiteIsZero or BlackIsZero (also when not stated); a gray JPEG
  kOtherJpegColor,  // a JPEG file of two components, or four in an unknown transform
  kRgb,             // also an RGB (or YCbCr) JPEG file
  kPalette,
  kTransparencyMask,
  kYCbCr,
  kLab,                  // CIELab, ICCLab, ITULab
  kOtherColorModel,      // detail: the PhotometricInterpretation value
  kInkSet,               // Separated, but its inks are not CMYK; detail: InkSet
  kInkCount,             // Separated with other than four ink samples; detail: the ink count
  kFloatSamples,         // SampleFormat 3
  kOtherSampleFormat,    // signed or undefined samples; detail: SampleFormat
  kBitDepth,             // detail: bits per sample
  kMixedBitDepth,        // samples of different sizes
  kTooManyExtraSamples,  // more than kMaxExtraSamples; detail: the extra samples declared
  kCompression,          // a compression not read here; detail: the Compression value
  kPredictor,            // a Predictor other than 1 and 2 on LZW or Deflate data; detail: its value
  kPsdColorMode,         // a Photoshop file of another colour mode; detail: the mode code
  kPsdBitDepth,          // a CMYK Photoshop file of other than 8 or 16 bits; detail: the depth
  kPsdCompression,       // a Photoshop composite in an unknown compression; detail: its code
  kPsdBlankComposite,    // a Photoshop file saved without a real merged composite
};

struct CmykRefusal {
  NotCmyk what = NotCmyk::kNone;
  std::uint32_t detail = 0;
};

// What the file is, in the words of a pre-press operator ("это файл PNG, а
// не TIFF или JPEG"), for a refusal other than kNone.
std::string describeRefusal(const CmykRefusal& refusal);

// What the operator can do about a refusal other than kNone: the sentences
// that follow the description in the refusal line.
std::string refusalAdvice(const CmykRefusal& refusal);

}  // namespace sources
