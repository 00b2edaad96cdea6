// platesep-direct: the same seven plates as platesep, read straight from a
// CMYK TIFF or JPEG file instead of from channel files that ImageMagick
// splits off.
// It runs no magick and writes no channel files; for any other input format
// the operator uses platesep.
//
// The run driver: command line, reading the CMYK image, the plate writing
// that platesep shares, and the closing banner. Every failure ends the
// process here, with one fatal line and status 1.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "base/quote.h"
#include "driver/program_entry.h"
#include "driver/run.h"
#include "plates/plate_bands.h"
#include "plates/plate_writing.h"
#include "platform/platform.h"
#include "runtime/log.h"
#include "screen/screened_plates.h"
#include "sources/cmyk_source.h"
#include "sources/refusal.h"
#include "tiffout/tiff_writer.h"

namespace {

// The most memory libjpeg may hold for a JPEG file. A baseline file needs a
// few rows; a progressive one is held whole as it decodes, 8 bytes a pixel,
// so this takes one of about 16000 x 16000 pixels and refuses larger ones
// with a line of their own rather than let them exhaust the machine.
constexpr std::uint64_t kMaxJpegMemory = std::uint64_t{2} << 30;

// The line of a file whose pixels cannot be read.
Error readFailure(const std::string& path, const Error& err) {
  return Error::failure("Не удалось прочитать CMYK-изображение " + quote(path) + ": " +
                        err.message());
}

// Opens the CMYK image at `path` as a band source, its directory read and
// checked. A file that cannot be used is refused before any plate file is
// touched; the error is then the whole line that ends the run.
Error openCmykImage(const std::string& path, std::unique_ptr<platform::ReadableFile>* file,
                    std::unique_ptr<bands::CmykBandSource>* bands) {
  if (Error err = platform::openForReading(path, file); !err.ok()) {
    return Error::failure("Не удалось открыть файл " + quote(path) + ": " + err.message());
  }
  // The plate format's 16-bit size fields are checked from the header,
  // before a single pixel is decoded or any memory taken for the bands.
  const bands::BeforePixels checkSize = [](std::int64_t width, std::int64_t height) {
    return checkPlateSize(width, height);
  };
  sources::CmykRefusal refusal;
  sources::CmykSourceOptions options;
  options.maxJpegMemory = kMaxJpegMemory;
  const Error err = sources::openCmykSource(**file, checkSize, options, bands, &refusal);
  if (refusal.what != sources::NotCmyk::kNone) {
    return Error::failure("Файл " + quote(path) + ": " + sources::describeRefusal(refusal) +
                          ". platesep-direct читает только CMYK TIFF с 8 или 16 битами на канал и "
                          "CMYK JPEG; другие форматы обрабатывает platesep (через ImageMagick).");
  }
  if (!err.ok()) return readFailure(path, err);
  return Error();
}

// The screen mode: the four screened plates instead of the seven contone
// ones, at the scan's resolution from --resolution or else from the file.
int runScreened(const screen::ScreenRequest& request, const std::string& inputPath,
                const RunSettings& settings, bands::CmykBandSource& bands,
                platform::ReadableFile& file) {
  std::optional<screen::ScanResolution> resolution;
  if (request.resolution) {
    resolution = screen::ScanResolution{*request.resolution, *request.resolution};
  } else {
    resolution = screen::scanResolutionOf(bands.facts());
  }
  if (!resolution) {
    fatal("Файл " + quote(inputPath) +
          ": в файле не указано разрешение сканирования, без него растрирование невозможно; "
          "укажите его параметром --resolution (пикселей на дюйм)");
  }
  // The stage lines are those of the contone run: the yellow is still
  // redistributed, and the plates written are the screened forms of the
  // seven.
  const auto stages = [] {
    logLine("Этап 2: Перераспределение желтого канала...");
    logLine("Этап 3: Запись 7 финальных файлов-пластин...");
  };
  Error readError;
  const Error err =
      screen::writeScreenedPlates(bands, inputPath, settings.inkThreshold, request.settings,
                                  *resolution, availableCores(), stages, &readError);
  if (!readError.ok()) fatal(readFailure(inputPath, readError).message());
  if (!err.ok()) fatal(platesFailure(err).message());
  file.close();
  logClosingBanner("4 растрированных файла-пластины успешно созданы.");
  return 0;
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) {
  // The screen mode's options come off the command line first; the rest
  // goes to the run's own parser as before.
  std::vector<std::string> words(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  screen::ScreenRequest screening;
  if (const std::string problem = screen::takeScreenOptions(&words, &screening); !problem.empty()) {
    platform::writeStandardError(problem + "\n");
    return 2;
  }
  if (!arguments.empty()) words.insert(words.begin(), arguments.front());

  // No presence check: this program runs no magick.
  const RunStart start = startRun(words);
  if (!start.proceed) return start.exitStatus;
  const std::string& inputPath = start.settings.inputPath;

  logLine("Этап 1: Чтение CMYK-изображения...");
  std::unique_ptr<platform::ReadableFile> file;
  std::unique_ptr<bands::CmykBandSource> bands;
  if (const Error err = openCmykImage(inputPath, &file, &bands); !err.ok()) fatal(err.message());

  if (screening.wanted) return runScreened(screening, inputPath, start.settings, *bands, *file);

  // The image is read band by band while the yellow is redistributed and
  // the plates are written; the stages keep their lines, in their order, as
  // in platesep, logged once the first band is read. All seven plates or
  // none: a failure leaves the earlier set whole.
  const auto stages = [] {
    logLine("Этап 2: Перераспределение желтого канала...");
    logLine("Этап 3: Запись 7 финальных файлов-пластин...");
  };
  Error readError;
  const Error err =
      writePlatesFromBands(*bands, inputPath, start.settings.inkThreshold, stages, &readError);
  if (!readError.ok()) fatal(readFailure(inputPath, readError).message());
  if (!err.ok()) fatal(platesFailure(err).message());
  // A failure to close a file only read from loses nothing.
  file->close();

  logClosingBanner();
  return 0;
}
