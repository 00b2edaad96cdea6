#include "sources/psd_source.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "codecs/block_output.h"
#include "codecs/inflate.h"
#include "codecs/packbits.h"
#include "codecs/stream.h"

namespace sources {
namespace {

constexpr std::uint64_t kDefaultBandBytes = std::uint64_t{8} << 20;
// The coded bytes of a ZIP stream are read in pieces of this size.
constexpr std::size_t kZipPiece = std::size_t{1} << 18;

// Reads exactly dst.size() bytes at `offset`; the layout has checked that
// they lie within the file, so a short read means the file shrank.
Error readExact(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> dst) {
  std::size_t got = 0;
  if (Error err = source.readAt(offset, dst, &got); !err.ok()) return err;
  if (got < dst.size()) return Error::failure("unexpected EOF");
  return Error();
}

// Stored values of `rows` rows to plate values, in place for 8 bits (where
// they are the same) or from 16-bit big-endian values.
void toPlates16(const std::uint8_t* stored, std::size_t samples, std::uint8_t* out) {
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = psdPlateValue16(static_cast<std::uint16_t>((stored[2 * i] << 8) | stored[2 * i + 1]));
  }
}

// ZIP with prediction stores each row as differences from the sample
// before it: bytes at 8 bits, big-endian words at 16.
void undoPrediction(std::uint8_t* row, std::uint64_t rowBytes, std::uint32_t depth) {
  if (depth == 8) {
    for (std::uint64_t i = 1; i < rowBytes; ++i)
      row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
    return;
  }
  std::uint16_t previous = 0;
  for (std::uint64_t i = 0; i + 1 < rowBytes; i += 2) {
    previous = static_cast<std::uint16_t>(previous + ((row[i] << 8) | row[i + 1]));
    row[i] = static_cast<std::uint8_t>(previous >> 8);
    row[i + 1] = static_cast<std::uint8_t>(previous);
  }
}

// The coded bytes of the image data, read in pieces as the inflater asks.
class FileInput final : public codecs::CodedInput {
 public:
  FileInput(ByteSource& source, std::uint64_t begin, std::uint64_t end)
      : source_(source), at_(begin), end_(end) {}
  Error next(std::span<const std::uint8_t>* piece) override {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - at_, kZipPiece));
    if (n == 0) {
      *piece = {};
      return Error();
    }
    if (buffer_.empty()) buffer_.resize(kZipPiece);
    if (Error err = readExact(source_, at_, std::span(buffer_.data(), n)); !err.ok()) return err;
    at_ += n;
    *piece = std::span<const std::uint8_t>(buffer_.data(), n);
    return Error();
  }

 private:
  ByteSource& source_;
  std::uint64_t at_, end_;
  std::vector<std::uint8_t> buffer_;
};

// One ink of a ZIP composite: an inflater of its own runs the stream from
// its start on a thread of its own, passes over the channels before the
// ink and hands the ink's bytes over as the reader asks for them. A zlib
// stream cannot be entered in the middle, so this costs the inflating of
// the channels before it again, but no memory beyond the inflater's.
class InkStream {
 public:
  InkStream(ByteSource& source, std::uint64_t begin, std::uint64_t end, std::uint64_t skip,
            std::uint64_t inkBytes)
      : skip_(skip), needed_(inkBytes) {
    thread_ = std::thread([this, &source, begin, end] { run(source, begin, end); });
  }
  ~InkStream() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  InkStream(const InkStream&) = delete;
  InkStream& operator=(const InkStream&) = delete;

  // Asks for the next n bytes of the ink, into dst; finish() waits for them.
  void start(std::uint64_t n, std::uint8_t* dst) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_.ok()) return;
    dst_ = dst;
    wanted_ = n;
    changed_.notify_all();
  }
  Error finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return wanted_ == 0 || finished_; });
    if (wanted_ > 0) {
      if (error_.ok()) error_ = psdInvalid("not enough pixel data");
      wanted_ = 0;
    }
    return error_;
  }

 private:
  void run(ByteSource& source, std::uint64_t begin, std::uint64_t end) {
    FileInput input(source, begin, end);
    codecs::BlockOutput out;
    out.wanted = skip_ + needed_;
    out.moreContext = this;
    out.onMore = [](void* self, std::span<const std::uint8_t> bytes) {
      return static_cast<InkStream*>(self)->take(bytes);
    };
    Error err;
    try {
      err = codecs::decodeDeflate(input, out);
    } catch (const std::bad_alloc&) {
      err = Error::outOfMemory();
    }
    if (err.ok() && out.produced < skip_ + needed_) err = psdInvalid("not enough pixel data");
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    if (error_.ok()) error_ = std::move(err);
    changed_.notify_all();
  }

  // On the inflating thread: passes over the channels before the ink, then
  // fills the bytes asked for, waiting for the reader to ask for more.
  bool take(std::span<const std::uint8_t> bytes) {
    if (skipped_ < skip_) {
      const auto k =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), skip_ - skipped_));
      skipped_ += k;
      bytes = bytes.subspan(k);
      if (bytes.empty()) return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (!bytes.empty()) {
      changed_.wait(lock, [&] { return wanted_ > 0 || stop_; });
      if (stop_) return false;
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), wanted_));
      std::memcpy(dst_, bytes.data(), k);
      dst_ += k;
      wanted_ -= k;
      bytes = bytes.subspan(k);
      if (wanted_ == 0) changed_.notify_all();
    }
    return true;
  }

  const std::uint64_t skip_;
  const std::uint64_t needed_;
  std::uint64_t skipped_ = 0;  // the inflating thread's own

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint8_t* dst_ = nullptr;
  std::uint64_t wanted_ = 0;
  bool finished_ = false;
  bool stop_ = false;
  Error error_;
  std::thread thread_;
};

class PsdBands final : public bands::CmykBandSource {
 public:
  PsdBands(ByteSource& source, PsdLayout layout, unsigned threads, std::uint64_t bandBytes)
      : source_(source), layout_(std::move(layout)), threads_(threads) {
    const std::uint64_t bandSamples = 4 * layout_.rowBytes;
    bandRows_ = static_cast<std::int64_t>(
        std::clamp<std::uint64_t>(bandBytes / bandSamples, 1, layout_.height));
  }

  std::int64_t width() const override { return layout_.width; }
  std::int64_t height() const override { return layout_.height; }
  std::int64_t bandRows() const override { return bandRows_; }

  bands::ImageFacts facts() const override {
    bands::ImageFacts facts;
    if (layout_.resolution) {
      // Photoshop keeps pixels per inch as 16.16 fixed point whatever unit
      // it shows; the unit field says only how it is shown.
      const auto fraction = [](std::uint32_t fixed, std::uint32_t* numerator,
                               std::uint32_t* denominator) {
        const std::uint32_t g = std::gcd(fixed, std::uint32_t{65536});
        *numerator = fixed / (g == 0 ? 1 : g);
        *denominator = 65536 / (g == 0 ? 65536 : g);
      };
      bands::Resolution r;
      fraction(layout_.resolution->horizontal, &r.xNumerator, &r.xDenominator);
      fraction(layout_.resolution->vertical, &r.yNumerator, &r.yDenominator);
      r.unit = bands::Resolution::Unit::kInch;
      facts.resolution = r;
    }
    facts.leftOutCount = static_cast<int>(layout_.extraChannels.size());
    // The names come as a list from the first extra channel on.
    for (const PsdExtraChannel& extra : layout_.extraChannels) {
      if (extra.name.empty()) break;
      facts.leftOutNames.push_back(extra.name);
    }
    return facts;
  }

  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    try {
      const auto n = static_cast<std::uint64_t>(rows);
      const Error err = layout_.compression == PsdCompression::kRaw   ? readRaw(n, inks)
                        : layout_.compression == PsdCompression::kRle ? readRle(n, inks)
                                                                      : readZip(n, inks);
      nextRow_ += n;
      return err;
    } catch (const std::bad_alloc&) {
      return Error::outOfMemory();
    }
  }

 private:
  // Runs `ink(k, scratch)` for the four inks side by side; the first ink's
  // error in ink order is the band's.
  template <class Ink>
  Error eachInk(Ink&& ink) {
    std::array<Error, 4> errors;
    parallelFor(4, threads_ == 0 ? availableCores() : threads_, [&](std::size_t k) {
      try {
        errors[k] = ink(static_cast<int>(k), scratch_[k]);
      } catch (const std::bad_alloc&) {
        errors[k] = Error::outOfMemory();
      }
    });
    for (const Error& err : errors) {
      if (!err.ok()) return err;
    }
    return Error();
  }

  std::uint64_t samples(std::uint64_t rows) const { return rows * layout_.width; }

  Error readRaw(std::uint64_t rows, const std::array<std::uint8_t*, 4>& inks) {
    const std::uint64_t bytes = rows * layout_.rowBytes;
    return eachInk([&](int k, std::vector<std::uint8_t>& scratch) {
      const std::uint64_t at =
          layout_.dataOffset +
          (std::uint64_t{static_cast<unsigned>(k)} * layout_.height + nextRow_) * layout_.rowBytes;
      if (layout_.depth == 8) {
        return readExact(source_, at, std::span(inks[k], static_cast<std::size_t>(bytes)));
      }
      scratch.resize(static_cast<std::size_t>(bytes));
      if (Error err = readExact(source_, at, scratch); !err.ok()) return err;
      toPlates16(scratch.data(), static_cast<std::size_t>(samples(rows)), inks[k]);
      return Error();
    });
  }

  Error readRle(std::uint64_t rows, const std::array<std::uint8_t*, 4>& inks) {
    return eachInk([&](int k, std::vector<std::uint8_t>& scratch) {
      const std::vector<std::uint64_t>& starts = layout_.rowStarts[k];
      const std::uint64_t begin = starts[nextRow_];
      const std::uint64_t codedBytes = starts[nextRow_ + rows] - begin;
      // The coded rows first, the decoded 16-bit row after them.
      const std::size_t rowAt = static_cast<std::size_t>(codedBytes);
      scratch.resize(rowAt + (layout_.depth == 16 ? layout_.rowBytes : 0));
      if (Error err = readExact(source_, begin, std::span(scratch.data(), rowAt)); !err.ok()) {
        return err;
      }
      for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint64_t y = nextRow_ + r;
        const std::span<const std::uint8_t> coded(
            scratch.data() + (starts[y] - begin),
            static_cast<std::size_t>(starts[y + 1] - starts[y]));
        std::uint8_t* plate = inks[k] + samples(r);
        codecs::BlockOutput out;
        out.data = layout_.depth == 8 ? plate : scratch.data() + rowAt;
        out.capacity = static_cast<std::size_t>(layout_.rowBytes);
        out.wanted = layout_.rowBytes;
        if (Error err = codecs::decodePackBits(coded, out); !err.ok()) return err;
        if (out.produced < layout_.rowBytes) {
          return psdInvalid("RLE row " + std::to_string(y) + " of channel " + std::to_string(k) +
                            " is short");
        }
        if (layout_.depth == 16) toPlates16(out.data, layout_.width, plate);
      }
      return Error();
    });
  }

  Error readZip(std::uint64_t rows, const std::array<std::uint8_t*, 4>& inks) {
    const std::uint64_t inkBytes = std::uint64_t{layout_.height} * layout_.rowBytes;
    if (streams_[0] == nullptr) {
      try {
        for (unsigned k = 0; k < 4; ++k) {
          streams_[k] = std::make_unique<InkStream>(source_, layout_.dataOffset, layout_.dataEnd,
                                                    k * inkBytes, inkBytes);
        }
      } catch (const std::system_error&) {
        return Error::failure("no thread could be started for the ZIP data");
      }
    }
    const std::uint64_t bytes = rows * layout_.rowBytes;
    const bool direct = layout_.depth == 8;
    for (int k = 0; k < 4; ++k) {
      std::uint8_t* dst = inks[k];
      if (!direct) {
        scratch_[k].resize(static_cast<std::size_t>(bytes));
        dst = scratch_[k].data();
      }
      streams_[k]->start(bytes, dst);
    }
    std::array<Error, 4> errors;
    for (int k = 0; k < 4; ++k) errors[k] = streams_[k]->finish();
    for (const Error& err : errors) {
      if (!err.ok()) return err;
    }
    for (int k = 0; k < 4; ++k) {
      std::uint8_t* stored = direct ? inks[k] : scratch_[k].data();
      if (layout_.compression == PsdCompression::kZipPredicted) {
        for (std::uint64_t r = 0; r < rows; ++r) {
          undoPrediction(stored + r * layout_.rowBytes, layout_.rowBytes, layout_.depth);
        }
      }
      if (!direct) toPlates16(stored, static_cast<std::size_t>(samples(rows)), inks[k]);
    }
    return Error();
  }

  ByteSource& source_;
  const PsdLayout layout_;
  const unsigned threads_;
  std::int64_t bandRows_ = 1;
  std::uint64_t nextRow_ = 0;
  std::array<std::vector<std::uint8_t>, 4> scratch_;
  std::array<std::unique_ptr<InkStream>, 4> streams_;
};

}  // namespace

Error openPsdBands(ByteSource& source, const bands::BeforePixels& beforePixels,
                   std::unique_ptr<bands::CmykBandSource>* bands, CmykRefusal* refusal,
                   unsigned threads, std::uint64_t bandBytes) {
  PsdLayout layout;
  if (Error err = readPsdLayout(source, &layout, refusal); !err.ok()) return err;
  if (beforePixels) {
    if (Error err = beforePixels(layout.width, layout.height); !err.ok()) return err;
  }
  try {
    *bands = std::make_unique<PsdBands>(source, std::move(layout), threads,
                                        bandBytes == 0 ? kDefaultBandBytes : bandBytes);
  } catch (const std::bad_alloc&) {
    return Error::outOfMemory();
  }
  return Error();
}

}  // namespace sources
