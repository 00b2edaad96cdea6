// platesep-direct: the same seven plates as platesep, read straight from a
// CMYK TIFF or JPEG file instead of from channel files that ImageMagick
// splits off.
// It runs no magick and writes no channel files.
//
// The run driver: command line, then for each input file in turn its log,
// the reading of the CMYK image, the plate writing that platesep shares and
// the closing banner; a file that fails gets its line and the run goes on
// with the next. Then the summary, the report and the exit status.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/inks.h"
#include "base/quote.h"
#include "driver/direct_options.h"
#include "driver/program_entry.h"
#include "driver/report.h"
#include "driver/run.h"
#include "naming/naming.h"
#include "plates/ink_tally.h"
#include "plates/plate_bands.h"
#include "plates/plate_options.h"
#include "plates/plate_writing.h"
#include "platform/machine.h"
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

// The reason code of a file that could not be read.
const char* readReason(const Error& err) {
  return err.isOutOfMemory() ? "out-of-memory" : "read-error";
}

// The line of a file whose pixels cannot be read.
Error readFailure(const std::string& path, const Error& err) {
  return Error::failure("Не удалось прочитать CMYK-изображение " + quote(path) + ": " +
                        err.message());
}

// What stands under the input's name when it is not a file at all, in the
// operator's words; null for a regular file or a directory (which keeps
// the system's own words).
const char* notAFile(platform::FileKind kind) {
  switch (kind) {
    case platform::FileKind::kFifo:
      return "это именованный канал (FIFO), а не обычный файл";
    case platform::FileKind::kCharacterDevice:
      return "это символьное устройство, а не обычный файл";
    case platform::FileKind::kBlockDevice:
      return "это блочное устройство, а не обычный файл";
    case platform::FileKind::kSocket:
      return "это сокет, а не обычный файл";
    case platform::FileKind::kOther:
      return "это не обычный файл";
    case platform::FileKind::kRegular:
    case platform::FileKind::kDirectory:
      break;
  }
  return nullptr;
}

// What became of opening a file, beyond its error.
struct Opened {
  const char* reason = "";  // empty when it opened
  bool refused = false;
};

// Opens the CMYK image at `path` as a band source, its directory read and
// checked. A file that cannot be used is refused before any plate file is
// touched; the error is then the whole line that tells of it.
Error openCmykImage(const std::string& path, unsigned threads,
                    std::unique_ptr<platform::ReadableFile>* file,
                    std::unique_ptr<bands::CmykBandSource>* bands, Opened* opened) {
  platform::FileKind kind = platform::FileKind::kRegular;
  if (Error err = platform::openForReading(path, file, &kind); !err.ok()) {
    // Refused at once: the open does not wait for a FIFO's writer.
    if (const char* what = notAFile(kind); what != nullptr) {
      opened->reason = "not-a-file";
      opened->refused = true;
      return Error::failure("Файл " + quote(path) + ": " + what +
                            ". platesep-direct читает CMYK-изображение только из обычного файла.");
    }
    opened->reason = "open-error";
    return Error::failure("Не удалось открыть файл " + quote(path) + ": " + err.message());
  }
  // Plates take any size here (their sides as LONGs past 65535, BigTIFF
  // past 4 GiB); only a size no image has is refused, from the header,
  // before a single pixel is decoded or any memory taken for the bands.
  bool tooLarge = false;
  const bands::BeforePixels checkSize = [&tooLarge](std::int64_t width, std::int64_t height) {
    PlateFormat anySize;
    anySize.anySize = true;
    Error err = checkPlateSize(width, height, anySize);
    tooLarge = !err.ok();
    return err;
  };
  sources::CmykRefusal refusal;
  sources::CmykSourceOptions options;
  options.maxJpegMemory = kMaxJpegMemory;
  options.threads = threads;
  const Error err = sources::openCmykSource(**file, checkSize, options, bands, &refusal);
  if (refusal.what != sources::NotCmyk::kNone) {
    opened->reason = sources::refusalCode(refusal.what);
    opened->refused = true;
    return Error::failure("Файл " + quote(path) + ": " + sources::describeRefusal(refusal) + ". " +
                          sources::refusalAdvice(refusal));
  }
  if (!err.ok()) {
    opened->reason = tooLarge ? "too-large" : readReason(err);
    opened->refused = tooLarge;
    return readFailure(path, err);
  }
  return Error();
}

// The resolution the file states, in pixels per inch on each axis; none for
// a file that states none or only an aspect ratio.
std::optional<std::pair<double, double>> pixelsPerInch(const bands::ImageFacts& facts) {
  if (!facts.resolution) return std::nullopt;
  const bands::Resolution& r = *facts.resolution;
  if (r.unit == bands::Resolution::Unit::kNone || r.xDenominator == 0 || r.yDenominator == 0)
    return std::nullopt;
  const double perUnit = r.unit == bands::Resolution::Unit::kCentimetre ? 2.54 : 1.0;
  return std::make_pair(perUnit * r.xNumerator / r.xDenominator,
                        perUnit * r.yNumerator / r.yDenominator);
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The band source the plates are made from, passed through unchanged, that
// shows on the terminal how far the reading has come: the percent of rows
// and the megapixels a second: from the first band on, then a few times a
// second at most.
class ProgressBands : public bands::CmykBandSource {
 public:
  ProgressBands(bands::CmykBandSource& source, std::string name)
      : source_(source), name_(std::move(name)), start_(Clock::now()), shown_(start_) {}
  ~ProgressBands() override { clearProgress(); }

  std::int64_t width() const override { return source_.width(); }
  std::int64_t height() const override { return source_.height(); }
  std::int64_t bandRows() const override { return source_.bandRows(); }
  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    Error err = source_.readBand(rows, inks);
    rowsDone_ += rows;
    const Clock::time_point now = Clock::now();
    if (err.ok() && (rowsDone_ == rows || now - shown_ >= std::chrono::milliseconds(200))) {
      shown_ = now;
      const double seconds = std::chrono::duration<double>(now - start_).count();
      const double pixels = static_cast<double>(rowsDone_) * static_cast<double>(width());
      char line[160];
      std::snprintf(line, sizeof line, "%s: %3d %%, %.1f Мпикс/с", name_.c_str(),
                    static_cast<int>(100 * rowsDone_ / std::max<std::int64_t>(height(), 1)),
                    seconds > 0 ? pixels / seconds / 1e6 : 0.0);
      showProgress(line);
    }
    return err;
  }

 private:
  bands::CmykBandSource& source_;
  std::string name_;
  Clock::time_point start_;
  Clock::time_point shown_;
  std::int64_t rowsDone_ = 0;
};

// The file name of a path: what follows its last '/' or '\'.
std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path the plates of `input` are named from: the input itself, or its
// file name in the output folder.
std::string plateBaseFor(const std::string& input, const std::string& folder) {
  if (folder.empty()) return input;
  const char last = folder.back();
  // The separator the folder is written with: a Windows folder typed with
  // backslashes gets one, so the names in the log read as the user wrote.
  const char* separator =
      folder.find('/') == std::string::npos && folder.find('\\') != std::string::npos ? "\\" : "/";
  return folder + (last == '/' || last == '\\' ? "" : separator) + fileNameOf(input);
}

// A path in a form in which two spellings of one place compare equal, as
// far as can be told without asking the system: separators unified, "."
// and empty steps dropped; on Windows letters in one case.
std::string comparablePath(const std::string& path) {
  std::string out;
  std::string step;
  const auto flush = [&] {
    if (!step.empty() && step != ".")
      out += (out.empty() && path[0] != '/' && path[0] != '\\' ? "" : "/") + step;
    step.clear();
  };
  for (const char c : path) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
#ifdef _WIN32
      step += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
#else
      step += c;
#endif
    }
  }
  flush();
  return out;
}

// One input's run as its report tells of it, timed from its first line.
class InputRun {
 public:
  explicit InputRun(const std::string& input) : start_(Clock::now()) { report_.path = input; }

  InputReport& report() { return report_; }

  // Logs `err` as the line that ends this file's run and returns the report
  // that tells of it.
  InputReport fail(const Error& err, const char* reason, bool refused) {
    logNotice(err.message());
    report_.outcome = refused ? InputReport::Outcome::kRefused : InputReport::Outcome::kFailed;
    report_.reason = reason;
    report_.message = err.message();
    return finish();
  }

  // Adds a plate that is in place, its size as the file system holds it:
  // whatever layout the plate was written in.
  void addPlate(std::string label, std::string path, double coverage,
                std::vector<double> zones = {}) {
    PlateReport plate;
    plate.label = std::move(label);
    plate.path = std::move(path);
    std::unique_ptr<platform::ReadableFile> written;
    if (platform::openForReading(plate.path, &written).ok()) {
      plate.bytes = written->size();
      written->close();
    }
    plate.coverage = coverage;
    plate.zones = std::move(zones);
    report_.plates.push_back(std::move(plate));
  }

  InputReport finish() {
    report_.seconds = secondsSince(start_);
    return report_;
  }

 private:
  InputReport report_;
  Clock::time_point start_;
};

// The image a run makes its plates from. The members go in the opposite
// order: the bands before the file they read from, also after a failed
// read, and the scan's lock last, once the plates are in place.
struct OpenInput {
  std::unique_ptr<platform::FileLock> scanLock;
  std::unique_ptr<platform::ReadableFile> file;
  std::unique_ptr<bands::CmykBandSource> bands;
  bands::ImageFacts facts;
};

// The start that the contone and the screened runs share, so that the two
// cannot drift apart: the opening lines, the scan's lock, the first stage's
// line, the image opened, its size and stated resolution in the report, and
// the line that tells of channels the plates leave out. On failure returns
// the line that ends the run, its reason in *opened.
Error startInput(const std::string& input, const DirectSettings& settings, unsigned threads,
                 InputRun* run, OpenInput* in, Opened* opened) {
  logRunOpening(input, settings.t);
  // One run at a time on a scan: a second one waits here until the first
  // has this scan's plates in place, then makes its own.
  in->scanLock = platform::lockFile(input);
  logLine("Этап 1: Чтение CMYK-изображения...");
  if (Error err = openCmykImage(input, threads, &in->file, &in->bands, opened); !err.ok())
    return err;
  InputReport& report = run->report();
  report.width = in->bands->width();
  report.height = in->bands->height();
  in->facts = in->bands->facts();
  report.resolution = pixelsPerInch(in->facts);
  // What the plates leave out of the file is said before they are made.
  if (const std::string line = leftOutChannelsLine(in->facts); !line.empty()) logNotice(line);
  return Error();
}

// Makes a run's plates from the bands it is given; `stages` is to be called
// once the first band is read. A failure to read a band goes into
// *readError, a failure to write is returned.
using PlateWriter = std::function<Error(bands::CmykBandSource& source,
                                        const std::function<void()>& stages, Error* readError)>;

// The middle that both kinds of run share: `write` reads the image band by
// band while the yellow is redistributed and the plates are written; the
// stages keep their lines, in their order, as in platesep, logged once the
// first band is read (for the screened plates too: the yellow is still
// redistributed, and the plates written are the screened forms of the
// seven). On a terminal the reading shows its progress. On failure returns
// the line that ends the run, its reason in *reason; all plates or none: the
// earlier set stays whole.
Error writePlates(OpenInput& in, const std::string& input, bool progress, const PlateWriter& write,
                  const char** reason) {
  std::unique_ptr<ProgressBands> shown;
  if (progress) shown = std::make_unique<ProgressBands>(*in.bands, fileNameOf(input));
  bands::CmykBandSource& source = shown ? *shown : *in.bands;
  const auto stages = [] {
    logLine("Этап 2: Перераспределение желтого канала...");
    logLine("Этап 3: Запись 7 финальных файлов-пластин...");
  };
  Error readError;
  const Error err = write(source, stages, &readError);
  shown.reset();
  if (!readError.ok()) {
    *reason = readReason(readError);
    return readFailure(input, readError);
  }
  if (!err.ok()) {
    *reason = "write-error";
    return platesFailure(err);
  }
  // A failure to close a file only read from loses nothing.
  in.file->close();
  return Error();
}

// The seven contone plates of one input, opened by startInput. Every
// failure is logged here as the line that ends this file's run.
InputReport makeContonePlates(InputRun& run, OpenInput& in, const std::string& input,
                              const std::string& plateBase, const DirectSettings& settings,
                              unsigned threads, bool progress) {
  // A resolution to keep that the file does not state is said before the
  // plates are made.
  std::string resolutionWarning;
  const PlateFormat format =
      plateFormatFor(settings.resolution, settings.compression, in.facts, &resolutionWarning);
  if (!resolutionWarning.empty()) logNotice(resolutionWarning);

  std::unique_ptr<PlateInkTallies> tallies;
  if (settings.report) {
    tallies = std::make_unique<PlateInkTallies>();
    for (InkTally& tally : *tallies) tally = InkTally(in.bands->width(), settings.zones);
  }
  const char* reason = "";
  const Error err = writePlates(
      in, input, progress,
      [&](bands::CmykBandSource& source, const std::function<void()>& stages, Error* readError) {
        return writePlatesFromBands(source, plateBase, settings.inkThreshold, stages, readError,
                                    tallies.get(), format, threads);
      },
      &reason);
  if (!err.ok()) return run.fail(err, reason, false);

  logClosingBanner();
  for (std::size_t i = 0; i < 7; ++i) {
    run.addPlate(kPlateLabels[i], plateFile(plateBase, kPlateLabels[i]),
                 tallies ? (*tallies)[i].coverage() : 0,
                 tallies ? (*tallies)[i].zoneCoverage() : std::vector<double>());
  }
  return run.finish();
}

// The screen mode for one input opened by startInput: the four screened
// plates instead of the seven contone ones, at the scan's resolution from
// --resolution or else from the file. Every failure is logged here as the
// line that ends this file's run.
InputReport makeScreenedPlates(InputRun& run, OpenInput& in, const std::string& input,
                               const std::string& plateBase, const DirectSettings& settings,
                               unsigned threads, bool progress) {
  std::optional<screen::ScanResolution> resolution;
  // --resolution N is the scan's resolution; without it, or with keep, the
  // file's.
  if (settings.resolution.dpi != 0) {
    const auto dpi = static_cast<double>(settings.resolution.dpi);
    resolution = screen::ScanResolution{dpi, dpi};
  } else {
    resolution = screen::scanResolutionOf(in.facts);
  }
  if (!resolution) {
    return run.fail(Error::failure("Файл " + quote(input) +
                                   ": в файле не указано разрешение сканирования, без него "
                                   "растрирование невозможно; укажите его параметром --resolution "
                                   "(пикселей на дюйм)"),
                    "no-resolution", true);
  }

  std::array<double, 4> inked{};
  const char* reason = "";
  const Error err = writePlates(
      in, input, progress,
      [&](bands::CmykBandSource& source, const std::function<void()>& stages, Error* readError) {
        return screen::writeScreenedPlates(source, plateBase, settings.inkThreshold,
                                           settings.screening.settings, *resolution, threads,
                                           stages, readError, &inked);
      },
      &reason);
  if (!err.ok()) return run.fail(err, reason, false);

  logClosingBanner("4 растрированных файла-пластины успешно созданы.");
  for (std::size_t i = 0; i < screen::kScreenedLetters.size(); ++i) {
    // The coverage is the share of the plate's device pixels that carry ink.
    run.addPlate(std::string("screen_") + screen::kScreenedLetters[i],
                 screenedPlateFile(plateBase, screen::kScreenedLetters[i]), 100 * inked[i]);
  }
  return run.finish();
}

// Makes the plates of one input, of the kind the settings ask for, and
// tells what became of it. Every failure is logged as the line that ends
// this file's run.
InputReport makePlates(const std::string& input, const std::string& plateBase,
                       const DirectSettings& settings, unsigned threads, bool progress) {
  InputRun run(input);
  OpenInput in;
  Opened opened;
  if (const Error err = startInput(input, settings, threads, &run, &in, &opened); !err.ok())
    return run.fail(err, opened.reason, opened.refused);
  return settings.screening.wanted
             ? makeScreenedPlates(run, in, input, plateBase, settings, threads, progress)
             : makeContonePlates(run, in, input, plateBase, settings, threads, progress);
}

// The first plate file a run on `plateBase` makes: the one a name clash is
// told by.
std::string firstPlateFile(const std::string& plateBase, const DirectSettings& settings) {
  return settings.screening.wanted ? screenedPlateFile(plateBase, screen::kScreenedLetters[0])
                                   : plateFile(plateBase, kPlateLabels[0]);
}

// Writes the report to its file, or to standard output for "-".
Error writeReport(const std::string& path, const std::string& json) {
  if (path == "-") {
    platform::writeStandardOutput(json);
    return Error();
  }
  std::unique_ptr<platform::ReplacingFile> file;
  if (Error err = platform::createReplacing(path, &file); !err.ok()) return err;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(json.data());
  if (Error err = file->write({bytes, json.size()}); !err.ok()) return err;
  return file->commit();
}

}  // namespace

int runProgram(const std::vector<std::string>& arguments) {
  // A log that nobody reads any more (a pipe into `head`) must not end the
  // run: its lines are lost, the plates are not, and the status tells of
  // the plates. An interrupt takes the temporary plate files with it, where
  // the file system needs them.
  platform::ignoreBrokenPipe();
  platform::removeTemporariesOnInterrupt();
  // No presence check: this program runs no magick.
  const DirectStart start = parseDirectCommandLine(arguments);
  if (!start.proceed) return start.exitStatus;
  const DirectSettings& settings = start.settings;
  setLogQuiet(settings.quiet);
  const unsigned threads = settings.threads != 0 ? settings.threads : platform::usableProcessors();
  const bool progress = !settings.quiet && platform::standardErrorIsTerminal();
  const std::vector<std::string>& inputs = settings.inputs;

  // Two inputs whose plates would take the same names are both refused
  // before any plate is written: one set would silently replace the other.
  std::vector<std::string> bases;
  std::map<std::string, std::vector<std::size_t>> byPlateName;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    bases.push_back(plateBaseFor(inputs[i], settings.outputFolder));
    byPlateName[comparablePath(firstPlateFile(bases[i], settings))].push_back(i);
  }
  std::vector<std::string> clashWith(inputs.size());
  for (const auto& [name, sharing] : byPlateName) {
    if (sharing.size() < 2) continue;
    for (const std::size_t i : sharing) clashWith[i] = inputs[sharing[i == sharing[0] ? 1 : 0]];
  }

  std::vector<InputReport> reports;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!clashWith[i].empty()) {
      logRunOpening(inputs[i], settings.t);
      InputReport report;
      report.path = inputs[i];
      report.outcome = InputReport::Outcome::kRefused;
      report.reason = "name-clash";
      report.message =
          "Файл " + quote(inputs[i]) + " пропущен: его пластины получили бы те же имена (" +
          fileNameOf(firstPlateFile(bases[i], settings)) + " и другие), что и пластины файла " +
          quote(clashWith[i]) +
          ", и одни затёрли бы другие; ни один из этих файлов не обработан. Дайте их в "
          "разных вызовах или с разными папками -o.";
      logNotice(report.message);
      reports.push_back(std::move(report));
      continue;
    }
    reports.push_back(makePlates(inputs[i], bases[i], settings, threads, progress));
  }

  const auto succeeded = static_cast<std::size_t>(
      std::count_if(reports.begin(), reports.end(),
                    [](const InputReport& r) { return r.outcome == InputReport::Outcome::kOk; }));
  if (inputs.size() > 1) {
    logNotice("Итого: файлов " + std::to_string(inputs.size()) + ", пластины созданы для " +
              std::to_string(succeeded) + ", не обработано " +
              std::to_string(inputs.size() - succeeded) + ".");
  }
  int status = succeeded == inputs.size() ? 0 : 1;
  if (settings.report) {
    if (Error err = writeReport(*settings.report, reportJson(PLATESEP_VERSION, reports));
        !err.ok()) {
      logNotice("Не удалось записать отчёт " + quote(*settings.report) + ": " + err.message());
      status = 1;
    }
  }
  return status;
}
