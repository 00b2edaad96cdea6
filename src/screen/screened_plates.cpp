/*
 * Screens a CMYK scan into four bilevel plate files, working down the plate in batches of strips.
 * For a batch, RowFeed reads bands, splits the yellow and fills ScanWindow; parallel tasks then
 * screen and encode strips from the window, and the calling thread writes them out in order. The
 * window must hold the batch's scan rows before the tasks start, because they read it without
 * locks. Room for the header is written first and filled in once the strips' offsets are known,
 * and no file is committed until all four are closed.
 */
#include "screen/screened_plates.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "codecs/ccitt_encode.h"
#include "naming/naming.h"
#include "plates/redistribute.h"
#include "platform/platform.h"
#include "runtime/log.h"
#include "screen/device_grid.h"
#include "tiffformat/tiff_format.h"
#include "tiffout/bilevel_tiff.h"

namespace screen {

namespace {

constexpr const std::array<const char*, 4>& kLetters = kScreenedLetters;
// Plates are indexed C, M, Y, K, unlike the window's planes, where black is 2 and yellow takes 3
// and 4.
constexpr std::size_t kYellow = 2;

std::string labelOf(std::size_t plate) { return std::string("screen_") + kLetters[plate]; }

// The scan rows under the strips being screened, as the four plates see
// them: C, M and K as read, and for yellow the value of the one yellow
// plate that carries the pixel and which one that is (0 = Y, 1 = Y-angle-C,
// 2 = Y-angle-M, 3 = Y-angle-K), which picks the screen.
class ScanWindow {
 public:
  ScanWindow(std::int64_t width, std::int64_t capacity)
      : width_(static_cast<std::size_t>(width)), capacity_(static_cast<std::size_t>(capacity)) {
    // The memory is fixed here at five planes of width x capacity bytes; later rows reuse it.
    for (auto& p : planes_) p.resize(width_ * capacity_);
  }

  std::int64_t first() const { return first_; }
  std::int64_t end() const { return first_ + static_cast<std::int64_t>(count_); }

  // Drops the rows above `row`.
  void dropBefore(std::int64_t row) {
    // With rows 10 to 13 held, row 12 drops two rows and row 8 none. Row 20 drops all four but
    // moves first_ only to 14, since the feed still delivers the rows between in order.
    const auto drop = static_cast<std::size_t>(
        std::clamp<std::int64_t>(row - first_, 0, static_cast<std::int64_t>(count_)));
    if (drop == 0) return;
    for (auto& p : planes_) {
      // The two ranges overlap when fewer rows go than stay, so memcpy would not do.
      std::memmove(p.data(), p.data() + drop * width_, (count_ - drop) * width_);
    }
    count_ -= drop;
    first_ += static_cast<std::int64_t>(drop);
  }

  bool full() const { return count_ == capacity_; }

  // The slot of the next row, one per plane (C, M, K, yellow value, yellow
  // plate).
  std::array<std::uint8_t*, 5> nextRow() {
    // The caller must have room for a row, fill all five slots and then call rowAdded. Until that
    // call the row does not count, so a failed read leaves the window as it was. The slots hold
    // good until dropBefore moves the rows.
    std::array<std::uint8_t*, 5> row{};
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = planes_[i].data() + count_ * width_;
    return row;
  }
  void rowAdded() { ++count_; }

  // Plane i of scan row `row` (which must be in the window).
  const std::uint8_t* at(std::size_t plane, std::int64_t row) const {
    return planes_[plane].data() + static_cast<std::size_t>(row - first_) * width_;
  }

 private:
  std::size_t width_;
  std::size_t capacity_;
  std::array<std::vector<std::uint8_t>, 5> planes_;
  std::int64_t first_ = 0;
  std::size_t count_ = 0;
};

// The scan's rows one at a time from the band source, through the yellow
// rule.
class RowFeed {
 public:
  // Keeps a reference to the source, which must outlive the feed. The band height is raised to at
  // least 1, as a height of 0 would never move the reading forward.
  RowFeed(bands::CmykBandSource& source, std::uint8_t inkThreshold)
      : source_(source),
        width_(static_cast<std::size_t>(source.width())),
        bandRows_(std::max<std::int64_t>(source.bandRows(), 1)),
        inkThreshold_(inkThreshold) {
    for (auto& ink : inks_) ink.resize(width_ * static_cast<std::size_t>(bandRows_));
    for (auto& y : yellows_) y.resize(width_);
  }

  // Reads the next scan row into `out`; the error of the band read, if any.
  Error next(const std::array<std::uint8_t*, 5>& out) {
    // Both counters start at 0, so the first call reads a band as well.
    if (inBand_ == rowsInBand_) {
      // The last band may be shorter: 100 rows in bands of 64 are read as 64 and 36. The caller
      // must not ask for more rows than the image has.
      rowsInBand_ = std::min<std::int64_t>(bandRows_, source_.height() - read_);
      if (Error err = source_.readBand(
              rowsInBand_, {inks_[0].data(), inks_[1].data(), inks_[2].data(), inks_[3].data()});
          !err.ok()) {
        return err;
      }
      read_ += rowsInBand_;
      inBand_ = 0;
    }
    const std::size_t offset = static_cast<std::size_t>(inBand_) * width_;
    const auto ink = [&](std::size_t i) { return inks_[i].data() + offset; };
    // The yellow buffers hold a single row and are written again on the next call, so their result
    // is folded into `out` before returning.
    const YellowPlates plates{yellows_[0].data(), yellows_[1].data(), yellows_[2].data(),
                              yellows_[3].data()};
    redistributeYellow(ink(0), ink(1), ink(2), ink(3), width_, inkThreshold_, plates);
    std::memcpy(out[0], ink(0), width_);
    std::memcpy(out[1], ink(1), width_);
    // Black goes to plane 2; yellow as read is not passed on, its split result going to planes 3
    // and 4.
    std::memcpy(out[2], ink(3), width_);
    for (std::size_t x = 0; x < width_; ++x) {
      // At most one of the four carries ink; where none does, all four are
      // paper and any screen leaves the pixel bare.
      std::uint8_t value = 255;
      std::uint8_t which = 0;
      for (std::uint8_t p = 0; p < 4; ++p) {
        const std::uint8_t v = yellows_[p][x];
        // Lower is more ink, so the inked plate wins: 255, 255, 90, 255 gives value 90 and plate
        // 2. Four times 255 leaves 255 and plate 0.
        if (v < value) {
          value = v;
          which = p;
        }
      }
      out[3][x] = value;
      out[4][x] = which;
    }
    ++inBand_;
    return Error();
  }

 private:
  bands::CmykBandSource& source_;
  std::size_t width_;
  std::int64_t bandRows_;
  std::uint8_t inkThreshold_;
  std::array<std::vector<std::uint8_t>, 4> inks_;
  std::array<std::vector<std::uint8_t>, 4> yellows_;
  // read_ counts the rows taken from the source, inBand_ those of the current band already handed
  // out.
  std::int64_t read_ = 0;
  std::int64_t rowsInBand_ = 0;
  std::int64_t inBand_ = 0;
};

// `written` counts the bytes from the start of the file, header room included, so it is also the
// offset of the next strip. `offsets` and `counts` grow together, one entry a strip.
struct PlateFile {
  std::string fileName;
  std::unique_ptr<platform::ReplacingFile> file;
  std::uint64_t written = 0;
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> counts;
};

Error encodingError(std::size_t plate, Error cause) {
  return Error::wrap("не удалось закодировать финальный канал " + labelOf(plate), std::move(cause));
}

}  // namespace

// Gives nothing where the facts hold no usable resolution: without a unit the numbers have no
// scale, a zero denominator cannot be divided by, and a zero numerator would mean no pixels per
// inch.
std::optional<ScanResolution> scanResolutionOf(const bands::ImageFacts& facts) {
  if (!facts.resolution) return std::nullopt;
  const bands::Resolution& r = *facts.resolution;
  if (r.unit == bands::Resolution::Unit::kNone || r.xNumerator == 0 || r.xDenominator == 0 ||
      r.yNumerator == 0 || r.yDenominator == 0) {
    return std::nullopt;
  }
  const double perUnit = r.unit == bands::Resolution::Unit::kCentimetre ? 2.54 : 1;
  // Multiplying by the double first keeps the division in floating point. 118/1 per centimetre
  // becomes 299.72 per inch.
  return ScanResolution{perUnit * r.xNumerator / r.xDenominator,
                        perUnit * r.yNumerator / r.yDenominator};
}

// Errors leave by two ways: a failed band read goes to *readError while the returned Error is a
// success, so the caller must look at both. `readError` must not be null; `inked` may be, and is
// filled only after all four plates are committed. `beforePlates`, if set, runs once, after the
// first batch has been read and before a plate file is created.
Error writeScreenedPlates(bands::CmykBandSource& source, const std::string& inputPath,
                          std::uint8_t inkThreshold, const ScreenSettings& settings,
                          ScanResolution scanResolution, unsigned threads,
                          const std::function<void()>& beforePlates, Error* readError,
                          std::array<double, 4>* inked) {
  const std::int64_t width = source.width();
  const std::int64_t height = source.height();
  const auto dpi = static_cast<double>(settings.deviceResolution);
  const std::int64_t deviceWidth = deviceSide(width, scanResolution.x, dpi);
  const std::int64_t deviceHeight = deviceSide(height, scanResolution.y, dpi);
  // Tested before the grid is built, so that no column table is made for a size the format cannot
  // hold.
  if (deviceWidth < 1 || deviceHeight < 1 ||
      deviceWidth > static_cast<std::int64_t>(tiff::kMaxCcittWidth) ||
      deviceHeight > std::int64_t{0xFFFFFFFF}) {
    return Error::failure("размер растрированной пластины " + std::to_string(deviceWidth) + "x" +
                          std::to_string(deviceHeight) + " точек вне пределов формата (от 1x1 до " +
                          std::to_string(tiff::kMaxCcittWidth) + "x4294967295)");
  }
  const DeviceGrid grid = deviceGrid(width, height, scanResolution.x, scanResolution.y, dpi);

  const ThresholdCell cell(settings.dot);
  // The screens keep a pointer to `cell`, and the table below points into this array, so both must
  // stay in place until the last batch is done.
  std::array<Screen, 4> inkScreens = {Screen(settings.ruling, dpi, settings.angles[0], cell),
                                      Screen(settings.ruling, dpi, settings.angles[1], cell),
                                      Screen(settings.ruling, dpi, settings.angles[2], cell),
                                      Screen(settings.ruling, dpi, settings.angles[3], cell)};
  // Each plate's screens, and the window plane it screens. The yellow's
  // four screens in the order of the yellow plates: Y, then those standing
  // in for C, M and K.
  const std::array<std::array<const Screen*, 4>, 4> plateScreens = {{
      {&inkScreens[0]},
      {&inkScreens[1]},
      {&inkScreens[2], &inkScreens[0], &inkScreens[1], &inkScreens[3]},
      {&inkScreens[3]},
  }};
  // Plates Y and K swap places here: plate 2 reads plane 3, plate 3 reads plane 2.
  const std::array<std::size_t, 4> plane = {0, 1, 3, 2};

  threads = std::max(threads, 1u);
  const std::int64_t strips = (grid.height + kStripRows - 1) / kStripRows;
  // At least one strip, since the height is at least 1 here, so the loop over batches moves
  // forward. The batch size also bounds the memory for the window and the coded strips.
  const std::int64_t batchStrips = std::min<std::int64_t>(threads, strips);
  const std::int64_t batchRows = batchStrips * kStripRows;
  // The spare rows cover the fraction cut off by the cast and batch edges that fall inside a scan
  // row. 1024 device rows at a scale of 0.125 get 128 + 3 = 131 rows.
  const auto windowRows =
      static_cast<std::int64_t>(static_cast<double>(batchRows) * grid.rowScale) + 3;
  ScanWindow window(width, std::min(windowRows, height));
  RowFeed feed(source, inkThreshold);

  std::array<PlateFile, 4> plates;
  const std::size_t stride = static_cast<std::size_t>((grid.width + 7) / 8);
  // One slot per task, at strip * 4 + plate, so tasks store their results without locking.
  std::vector<std::vector<std::uint8_t>> coded(static_cast<std::size_t>(batchStrips) * 4);
  std::vector<std::uint64_t> codedInk(coded.size());
  std::array<std::uint64_t, 4> inkedPixels{};

  for (std::int64_t firstStrip = 0; firstStrip < strips; firstStrip += batchStrips) {
    const std::int64_t stripsNow = std::min(batchStrips, strips - firstStrip);
    const std::int64_t y0 = firstStrip * kStripRows;
    const std::int64_t y1 = std::min(grid.height, y0 + stripsNow * kStripRows);
    // Dropping comes before reading, to make room. A scan row that straddles two batches stays in
    // the window, as the feed cannot deliver it again.
    window.dropBefore(grid.scanRow(y0));
    const std::int64_t lastScanRow = grid.scanRow(y1 - 1);
    while (window.end() <= lastScanRow) {
      if (Error err = feed.next(window.nextRow()); !err.ok()) {
        *readError = std::move(err);
        return Error();
      }
      window.rowAdded();
    }
    if (firstStrip == 0) {
      // The plate files are made once the image has proved readable.
      if (beforePlates) beforePlates();
      for (std::size_t p = 0; p < plates.size(); ++p) {
        plates[p].fileName = screenedPlateFile(inputPath, kLetters[p]);
        if (Error err = platform::createReplacing(plates[p].fileName, &plates[p].file); !err.ok()) {
          return Error::wrap("не удалось создать финальный файл " + plates[p].fileName,
                             std::move(err));
        }
        // The header is filled in at the end.
        const std::uint8_t room[kBilevelHeaderRoom] = {};
        if (Error err = plates[p].file->write(room); !err.ok())
          return encodingError(p, std::move(err));
        plates[p].written = kBilevelHeaderRoom;
      }
    }

    // Every strip of every plate of the batch is a task of its own.
    parallelFor(static_cast<std::size_t>(stripsNow) * 4, threads, [&](std::size_t task) {
      // Task 6, for example, is plate 2 of the batch's second strip: 6 % 4 = 2, 6 / 4 = 1.
      const std::size_t p = task % 4;
      const std::int64_t strip = firstStrip + static_cast<std::int64_t>(task / 4);
      const std::int64_t from = strip * kStripRows;
      const std::int64_t to = std::min(grid.height, from + kStripRows);
      std::vector<std::uint8_t> bits(stride);
      // A new encoder per strip, because a TIFF strip must decode without the one before it.
      codecs::Group4Encoder encoder(grid.width);
      std::uint64_t ink = 0;
      // The other plates have one screen and null pointers after it; the empty `which` below makes
      // screenRow use the first alone.
      const std::span<const Screen* const> screens(plateScreens[p].data(), p == kYellow ? 4 : 1);
      for (std::int64_t y = from; y < to; ++y) {
        const std::int64_t row = grid.scanRow(y);
        const auto w = static_cast<std::size_t>(width);
        const std::span<const std::uint8_t> values(window.at(plane[p], row), w);
        const std::span<const std::uint8_t> which =
            p == kYellow ? std::span<const std::uint8_t>(window.at(4, row), w)
                         : std::span<const std::uint8_t>();
        // Several device rows may share a scan row; `y` is what still gives them different dots.
        screenRow(values, which, grid.columns, screens, y, bits);
        encoder.encodeRow(bits);
        // Whole bytes can be counted because screenRow leaves the bits past the row zero.
        for (const std::uint8_t b : bits) ink += static_cast<std::uint64_t>(std::popcount(b));
      }
      encoder.finish(&coded[task]);
      codedInk[task] = ink;
    });

    for (std::int64_t s = 0; s < stripsNow; ++s) {
      for (std::size_t p = 0; p < plates.size(); ++p) {
        // Written in strip order whichever task finished first, so the offsets are listed from the
        // top strip down.
        std::vector<std::uint8_t>& bytes = coded[static_cast<std::size_t>(s) * 4 + p];
        inkedPixels[p] += codedInk[static_cast<std::size_t>(s) * 4 + p];
        if (Error err = plates[p].file->write(bytes); !err.ok())
          return encodingError(p, std::move(err));
        // `written` must grow after this, as it is still the strip's start here.
        plates[p].offsets.push_back(plates[p].written);
        plates[p].counts.push_back(bytes.size());
        plates[p].written += bytes.size();
        bytes = {};
      }
    }
  }

  const BilevelLayout layout{grid.width, grid.height, kStripRows,
                             static_cast<std::uint32_t>(settings.deviceResolution)};
  for (std::size_t p = 0; p < plates.size(); ++p) {
    PlateFile& f = plates[p];
    // Decided once and passed to both directory and header, which must agree on the format.
    const bool big = bilevelNeedsBigTiff(f.written, f.offsets.size());
    std::uint64_t at = f.written;
    Error err;
    if (at % 2 != 0) {
      // The directory starts on a word boundary.
      const std::uint8_t pad[1] = {0};
      // A file of 1001 bytes gets one more, and its directory starts at 1002.
      err = f.file->write(pad);
      ++at;
    }
    if (err.ok()) err = f.file->write(bilevelDirectory(layout, f.offsets, f.counts, at, big));
    // The header goes in last because it needs the directory's position. After a failure the
    // remaining steps are skipped and that first error is reported.
    if (err.ok()) err = f.file->writeAt(0, bilevelHeader(at, big));
    if (err.ok()) err = f.file->close();
    if (!err.ok()) return encodingError(p, std::move(err));
  }
  // Reached only with all four files complete and closed; an error before this point returns
  // without a commit.
  for (PlateFile& f : plates) f.file->holdEarlier();
  {
    // An interrupt waits for the four moves: it leaves the new set or the
    // earlier one, never a mixture of the two.
    const platform::InterruptsHeldOff together;
    for (std::size_t p = 0; p < plates.size(); ++p) {
      if (Error err = plates[p].file->commit(); !err.ok()) {
        return Error::wrap("не удалось переместить финальный канал " + labelOf(p), std::move(err));
      }
    }
  }
  for (const PlateFile& f : plates) logLine(" -> Файл-пластина сохранен: " + f.fileName);
  if (inked) {
    // Multiplied as doubles, so a large plate cannot overflow the product. The shares run from 0
    // to 1.
    const double pixels = static_cast<double>(grid.width) * static_cast<double>(grid.height);
    for (std::size_t p = 0; p < plates.size(); ++p)
      (*inked)[p] = static_cast<double>(inkedPixels[p]) / pixels;
  }
  for (PlateFile& f : plates) f.file.reset();
  return Error();
}

}  // namespace screen
