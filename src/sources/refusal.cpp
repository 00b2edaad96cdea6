/*
 * Turns the kind and detail number of a refusal into a Russian sentence, advice for the operator
 * and a short report code. One constant table holds a row for each kind; the three functions at
 * the end look the row up by kind and take their part of it. A sentence is fixed text, text with
 * the detail put in place of "{}", or the result of a small function where the wording itself
 * depends on the detail. The list of readable compressions is built from the codecs' table at each
 * call, so it follows that table. Nothing is kept between calls.
 */
#include "sources/refusal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/compressions.h"
#include "sources/cmyk_classify.h"

namespace sources {
namespace {

// The compressions the CMYK reader takes, as the table lists them: "LZW,
// Deflate, PackBits, ZSTD, LZMA и JPEG (8 бит на канал), а также несжатые
// данные".
std::string readableCompressions() {
  // Kept in table order, which is the order the operator reads.
  std::vector<std::string> names;
  // Held apart from the names because it closes the sentence, wherever its entry stands in the
  // table. Of several uncompressed entries the last one read would give the name.
  std::string uncompressed;
  for (const codecs::Compression& c : codecs::compressions()) {
    // `readers` is a set of bits, one of them for the CMYK reader; entries without it are left out
    // of the list.
    if ((c.readers & codecs::kCmykReader) == 0) continue;
    if (c.uncompressed) {
      uncompressed = c.name;
      continue;
    }
    std::string name = c.name;
    // Zero means there is no limit on depth to tell; 8 makes "JPEG" into "JPEG (8 бит на канал)".
    if (c.cmykBits != 0) name += " (" + std::to_string(c.cmykBits) + " бит на канал)";
    // Entries that read the same are listed once. The comparison comes after the depth is added,
    // so one name with two different limits would stay as two items.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The conditional binds before +=, so it picks the separator. With six names, items 1 to 4
    // follow a comma, item 5 follows " и ", and item 0 follows nothing.
    if (i > 0) list += i + 1 == names.size() ? " и " : ", ";
    list += names[i];
  }
  return list + ", а также " + uncompressed;
}

// The colour modes of Photoshop files, as Photoshop names them.
std::string psdModeName(std::uint32_t mode) {
  // Each phrase must fit between "это файл Photoshop " and ", а не CMYK", where psdColorMode puts
  // it. Mode 4, CMYK itself, has no phrase of its own; an unlisted code such as 5 is told by its
  // number.
  switch (mode) {
    case 0:
      return "в битовом режиме (Bitmap)";
    case 1:
      return "в градациях серого (Grayscale)";
    case 2:
      return "с индексированными цветами (Indexed Color)";
    case 3:
      return "в режиме RGB";
    case 7:
      return "в многоканальном режиме (Multichannel)";
    case 8:
      return "в режиме дуплекса (Duotone)";
    case 9:
      return "в режиме Lab";
    default:
      return "в цветовом режиме с кодом " + std::to_string(mode);
  }
}

// The sentences that several kinds of refusal share.

// A colour conversion: the image's own colours into the shop's CMYK, which
// calls for the shop's profile. Without one, a CMYK image made by formula
// (and platesep, which lets ImageMagick split what it is given, makes four
// equal plates of a gray image) prints wrong.
constexpr const char* kColourConversion =
    "Нужно цветоделение в CMYK с профилем типографии, которого не делают ни platesep-direct, ни "
    "platesep, например: convert ВХОД -profile ПРОФИЛЬ_ВХОДА.icc -profile CMYK_ТИПОГРАФИИ.icc "
    "-compress lzw ВЫХОД.tif, затем platesep-direct ВЫХОД.tif.";
constexpr const char* kSpotInks =
    "Сохраните его как CMYK в программе, в которой он сделан: как свести плашечные краски в CMYK, "
    "знает только она.";
constexpr const char* kIntegerSamples =
    "Переведите отсчёты в целые 16 бит: convert ВХОД.tif -define quantum:format=unsigned -depth 16 "
    "-compress lzw ВЫХОД.tif, затем platesep-direct ВЫХОД.tif.";
constexpr const char* kSixteenBits =
    "Переведите его в 16 бит на канал: convert ВХОД.tif -depth 16 -compress lzw ВЫХОД.tif, затем "
    "platesep-direct ВЫХОД.tif.";
// platesep cannot take these either: its channel files would keep the .psd
// extension and could not be read as TIFF.
constexpr const char* kPsdCmykOnly =
    "Из файлов Photoshop (PSD, PSB) platesep-direct читает только CMYK с 8 или 16 битами на "
    "канал; переведите изображение в CMYK или сохраните его как CMYK TIFF.";

// The lookup is not limited to what the CMYK reader takes, so a known but unread compression is
// still named: code 4 gives "со сжатием CCITT Group 4 (код 4)". A code that is not found, such as
// 12345, is called unknown, and its number is still given.
std::string compressionRefusal(std::uint32_t code) {
  const codecs::Compression* c = codecs::findCompression(code);
  // The explicit strings let + join text; two bare literals or char pointers cannot be added.
  return std::string("это CMYK TIFF ") +
         (c != nullptr ? std::string("со сжатием ") + c->name
                       : std::string("с неизвестным сжатием")) +
         " (код " + std::to_string(code) + "); из сжатий читаются " + readableCompressions();
}

// A function rather than a "{}" text because value 3 has wording of its own; 7 gives "с
// неизвестным предиктором (Predictor 7)".
std::string predictorRefusal(std::uint32_t predictor) {
  return predictor == 3 ? "это CMYK TIFF с предиктором для чисел с плавающей точкой (Predictor 3)"
                        : "это CMYK TIFF с неизвестным предиктором (Predictor " +
                              std::to_string(predictor) + ")";
}

// The limit is taken from the classifier's constant, so the sentence changes with it: with a limit
// of 60, a count of 61 reads "каналов: 61, допускается не больше 60".
std::string tooManyExtraSamples(std::uint32_t count) {
  return "это CMYK TIFF со слишком многими дополнительными каналами (каналов: " +
         std::to_string(count) + ", допускается не больше " + std::to_string(kMaxExtraSamples) +
         ")";
}

std::string psdColorMode(std::uint32_t mode) {
  return "это файл Photoshop " + psdModeName(mode) + ", а не CMYK";
}

// What varies by refusal, one row a kind: its code in reports, what the file
// is (`what`, where "{}" stands for the refusal's detail, or made by
// `describe` from it) and the advice.
struct RefusalRow {
  // The lookup key. A kind should have one row, since the search stops at the first match.
  NotCmyk kind;
  // Several kinds may share a code, so a code cannot be turned back into a kind.
  const char* code;
  // Null in just those rows that set `describe`; a row needs one of the two.
  const char* what;
  // A plain function pointer, which lets the whole table be constexpr. When set, it takes
  // precedence over `what`.
  std::string (*describe)(std::uint32_t detail);
  // Must not be null, since refusalAdvice makes a std::string of it.
  const char* advice;
};

// The order of rows has no effect on the result. kNone has no row, and a new kind added without
// one would get the general answers of the functions below.
constexpr RefusalRow kRefusals[] = {
    {NotCmyk::kNotTiff, "unknown-format", "это не TIFF и не JPEG", nullptr,
     "Сохраните его как CMYK TIFF (8 или 16 бит на канал) в программе, которая его открывает."},
    {NotCmyk::kPngFile, "png", "это файл PNG, а не TIFF или JPEG", nullptr, kColourConversion},
    {NotCmyk::kPdfFile, "pdf", "это файл PDF, а не TIFF или JPEG", nullptr,
     "Растрируйте его в CMYK TIFF с разрешением работы через Ghostscript: gs -sDEVICE=tiff32nc "
     "-r300 -o ВЫХОД.tif ВХОД.pdf, затем platesep-direct ВЫХОД.tif."},
    {NotCmyk::kPsdFile, "psd", "это файл Photoshop (PSD), а не TIFF или JPEG", nullptr,
     "Сохраните сведённое CMYK-изображение как TIFF: convert 'ВХОД.psd[0]' -compress lzw "
     "ВЫХОД.tif, затем platesep-direct ВЫХОД.tif."},
    {NotCmyk::kGifFile, "gif", "это файл GIF, а не TIFF или JPEG", nullptr, kColourConversion},
    {NotCmyk::kBmpFile, "bmp", "это файл BMP, а не TIFF или JPEG", nullptr, kColourConversion},
    {NotCmyk::kWebpFile, "webp", "это файл WebP, а не TIFF или JPEG", nullptr, kColourConversion},
    {NotCmyk::kGray, "not-cmyk", "это изображение в градациях серого, а не CMYK", nullptr,
     kColourConversion},
    {NotCmyk::kOtherJpegColor, "not-cmyk", "это файл JPEG не в цветовой модели CMYK", nullptr,
     kColourConversion},
    {NotCmyk::kRgb, "not-cmyk", "это изображение RGB, а не CMYK", nullptr, kColourConversion},
    {NotCmyk::kPalette, "not-cmyk", "это изображение с палитрой, а не CMYK", nullptr,
     kColourConversion},
    {NotCmyk::kTransparencyMask, "mask", "это маска прозрачности, а не CMYK", nullptr,
     "Маска — не изображение для печати: пластины из неё не делаются."},
    {NotCmyk::kYCbCr, "not-cmyk", "это изображение YCbCr, а не CMYK", nullptr, kColourConversion},
    {NotCmyk::kLab, "not-cmyk", "это изображение Lab, а не CMYK", nullptr, kColourConversion},
    {NotCmyk::kOtherColorModel, "not-cmyk",
     "это изображение в цветовой модели с кодом {}, а не CMYK", nullptr, kColourConversion},
    {NotCmyk::kInkSet, "multichannel", "это многокрасочный TIFF (набор красок не CMYK)", nullptr,
     kSpotInks},
    {NotCmyk::kInkCount, "multichannel", "это многокрасочный TIFF (красок: {}, а не 4)", nullptr,
     kSpotInks},
    {NotCmyk::kFloatSamples, "sample-format",
     "это CMYK TIFF с отсчётами в формате с плавающей точкой", nullptr, kIntegerSamples},
    {NotCmyk::kOtherSampleFormat, "sample-format", "это CMYK TIFF с отсчётами в формате с кодом {}",
     nullptr, kIntegerSamples},
    {NotCmyk::kBitDepth, "bit-depth", "это CMYK TIFF с глубиной {} бит на канал", nullptr,
     kSixteenBits},
    {NotCmyk::kMixedBitDepth, "bit-depth", "это CMYK TIFF с разной глубиной у каналов", nullptr,
     kSixteenBits},
    {NotCmyk::kTooManyExtraSamples, "extra-channels", nullptr, tooManyExtraSamples,
     "Сохраните его без лишних дополнительных каналов в программе, в которой он сделан."},
    {NotCmyk::kCompression, "compression", nullptr, compressionRefusal,
     "Пережмите его в LZW: tiffcp -c lzw ВХОД.tif ВЫХОД.tif, затем platesep-direct ВЫХОД.tif "
     "(если это сжатие читает libtiff, верные пластины из файла делает и platesep)."},
    {NotCmyk::kPredictor, "predictor", nullptr, predictorRefusal,
     "Сохраните его без этого предиктора в программе, в которой он сделан."},
    {NotCmyk::kPsdColorMode, "not-cmyk", nullptr, psdColorMode, kPsdCmykOnly},
    {NotCmyk::kPsdBitDepth, "bit-depth", "это файл Photoshop CMYK с глубиной {} бит на канал",
     nullptr, kPsdCmykOnly},
    {NotCmyk::kPsdCompression, "compression",
     "это файл Photoshop с неизвестным сжатием изображения (код {})", nullptr, kPsdCmykOnly},
    // Photoshop saves the merged picture only with Maximize Compatibility;
    // without it the composite is blank, and its plates would be white.
    {NotCmyk::kPsdBlankComposite, "no-composite",
     "в файле Photoshop нет сведённого изображения (файл сохранён без «Максимальной "
     "совместимости»), пластины были бы пустыми",
     nullptr,
     "Сохраните файл в Photoshop с включённой «Максимальной совместимостью» (Maximize "
     "Compatibility) или выполните сведение слоёв (Flatten Image) и сохраните его снова."},
};

// Returns a pointer into the constant table, valid for the whole run, or null when the kind has no
// row. Callers must check for null.
const RefusalRow* findRefusal(NotCmyk kind) {
  for (const RefusalRow& row : kRefusals) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

}  // namespace

std::string describeRefusal(const CmykRefusal& refusal) {
  const RefusalRow* row = findRefusal(refusal.what);
  // Reached for kNone and for a kind without a row.
  if (row == nullptr) return "это не CMYK TIFF";
  // Has to come before `what` is used: in these rows it is null, and a std::string must not be
  // built from null.
  if (row->describe != nullptr) return row->describe(refusal.detail);
  std::string text = row->what;
  // Only the first "{}" is replaced, so a row can show its detail once. For kInkCount with detail
  // 3, "красок: {}, а не 4" becomes "красок: 3, а не 4"; a text without the mark ignores the
  // detail.
  if (const std::size_t at = text.find("{}"); at != std::string::npos)
    text.replace(at, 2, std::to_string(refusal.detail));
  return text;
}

// The detail plays no part here: advice depends on the kind alone. It is empty when the kind has
// no row.
std::string refusalAdvice(const CmykRefusal& refusal) {
  const RefusalRow* row = findRefusal(refusal.what);
  return row != nullptr ? row->advice : "";
}

// The result points to a string literal, so the caller neither frees nor copies it. A kind without
// a row, kNone included, gets "not-cmyk", the code that the colour rows also carry.
const char* refusalCode(NotCmyk what) {
  const RefusalRow* row = findRefusal(what);
  return row != nullptr ? row->code : "not-cmyk";
}

}  // namespace sources
