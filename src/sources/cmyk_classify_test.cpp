/*
 * Exercises classifyCmyk, inksPremultiplied and horizontalDifferencing on directories built in
 * memory, so no TIFF bytes are parsed. Fields starts from an image the reader takes, and each case
 * then sets or drops the tags it is about. The first test walks a table of such directories and
 * compares both the refusal and its detail, then tries the limit on extra samples from both sides.
 * The second checks the two facts that decide how samples become plate values.
 */
#include "sources/cmyk_classify.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tiffformat/tiff_format.h"

namespace sources {
namespace {

namespace tag = tiff::tag;
using tiffin::Directory;
using tiffin::Field;

// A directory as the directory reader leaves it, built in memory: SHORT
// fields, little-endian, set tag by tag.
class Fields {
 public:
  // A CMYK image the reader takes: Separated, four 8-bit inks.
  static Fields cmyk() {
    // Compression, Predictor, InkSet, SampleFormat and ExtraSamples are left out, so this base is
    // accepted through the defaults for those tags. A case that sets one of them tests that tag
    // against an otherwise acceptable image.
    Fields f;
    f.set(tag::kPhotometricInterpretation, {5});
    f.set(tag::kBitsPerSample, {8, 8, 8, 8});
    f.set(tag::kSamplesPerPixel, {4});
    return f;
  }
  // Lets a case write its values in braces. Like the overload below it returns the object itself,
  // so calls can be chained.
  Fields& set(std::uint16_t t, std::initializer_list<std::uint32_t> values) {
    return set(t, std::vector<std::uint32_t>(values));
  }
  // Stores the values as one SHORT field, replacing the tag's field if it has one. A tag therefore
  // appears once however often it is set, and the last call wins: a case can override what cmyk()
  // put there.
  Fields& set(std::uint16_t t, const std::vector<std::uint32_t>& values) {
    Field field;
    field.present = true;
    field.type = tiff::type::kShort;
    field.count = static_cast<std::uint32_t>(values.size());
    // Low byte first, two bytes a value: 32773 (0x8005) becomes 0x05, 0x80. Values must fit in 16
    // bits, since higher bits are dropped by the casts.
    for (std::uint32_t v : values) {
      field.bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
      field.bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // An entry of tags and the entry of fields at the same index belong together, so a replacement
    // goes into the slot already there.
    for (std::size_t i = 0; i < d_.tags.size(); ++i) {
      if (d_.tags[i] == t) {
        d_.fields[i] = field;
        return *this;
      }
    }
    d_.tags.push_back(t);
    d_.fields.push_back(field);
    return *this;
  }
  // Empties the tag's field but keeps its slot, so the two vectors stay the same length and a
  // later set() refills the same place. Dropping a tag that was not set changes nothing.
  Fields& drop(std::uint16_t t) {
    for (std::size_t i = 0; i < d_.tags.size(); ++i) {
      if (d_.tags[i] == t) d_.fields[i] = Field();
    }
    return *this;
  }
  // The reference points into this object, so the Fields must live as long as the directory is
  // used.
  const Directory& directory() const { return d_; }

 private:
  Directory d_;
};

// The checks come in a fixed order, so a file with several faults is
// refused for the first: the colour model before the inks, the inks before
// the sample format, the format before the depth, the depth before the
// compression, the compression before the predictor. Absent tags count as
// TIFF says.
TEST(CmykClassifyTest, RefusesForTheFirstFaultInItsOrder) {
  struct Case {
    const char* what;
    // Held by value: a chain such as cmyk().set(...) returns a reference to a temporary, which is
    // gone once the table is built.
    Fields fields;
    NotCmyk want;
    // The value that caused the refusal, such as 5 for five inks or 7 for the compression, and 0
    // where the case expects no single value to be named.
    std::uint32_t detail;
  };
  // Several rows carry two faults to pin the order. In "float before signed" the samples are {2,
  // 1, 1, 3}: the signed one comes first, yet the float in the last sample decides, so one
  // sample's format is not judged before the others are seen.
  const Case cases[] = {
      {"CMYK", Fields::cmyk(), NotCmyk::kNone, 0},
      {"no Photometric: WhiteIsZero gray", Fields::cmyk().drop(tag::kPhotometricInterpretation),
       NotCmyk::kGray, 0},
      {"RGB with float samples and 4 bits",
       Fields::cmyk()
           .set(tag::kPhotometricInterpretation, {2})
           .set(tag::kSampleFormat, {3})
           .set(tag::kBitsPerSample, {4}),
       NotCmyk::kRgb, 0},
      {"ITULab", Fields::cmyk().set(tag::kPhotometricInterpretation, {10}), NotCmyk::kLab, 0},
      {"another InkSet before a bad depth",
       Fields::cmyk().set(tag::kInkSet, {2}).set(tag::kBitsPerSample, {4, 4, 4, 4}),
       NotCmyk::kInkSet, 2},
      {"float before signed, in any sample", Fields::cmyk().set(tag::kSampleFormat, {2, 1, 1, 3}),
       NotCmyk::kFloatSamples, 3},
      {"signed before a bad depth",
       Fields::cmyk().set(tag::kSampleFormat, {2, 2, 2, 2}).set(tag::kBitsPerSample, {4}),
       NotCmyk::kOtherSampleFormat, 2},
      {"no BitsPerSample: one bit", Fields::cmyk().drop(tag::kBitsPerSample), NotCmyk::kBitDepth,
       1},
      {"mixed depths", Fields::cmyk().set(tag::kBitsPerSample, {8, 8, 8, 16}),
       NotCmyk::kMixedBitDepth, 0},
      {"16 bits", Fields::cmyk().set(tag::kBitsPerSample, {16, 16, 16, 16}), NotCmyk::kNone, 0},
      {"no SamplesPerPixel: as many as BitsPerSample",
       Fields::cmyk().drop(tag::kSamplesPerPixel).set(tag::kBitsPerSample, {8, 8, 8}),
       NotCmyk::kInkCount, 3},
      {"five inks", Fields::cmyk().set(tag::kSamplesPerPixel, {5}), NotCmyk::kInkCount, 5},
      {"an alpha after the inks",
       Fields::cmyk().set(tag::kSamplesPerPixel, {5}).set(tag::kExtraSamples, {1}), NotCmyk::kNone,
       0},
      {"extra samples declared past the samples",
       Fields::cmyk().set(tag::kExtraSamples, {0, 0, 0, 0, 0}), NotCmyk::kInkCount, 0},
      {"CCITT Group 4 with a bad predictor",
       Fields::cmyk().set(tag::kCompression, {4}).set(tag::kPredictor, {3}), NotCmyk::kCompression,
       4},
      {"JPEG at 16 bits",
       Fields::cmyk().set(tag::kCompression, {7}).set(tag::kBitsPerSample, {16, 16, 16, 16}),
       NotCmyk::kCompression, 7},
      {"floating-point predictor on LZW",
       Fields::cmyk().set(tag::kCompression, {5}).set(tag::kPredictor, {3}), NotCmyk::kPredictor,
       3},
      // libtiff ignores the Predictor where the compression takes none.
      {"any predictor on PackBits",
       Fields::cmyk().set(tag::kCompression, {32773}).set(tag::kPredictor, {3}), NotCmyk::kNone, 0},
      {"any predictor uncompressed", Fields::cmyk().set(tag::kPredictor, {9}), NotCmyk::kNone, 0},
  };
  // EXPECT rather than ASSERT, so a failing row is reported by its label and the remaining rows
  // still run.
  for (const Case& c : cases) {
    const CmykRefusal r = classifyCmyk(c.fields.directory());
    EXPECT_EQ(c.want, r.what) << c.what;
    EXPECT_EQ(c.detail, r.detail) << c.what;
  }

  // As many extra samples as are taken, and one more.
  const std::vector<std::uint32_t> taken(kMaxExtraSamples, 0);
  // With the limit at 60, the accepted image has 64 samples and the refused one 65. Samples and
  // extra samples grow together, so four inks remain in both and the ink count is not what refuses
  // the second.
  const std::vector<std::uint32_t> oneMore(kMaxExtraSamples + 1, 0);
  const CmykRefusal most = classifyCmyk(Fields::cmyk()
                                            .set(tag::kSamplesPerPixel, {4 + kMaxExtraSamples})
                                            .set(tag::kExtraSamples, taken)
                                            .directory());
  EXPECT_EQ(NotCmyk::kNone, most.what);
  const CmykRefusal tooMany = classifyCmyk(Fields::cmyk()
                                               .set(tag::kSamplesPerPixel, {5 + kMaxExtraSamples})
                                               .set(tag::kExtraSamples, oneMore)
                                               .directory());
  EXPECT_EQ(NotCmyk::kTooManyExtraSamples, tooMany.what);
  // The detail is the number of extra samples declared, here 61, not the 65 samples of the pixel.
  EXPECT_EQ(kMaxExtraSamples + 1, tooMany.detail);
}

// How samples become plate values: the last associated or unassociated
// alpha decides premultiplication, and differences are added back only
// where the compression counts the Predictor.
TEST(CmykClassifyTest, PremultipliedInksAndHorizontalDifferencing) {
  struct Extra {
    std::initializer_list<std::uint32_t> values;
    bool premultiplied;
  };
  // {1, 2} and {2, 1} show that the last value wins, and {0, 1, 0} that a 0 after a 1 does not
  // cancel it.
  for (const Extra& e : {Extra{{}, false}, Extra{{0}, false}, Extra{{1}, true}, Extra{{2}, false},
                         Extra{{1, 2}, false}, Extra{{2, 1}, true}, Extra{{0, 1, 0}, true}}) {
    Fields f = Fields::cmyk();
    // An empty list leaves the tag out altogether, rather than storing a field with no values.
    if (e.values.size() > 0) f.set(tag::kExtraSamples, e.values);
    EXPECT_EQ(e.premultiplied, inksPremultiplied(f.directory())) << e.values.size();
  }
  struct Predictor {
    std::uint32_t compression;
    std::uint32_t predictor;
    bool differencing;
  };
  // The first four rows and the last three all have Predictor 2, so the compression alone makes
  // the difference between them; 5 with Predictor 1 shows that a compression that counts the tag
  // is not enough.
  for (const Predictor& p :
       {Predictor{5, 2, true}, Predictor{8, 2, true}, Predictor{50000, 2, true},
        Predictor{34925, 2, true}, Predictor{5, 1, false}, Predictor{1, 2, false},
        Predictor{32773, 2, false}, Predictor{7, 2, false}}) {
    // No Compression tag is set: the compression reaches the function as its argument.
    const Fields f = Fields::cmyk().set(tag::kPredictor, {p.predictor});
    EXPECT_EQ(p.differencing, horizontalDifferencing(f.directory(), p.compression))
        << p.compression << "/" << p.predictor;
  }
}

}  // namespace
}  // namespace sources
