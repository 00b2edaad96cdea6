#include "plates/plate_bands.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "plates/plate_set.h"
#include "plates/redistribute.h"

namespace {

// The yellow plates are worked out and written this many bytes at a time
// (whole rows, at least one): small enough to stay in the processor's cache
// until the system has copied them out to the files.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// One band's four ink buffers, and what became of its reading.
struct Slot {
  std::array<std::unique_ptr<std::uint8_t[]>, 4> inks;
  std::int64_t rows = 0;
  Error error;
  bool full = false;
};

// Two slots: the reader fills one while the writer empties the other.
class BandQueue {
 public:
  // ok() tells whether the memory could be had.
  explicit BandQueue(std::size_t bandBytes) {
    for (Slot& s : slots_) {
      for (auto& ink : s.inks) {
        ink.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(bandBytes, 1)]);
        ok_ = ok_ && ink != nullptr;
      }
    }
  }
  bool ok() const { return ok_; }
  Slot& emptySlot(std::size_t band) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slots_[band % 2];
    changed_.wait(lock, [&] { return !s.full || stop_; });
    return s;
  }
  void filled(Slot& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    s.full = true;
    changed_.notify_all();
  }
  Slot& fullSlot(std::size_t band) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slots_[band % 2];
    changed_.wait(lock, [&] { return s.full; });
    return s;
  }
  void emptied(Slot& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    s.full = false;
    changed_.notify_all();
  }
  // The writer gives up: the reader stops at its next band.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

 private:
  std::array<Slot, 2> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool ok_ = true;
};

// Writes the bands of the process plates (C, M and K, the inks unchanged)
// on a thread of its own while the caller works out and writes the four
// yellow plates: putting a gigabyte into the page cache costs about as much
// as decoding it, so the writing is shared out too.
class ProcessPlateWriter {
 public:
  ProcessPlateWriter(PlateSetWriter& writer, PlateInkTallies* tallies)
      : writer_(writer), tallies_(tallies), thread_([this] { run(); }) {}
  ~ProcessPlateWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  // Starts writing `bytes` bytes of each of the slot's C, M and K bands.
  void start(const Slot& slot, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot_ = &slot;
    bytes_ = bytes;
    pending_ = true;
    changed_.notify_all();
  }
  // Waits for them; the first failure, and in *plate the plate it hit.
  Error wait(std::size_t* plate) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !pending_; });
    *plate = failedPlate_;
    return error_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ || stop_; });
      if (stop_) return;
      const Slot& slot = *slot_;
      const std::size_t bytes = bytes_;
      lock.unlock();
      Error err;
      std::size_t failed = 0;
      for (const std::size_t plate : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        err = writer_.appendTo(plate, {slot.inks[plate].get(), bytes});
        if (!err.ok()) {
          failed = plate;
          break;
        }
        if (tallies_ != nullptr) (*tallies_)[plate].addRows({slot.inks[plate].get(), bytes});
      }
      lock.lock();
      error_ = std::move(err);
      failedPlate_ = failed;
      pending_ = false;
      changed_.notify_all();
    }
  }

  PlateSetWriter& writer_;
  PlateInkTallies* tallies_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const Slot* slot_ = nullptr;
  std::size_t bytes_ = 0;
  bool pending_ = false;
  bool stop_ = false;
  Error error_;
  std::size_t failedPlate_ = 0;
  std::thread thread_;
};

}  // namespace

Error writePlatesFromBands(bands::CmykBandSource& source, const std::string& inputPath,
                           std::uint8_t inkThreshold, const std::function<void()>& beforePlates,
                           Error* readError, PlateInkTallies* tallies) {
  const std::int64_t width = source.width();
  const std::int64_t height = source.height();
  PlateSetWriter writer;
  if (width == 0 || height == 0) {
    if (beforePlates) beforePlates();
    if (Error err = writer.open(inputPath, width, height); !err.ok()) return err;
    return writer.commit();
  }

  const std::int64_t bandRows = std::max<std::int64_t>(source.bandRows(), 1);
  const auto w = static_cast<std::size_t>(width);
  BandQueue queue(static_cast<std::size_t>(bandRows) * w);
  if (!queue.ok()) {
    *readError = Error::outOfMemory();
    return Error();
  }
  const std::size_t bands = static_cast<std::size_t>((height + bandRows - 1) / bandRows);

  // The reader: band after band into the free slot, until the last band, an
  // error, or the writer giving up.
  std::thread reader([&] {
    for (std::size_t b = 0; b < bands; ++b) {
      Slot& s = queue.emptySlot(b);
      if (queue.stopped()) return;
      s.rows = std::min<std::int64_t>(bandRows, height - static_cast<std::int64_t>(b) * bandRows);
      s.error = source.readBand(
          s.rows, {s.inks[0].get(), s.inks[1].get(), s.inks[2].get(), s.inks[3].get()});
      const bool failed = !s.error.ok();
      queue.filled(s);
      if (failed) return;
    }
  });

  const std::size_t chunkRows = std::max<std::size_t>(kChunkBytes / w, 1);
  const std::size_t chunkBytes = std::min(chunkRows, static_cast<std::size_t>(bandRows)) * w;
  std::vector<std::uint8_t> yellow(4 * chunkBytes);
  Error writeError;
  std::unique_ptr<ProcessPlateWriter> processPlates;
  for (std::size_t b = 0; b < bands; ++b) {
    Slot& s = queue.fullSlot(b);
    if (!s.error.ok()) {
      *readError = std::move(s.error);
      break;
    }
    if (b == 0) {
      // The plate files are made once the image has proved readable, as
      // when the whole image was read before them.
      if (beforePlates) beforePlates();
      writeError = writer.open(inputPath, width, height);
      if (!writeError.ok()) break;
      processPlates = std::make_unique<ProcessPlateWriter>(writer, tallies);
    }
    const std::size_t bandBytes = static_cast<std::size_t>(s.rows) * w;
    processPlates->start(s, bandBytes);
    std::size_t failedPlate = 0;
    for (std::size_t done = 0; done < bandBytes && writeError.ok();) {
      const std::size_t n = std::min(chunkBytes, bandBytes - done);
      const auto at = [&](std::size_t ink) { return s.inks[ink].get() + done; };
      std::uint8_t* const y = yellow.data();
      const YellowPlates out{y, y + chunkBytes, y + 2 * chunkBytes, y + 3 * chunkBytes};
      redistributeYellow(at(0), at(1), at(2), at(3), n, inkThreshold, out);
      const std::array<std::pair<std::size_t, const std::uint8_t*>, 4> yellowPlates = {
          {{2, out.y}, {4, out.angleC}, {5, out.angleM}, {6, out.angleK}}};
      for (const auto& [plate, band] : yellowPlates) {
        writeError = writer.appendTo(plate, {band, n});
        if (!writeError.ok()) {
          failedPlate = plate;
          break;
        }
        if (tallies != nullptr) (*tallies)[plate].addRows({band, n});
      }
      done += n;
    }
    // Of two failures, the one of the plate that comes first is reported.
    std::size_t processFailed = 0;
    Error processError = processPlates->wait(&processFailed);
    if (!processError.ok() && (writeError.ok() || processFailed < failedPlate))
      writeError = std::move(processError);
    queue.emptied(s);
    if (!writeError.ok()) break;
  }
  processPlates.reset();
  queue.stop();
  reader.join();
  if (!writeError.ok() || !readError->ok()) return writeError;
  return writer.commit();
}
