#include "plates/plate_bands.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/result_queue.h"
#include "base/threads.h"
#include "plates/plate_set.h"
#include "plates/redistribute.h"

namespace {

// One band's four ink buffers, and what became of its reading.
struct Band {
  std::array<std::unique_ptr<std::uint8_t[]>, 4> inks;
  std::int64_t rows = 0;
  Error error;
};

// The bands go round between the reader and the writer: two of them, so
// that the reader fills one while the writer empties the other. `free`
// holds the bands the reader may fill, `full` those the writer is to
// write, in reading order. Closing both ends the round: the reader stops
// at its next band.
struct BandRound {
  BoundedQueue<Band*> free{2};
  BoundedQueue<Band*> full{2};
  std::array<Band, 2> bands;

  // Whether the memory could be had.
  bool allocate(std::size_t bandBytes) {
    for (Band& b : bands) {
      for (auto& ink : b.inks) {
        ink.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(bandBytes, 1)]);
        if (!ink) return false;
      }
      free.put(&b);
    }
    return true;
  }
  void close() {
    free.close();
    full.close();
  }
};

// The seven plates of one band, written side by side on the run's workers:
// the process plates (C, M and K, the inks unchanged) start at once, while
// the yellow rule runs over the band chunk by chunk and the four yellow
// plates follow each chunk. A compressed plate codes the strips of its
// append on the same workers, so the strips of all seven plates are coded
// at once; each plate's own bytes still go out in order, since only one
// task appends to a plate at a time. With one thread it all runs in plate
// order on the caller.
class BandWriter {
 public:
  BandWriter(AllOrNonePlateSet& plates, PlateInkTallies* tallies, std::uint8_t inkThreshold,
             unsigned threads)
      : plates_(plates), tallies_(tallies), inkThreshold_(inkThreshold), threads_(threads) {}

  // Room for the yellow plates of `chunkBytes` pixels, the most that one
  // append takes (whole rows); false without the memory.
  bool allocate(std::size_t chunkBytes) {
    chunkBytes_ = std::max<std::size_t>(chunkBytes, 1);
    for (auto& plate : yellow_) {
      plate.reset(new (std::nothrow) std::uint8_t[chunkBytes_]);
      if (!plate) return false;
    }
    return true;
  }

  // Writes the band's first `bytes` pixels to all seven plates. Of several
  // failures, the one of the plate that comes first is returned.
  Error write(const Band& band, std::size_t bytes) {
    std::array<Error, 7> errors;
    const auto append = [&](std::size_t plate, std::span<const std::uint8_t> pixels) {
      errors[plate] = plates_.appendTo(plate, pixels);
      if (errors[plate].ok() && tallies_ != nullptr) (*tallies_)[plate].addRows(pixels);
    };
    parallelFor(4, threads_, [&](std::size_t task) {
      if (task < 3) {
        const std::size_t plate = kProcessPlates[task];
        append(plate, {band.inks[plate].get(), bytes});
        return;
      }
      // The yellow plates a chunk at a time, so that their buffers and
      // their coded strips stay small; a pixel's yellow depends on that
      // pixel alone, so each chunk's rule runs in pieces side by side, and
      // the four plates take the chunk side by side.
      for (std::size_t done = 0; done < bytes; done += chunkBytes_) {
        const std::size_t n = std::min(chunkBytes_, bytes - done);
        const std::size_t pieces = (n + kRulePiece - 1) / kRulePiece;
        parallelFor(pieces, threads_, [&](std::size_t i) {
          const std::size_t at = i * kRulePiece;
          const std::size_t from = done + at;
          redistributeYellow(band.inks[0].get() + from, band.inks[1].get() + from,
                             band.inks[2].get() + from, band.inks[3].get() + from,
                             std::min(kRulePiece, n - at), inkThreshold_,
                             {yellow_[0].get() + at, yellow_[1].get() + at, yellow_[2].get() + at,
                              yellow_[3].get() + at});
        });
        parallelFor(4, threads_, [&](std::size_t k) {
          const std::size_t plate = kYellowPlates[k];
          if (errors[plate].ok()) append(plate, {yellow_[k].get(), n});
        });
        if (std::any_of(kYellowPlates.begin(), kYellowPlates.end(),
                        [&](std::size_t plate) { return !errors[plate].ok(); })) {
          return;
        }
      }
    });
    for (Error& err : errors) {
      if (!err.ok()) return std::move(err);
    }
    return Error();
  }

 private:
  static constexpr std::array<std::size_t, 3> kProcessPlates = {0, 1, 3};
  // Y, Y-angle-C, Y-angle-M, Y-angle-K, as YellowPlates orders them.
  static constexpr std::array<std::size_t, 4> kYellowPlates = {2, 4, 5, 6};
  // Small enough that a chunk's rule is shared among several cores, large
  // enough that handing out a piece costs nothing beside it.
  static constexpr std::size_t kRulePiece = std::size_t{256} << 10;

  AllOrNonePlateSet& plates_;
  PlateInkTallies* tallies_;
  std::uint8_t inkThreshold_;
  unsigned threads_;
  std::size_t chunkBytes_ = 1;
  std::array<std::unique_ptr<std::uint8_t[]>, 4> yellow_;
};

}  // namespace

Error writePlatesFromBands(bands::CmykBandSource& source, const std::string& inputPath,
                           std::uint8_t inkThreshold, const std::function<void()>& beforePlates,
                           Error* readError, PlateInkTallies* tallies, const PlateFormat& format,
                           unsigned threads) {
  const std::int64_t width = source.width();
  const std::int64_t height = source.height();
  AllOrNonePlateSet plates;
  if (width == 0 || height == 0) {
    if (beforePlates) beforePlates();
    if (Error err = plates.open(inputPath, width, height, format, threads); !err.ok()) return err;
    return plates.commit();
  }

  const std::int64_t bandRows = std::max<std::int64_t>(source.bandRows(), 1);
  const auto w = static_cast<std::size_t>(width);
  BandRound round;
  if (!round.allocate(static_cast<std::size_t>(bandRows) * w)) {
    *readError = Error::outOfMemory();
    return Error();
  }
  const std::size_t bands = static_cast<std::size_t>((height + bandRows - 1) / bandRows);

  const unsigned workers = threads == 0 ? availableCores() : threads;
  BandWriter writer(plates, tallies, inkThreshold, workers);
  if (!writer.allocate(yellowChunkBytes(w, static_cast<std::size_t>(bandRows))))
    return Error::outOfMemory();

  // Reads band `b` into a free buffer; false once the reading is to stop
  // (an error, or the writer giving up).
  const auto readOne = [&](std::size_t b) {
    const std::optional<Band*> next = round.free.take();
    if (!next) return false;
    Band& band = **next;
    band.rows = std::min<std::int64_t>(bandRows, height - static_cast<std::int64_t>(b) * bandRows);
    band.error = source.readBand(band.rows, {band.inks[0].get(), band.inks[1].get(),
                                             band.inks[2].get(), band.inks[3].get()});
    const bool failed = !band.error.ok();
    return round.full.put(&band) && !failed;
  };
  // The reader: band after band, ahead of the writing, until the last band,
  // an error, or the writer giving up. Where no thread can be had, each
  // band is read on this thread before it is written, and the run takes
  // longer.
  std::thread reader;
  const bool readAhead = startThread(&reader, [&] {
                           for (std::size_t b = 0; b < bands && readOne(b); ++b) {
                           }
                         }).ok();

  Error writeError;
  for (std::size_t b = 0; b < bands; ++b) {
    if (!readAhead) (void)readOne(b);
    Band& band = **round.full.take();
    if (!band.error.ok()) {
      *readError = std::move(band.error);
      break;
    }
    if (b == 0) {
      // The plate files are made once the image has proved readable, as
      // when the whole image was read before them.
      if (beforePlates) beforePlates();
      writeError = plates.open(inputPath, width, height, format, workers);
      if (!writeError.ok()) break;
    }
    writeError = writer.write(band, static_cast<std::size_t>(band.rows) * w);
    if (!writeError.ok()) break;
    round.free.put(&band);
  }
  round.close();
  if (reader.joinable()) reader.join();
  if (!writeError.ok() || !readError->ok()) return writeError;
  return plates.commit();
}
