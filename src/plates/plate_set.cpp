#include "plates/plate_set.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "base/inks.h"
#include "naming/naming.h"
#include "plates/plate_writing.h"
#include "plates/redistribute.h"
#include "runtime/log.h"
#include "tiffout/tiff_writer.h"

namespace {

constexpr std::uint64_t kHeadSize = 8;

// The bytes of a plate file before and after its pixels, taken from the one
// writer that lays plates out, so that plates written band by band side by
// side are byte for byte the plates it writes. The pixel bytes are passed
// over, never looked at.
class Framing final : public ByteSink, public PixelBands {
 public:
  explicit Framing(std::uint64_t pixels) : pixels_(pixels) {}

  Error write(std::span<const std::uint8_t> data) override {
    const std::uint64_t start = written_;
    written_ += data.size();
    const auto keep = [&](std::uint64_t from, std::uint64_t to, std::vector<std::uint8_t>* into) {
      if (from < to)
        into->insert(into->end(), data.begin() + static_cast<std::ptrdiff_t>(from - start),
                     data.begin() + static_cast<std::ptrdiff_t>(to - start));
    };
    keep(start, std::min(written_, kHeadSize), &head);
    keep(std::max(start, kHeadSize + pixels_), written_, &tail);
    return Error();
  }
  Error next(std::span<const std::uint8_t>* band) override {
    const std::uint64_t n = std::min<std::uint64_t>(pixels_ - given_, sizeof zeros_);
    given_ += n;
    *band = {zeros_, static_cast<std::size_t>(n)};
    return Error();
  }

  std::vector<std::uint8_t> head, tail;

 private:
  std::uint64_t pixels_;
  std::uint64_t written_ = 0;
  std::uint64_t given_ = 0;
  std::uint8_t zeros_[1 << 16] = {};
};

// A band of the yellow plates is worked out this many bytes at a time
// (whole rows, at least one), small enough to stay in the processor's cache
// while it is written out.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

}  // namespace

PlateSetWriter::~PlateSetWriter() = default;

Error PlateSetWriter::encodingError(std::size_t plate, Error cause) const {
  return Error::wrap(std::string("не удалось закодировать финальный канал ") +
                         plateLabel(static_cast<Plate>(plate)),
                     std::move(cause));
}

Error PlateSetWriter::open(const std::string& inputPath, std::int64_t width, std::int64_t height) {
  if (Error err = checkPlateSize(width, height); !err.ok()) return err;
  pixels_ = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  try {
    return create(inputPath, width, height);
  } catch (const std::bad_alloc&) {
    return Error::outOfMemory();
  }
}

Error PlateSetWriter::create(const std::string& inputPath, std::int64_t width,
                             std::int64_t height) {
  auto framing = std::make_unique<Framing>(pixels_);
  if (Error err = writeGrayscaleTiffInBands(*framing, width, height, *framing); !err.ok())
    return err;
  std::copy(framing->head.begin(), framing->head.end(), head_.begin());
  headBytes_ = {head_.data(), framing->head.size()};
  tailSize_ = framing->tail.size();
  tail_.reset(new std::uint8_t[tailSize_]);
  std::copy(framing->tail.begin(), framing->tail.end(), tail_.get());

  for (std::size_t i = 0; i < plates_.size(); ++i) {
    PlateFile& p = plates_[i];
    p.fileName = plateFile(inputPath, plateLabel(static_cast<Plate>(i)));
    if (Error err = platform::createReplacing(p.fileName, &p.file); !err.ok()) {
      return Error::wrap("не удалось создать финальный файл " + p.fileName, std::move(err));
    }
    p.file->reserve(grayscaleTiffSize(width, height));
  }
  for (std::size_t i = 0; i < plates_.size(); ++i) {
    if (Error err = plates_[i].file->write(headBytes_); !err.ok())
      return encodingError(i, std::move(err));
  }
  return Error();
}

Error PlateSetWriter::append(const std::array<std::span<const std::uint8_t>, 7>& bands) {
  for (std::size_t i = 0; i < plates_.size(); ++i) {
    if (Error err = appendTo(i, bands[i]); !err.ok()) return err;
  }
  return Error();
}

Error PlateSetWriter::appendTo(std::size_t plate, std::span<const std::uint8_t> band) {
  if (band.size() > pixels_ - appended_[plate]) {
    return Error::failure("tiffout: pixel bands do not add up to " + std::to_string(pixels_) +
                          " bytes");
  }
  if (Error err = plates_[plate].file->write(band); !err.ok())
    return encodingError(plate, std::move(err));
  appended_[plate] += band.size();
  return Error();
}

Error PlateSetWriter::commit() {
  if (std::any_of(appended_.begin(), appended_.end(),
                  [&](std::uint64_t n) { return n != pixels_; })) {
    return Error::failure("tiffout: pixel bands do not add up to " + std::to_string(pixels_) +
                          " bytes");
  }
  for (std::size_t i = 0; i < plates_.size(); ++i) {
    Error err = plates_[i].file->write({tail_.get(), tailSize_});
    if (err.ok()) err = plates_[i].file->close();
    if (!err.ok()) return encodingError(i, std::move(err));
  }
  // The earlier plates are freed once all seven new ones are in place, not
  // one by one between the moves, which then follow each other closely.
  for (PlateFile& p : plates_) p.file->holdEarlier();
  for (std::size_t i = 0; i < plates_.size(); ++i) {
    if (Error err = plates_[i].file->commit(); !err.ok()) {
      return Error::wrap(std::string("не удалось переместить финальный канал ") +
                             plateLabel(static_cast<Plate>(i)),
                         std::move(err));
    }
  }
  for (const PlateFile& p : plates_) logLine(" -> Файл-пластина сохранен: " + p.fileName);
  // Lets the earlier plates go.
  for (PlateFile& p : plates_) p.file.reset();
  return Error();
}

Error writePlateSet(const std::array<GrayView, 4>& channels, const std::string& inputPath,
                    std::uint8_t inkThreshold) {
  if (Error err = checkChannelSizes(channels); !err.ok()) return err;
  const GrayView& c = channels[0];
  PlateSetWriter writer;
  if (Error err = writer.open(inputPath, c.width, c.height); !err.ok()) return err;
  const auto width = static_cast<std::size_t>(c.width);
  const std::size_t pixels = width * static_cast<std::size_t>(c.height);
  const std::size_t rowsPerBand =
      std::max<std::size_t>(kBandBytes / std::max<std::size_t>(width, 1), 1);
  const std::size_t bandBytes = std::min(pixels, rowsPerBand * width);
  const std::unique_ptr<std::uint8_t[]> yellow(new (std::nothrow) std::uint8_t[4 * bandBytes]);
  if (!yellow) return Error::outOfMemory();
  for (std::size_t done = 0; done < pixels;) {
    const std::size_t n = std::min(bandBytes, pixels - done);
    const auto at = [&](std::size_t ink) { return channels[ink].pixels + done; };
    std::uint8_t* const y = yellow.get();
    const YellowPlates out{y, y + bandBytes, y + 2 * bandBytes, y + 3 * bandBytes};
    redistributeYellow(at(0), at(1), at(2), at(3), n, inkThreshold, out);
    const std::array<std::span<const std::uint8_t>, 7> bands = {
        std::span<const std::uint8_t>(at(0), n),
        {at(1), n},
        {out.y, n},
        {at(3), n},
        {out.angleC, n},
        {out.angleM, n},
        {out.angleK, n}};
    if (Error err = writer.append(bands); !err.ok()) return err;
    done += n;
  }
  return writer.commit();
}
