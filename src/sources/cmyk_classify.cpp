#include "sources/cmyk_classify.h"

#include "codecs/compressions.h"
#include "tiffformat/tiff_format.h"

namespace sources {
namespace {

using tiffin::Directory;
using tiffin::Field;
namespace tag = tiff::tag;
namespace compression = tiff::compression;
namespace photometric = tiff::photometric;

// Whether the Predictor tag counts for data of this compression (see
// codecs::Compression).
bool predictorCounts(std::uint32_t code) {
  const codecs::Compression* c = codecs::findCompression(code);
  return c != nullptr && c->predictorCounts;
}

// The Predictor where it counts: 1 (none) or 2 (horizontal differencing)
// are read; any other value, 3 (floating point) among them, is refused, as
// libtiff refuses it, rather than read as if it were not there.
CmykRefusal checkPredictor(const Directory& directory, std::uint32_t code) {
  const Field& predictor = directory.field(tag::kPredictor);
  if (!predictorCounts(code) || !predictor.present) return CmykRefusal{};
  const std::uint32_t value = predictor.first();
  if (value == tiff::predictor::kNone || value == tiff::predictor::kHorizontal)
    return CmykRefusal{};
  return CmykRefusal{NotCmyk::kPredictor, value};
}

}  // namespace

// What the file is, told from its directory alone: the colour model first,
// then the inks, the sample format and size, the compression and the
// predictor.
CmykRefusal classifyCmyk(const Directory& directory) {
  const auto field = [&](std::uint16_t t) -> const Field& { return directory.field(t); };
  const auto refuse = [](NotCmyk what, std::uint32_t detail = 0) {
    return CmykRefusal{what, detail};
  };
  // Without PhotometricInterpretation a file is read as WhiteIsZero gray.
  const std::uint32_t model =
      field(tag::kPhotometricInterpretation).first(photometric::kWhiteIsZero);
  switch (model) {
    case photometric::kWhiteIsZero:
    case photometric::kBlackIsZero:
      return refuse(NotCmyk::kGray);
    case photometric::kRgb:
      return refuse(NotCmyk::kRgb);
    case photometric::kPalette:
      return refuse(NotCmyk::kPalette);
    case photometric::kTransparencyMask:
      return refuse(NotCmyk::kTransparencyMask);
    case photometric::kSeparated:
      break;
    case photometric::kYCbCr:
      return refuse(NotCmyk::kYCbCr);
    case photometric::kCieLab:
    case 9:   // ICCLab
    case 10:  // ITULab
      return refuse(NotCmyk::kLab);
    default:
      return refuse(NotCmyk::kOtherColorModel, model);
  }
  const Field& inkSet = field(tag::kInkSet);
  if (inkSet.present && inkSet.first() != tiff::ink_set::kCmyk) {
    return refuse(NotCmyk::kInkSet, inkSet.first());
  }

  const Field& format = field(tag::kSampleFormat);
  for (std::uint32_t i = 0; i < format.size(); ++i) {
    if (format.at(i) == tiff::sample_format::kFloat)
      return refuse(NotCmyk::kFloatSamples, format.at(i));
  }
  for (std::uint32_t i = 0; i < format.size(); ++i) {
    if (format.at(i) != tiff::sample_format::kUnsigned) {
      return refuse(NotCmyk::kOtherSampleFormat, format.at(i));
    }
  }

  // Without BitsPerSample a sample is one bit.
  const Field& bps = field(tag::kBitsPerSample);
  const std::uint32_t bits = bps.first(1);
  for (std::uint32_t i = 1; i < bps.size(); ++i) {
    if (bps.at(i) != bits) return refuse(NotCmyk::kMixedBitDepth);
  }
  if (bits != 8 && bits != 16) return refuse(NotCmyk::kBitDepth, bits);

  const std::uint32_t samples = field(tag::kSamplesPerPixel).first(bps.present ? bps.count : 1);
  const std::uint32_t extra = field(tag::kExtraSamples).size();
  const std::uint32_t inks = samples > extra ? samples - extra : 0;
  if (inks != 4) return refuse(NotCmyk::kInkCount, inks);
  if (extra > kMaxExtraSamples) return refuse(NotCmyk::kTooManyExtraSamples, extra);

  const std::uint32_t code = field(tag::kCompression).first(compression::kNone);
  if (!codecs::readsCompression(code, codecs::kCmykReader, bits))
    return refuse(NotCmyk::kCompression, code);
  return checkPredictor(directory, code);
}

bool horizontalDifferencing(const Directory& directory, std::uint32_t code) {
  return predictorCounts(code) &&
         directory.field(tag::kPredictor).first() == tiff::predictor::kHorizontal;
}

bool inksPremultiplied(const Directory& directory) {
  const Field& extra = directory.field(tag::kExtraSamples);
  bool premultiplied = false;
  for (std::uint32_t i = 0; i < extra.size(); ++i) {
    if (extra.at(i) == tiff::extra_samples::kAssociatedAlpha) premultiplied = true;
    if (extra.at(i) == tiff::extra_samples::kUnassociatedAlpha) premultiplied = false;
  }
  return premultiplied;
}

}  // namespace sources
