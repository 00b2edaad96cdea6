#include "plates/plate_bands.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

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

// Writes the bands of the process plates (C, M and K, the inks unchanged)
// on a thread of its own while the caller works out and writes the four
// yellow plates: putting a gigabyte into the page cache costs about as much
// as decoding it, so the writing is shared out too. Where no thread can be
// had, start() writes them on the caller's thread.
class ProcessPlateWriter {
 public:
  ProcessPlateWriter(AllOrNonePlateSet& plates, PlateInkTallies* tallies)
      : plates_(plates), tallies_(tallies) {
    threaded_ = startThread(&thread_, [this] { run(); }).ok();
  }
  ~ProcessPlateWriter() {
    jobs_.close();
    if (thread_.joinable()) thread_.join();
  }
  // Starts writing `bytes` bytes of each of the band's C, M and K buffers.
  void start(const Band& band, std::size_t bytes) {
    if (threaded_) {
      jobs_.put(Job{&band, bytes});
    } else {
      (void)results_.put(write(Job{&band, bytes}));
    }
  }
  // Waits for them; the first failure, and in *plate the plate it hit.
  Error wait(std::size_t* plate) {
    Done done = *results_.take();
    *plate = done.plate;
    return std::move(done.error);
  }

 private:
  struct Job {
    const Band* band;
    std::size_t bytes;
  };
  struct Done {
    Error error;
    std::size_t plate = 0;
  };

  void run() {
    while (const std::optional<Job> job = jobs_.take()) results_.put(write(*job));
  }

  Done write(const Job& job) {
    Done done;
    for (const std::size_t plate : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      done.error = plates_.appendTo(plate, {job.band->inks[plate].get(), job.bytes});
      if (!done.error.ok()) {
        done.plate = plate;
        break;
      }
      if (tallies_ != nullptr) (*tallies_)[plate].addRows({job.band->inks[plate].get(), job.bytes});
    }
    return done;
  }

  AllOrNonePlateSet& plates_;
  PlateInkTallies* tallies_;
  // One band at a time: the caller waits for each before the next.
  BoundedQueue<Job> jobs_{1};
  BoundedQueue<Done> results_{1};
  bool threaded_ = false;
  std::thread thread_;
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

  const std::size_t chunkBytes = yellowChunkBytes(w, static_cast<std::size_t>(bandRows));
  const std::unique_ptr<std::uint8_t[]> yellow(new (std::nothrow) std::uint8_t[4 * chunkBytes]);
  if (!yellow) return Error::outOfMemory();
  std::uint8_t* const y = yellow.get();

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

  const YellowPlates out{y, y + chunkBytes, y + 2 * chunkBytes, y + 3 * chunkBytes};
  const std::array<std::pair<std::size_t, const std::uint8_t*>, 4> yellowPlates = {
      {{2, out.y}, {4, out.angleC}, {5, out.angleM}, {6, out.angleK}}};
  Error writeError;
  std::unique_ptr<ProcessPlateWriter> processPlates;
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
      writeError = plates.open(inputPath, width, height, format, threads);
      if (!writeError.ok()) break;
      processPlates = std::make_unique<ProcessPlateWriter>(plates, tallies);
    }
    const std::size_t bandBytes = static_cast<std::size_t>(band.rows) * w;
    processPlates->start(band, bandBytes);
    std::size_t failedPlate = 0;
    writeError = redistributeInChunks(
        {band.inks[0].get(), band.inks[1].get(), band.inks[2].get(), band.inks[3].get()}, bandBytes,
        chunkBytes, inkThreshold, out, [&](std::size_t, std::size_t n) {
          for (const auto& [plate, chunk] : yellowPlates) {
            if (Error err = plates.appendTo(plate, {chunk, n}); !err.ok()) {
              failedPlate = plate;
              return err;
            }
            if (tallies != nullptr) (*tallies)[plate].addRows({chunk, n});
          }
          return Error();
        });
    // Of two failures, the one of the plate that comes first is reported.
    std::size_t processFailed = 0;
    Error processError = processPlates->wait(&processFailed);
    if (!processError.ok() && (writeError.ok() || processFailed < failedPlate))
      writeError = std::move(processError);
    if (!writeError.ok()) break;
    round.free.put(&band);
  }
  processPlates.reset();
  round.close();
  if (reader.joinable()) reader.join();
  if (!writeError.ok() || !readError->ok()) return writeError;
  return plates.commit();
}
