#include "sources/tiff_cmyk.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/checked_math.h"
#include "base/parallel.h"
#include "codecs/block_output.h"
#include "codecs/compressions.h"
#include "platform/pixel_buffer.h"
#include "sources/cmyk_band_plan.h"
#include "sources/cmyk_classify.h"
#include "sources/cmyk_rows.h"
#include "tiffformat/tiff_format.h"
#include "tiffin/block_decoder.h"
#include "tiffin/block_stream.h"
#include "tiffin/directory.h"
#include "tiffin/messages.h"

namespace sources {
namespace {

using tiffin::BlockArea;
using tiffin::BlockDecoder;
using tiffin::BlockOutput;
using tiffin::BlockRequest;
using tiffin::BlockStream;
using tiffin::Directory;
using tiffin::endOfFile;
using tiffin::Field;
using tiffin::invalidFormat;
using tiffin::isUncompressed;

namespace tag = tiff::tag;
namespace compression = tiff::compression;

// The tags this reader consults; every other tag is skipped unread.
constexpr std::uint16_t kOwnTags[] = {tag::kSamplesPerPixel, tag::kPlanarConfiguration,
                                      tag::kInkSet, tag::kJpegTables};
constexpr auto kConsulted = tiffin::withTags(kOwnTags);

// JPEGTables is UNDEFINED by type: its bytes are a JPEG datastream.
constexpr std::uint16_t kByteTags[] = {tag::kJpegTables};

// A growable buffer whose new bytes are left uninitialised: every byte used
// is written before it is read.
class Scratch {
 public:
  // Null when the memory cannot be had.
  std::uint8_t* ensure(std::size_t n) {
    if (n > capacity_) {
      data_.reset();
      capacity_ = 0;
      data_.reset(new (std::nothrow) std::uint8_t[n]);
      if (!data_) return nullptr;
      capacity_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// What one decoding thread owns.
struct Worker {
  explicit Worker(ByteSource& source) : blocks(source) {}
  BlockDecoder blocks;  // with its buffer for compressed data
  Scratch output;       // one decompressed strip or tile, or one band of rows
};

class CmykDecoder {
 public:
  CmykDecoder(ByteSource& source, unsigned threads, std::uint64_t bandBytes)
      : source_(source), fileSize_(source.size()), threads_(threads), bandBytes_(bandBytes) {}

  // Reads and checks the directory; `beforePixels` then sees the size.
  Error open(const bands::BeforePixels& beforePixels, CmykRefusal* refusal);
  std::uint64_t width() const { return plan_.width; }
  std::uint64_t height() const { return plan_.height; }
  std::uint64_t bandRows() const { return plan_.bandRows; }
  // Decodes image rows [y0, y0 + rows) into inks[k] (rows * width bytes
  // each), bands in order from the top.
  Error readBand(std::uint64_t y0, std::uint64_t rows, std::uint8_t* const* inks);
  Error readBandOnce(std::uint64_t y0, std::uint64_t rows, std::uint8_t* const* inks);

 private:
  // One piece of a band's work: rows [rowBegin, rowEnd) of one block.
  struct Item {
    std::uint64_t block;
    std::uint64_t rowBegin, rowEnd;
    BlockStream* stream;    // for a block decoded a band at a time,
    std::uint8_t* decoded;  // which puts the item's rows here
  };
  // Where a band's rows go: the four ink buffers, whose first row is image
  // row y0, and a planar file's alpha rows for the band.
  struct BandTarget {
    std::uint64_t y0;
    std::uint8_t* const* inks;
    std::uint8_t* alpha;
  };
  Error setBlockFormat(std::uint32_t samples);
  Error decodeItem(const Item& item, const BandTarget& target, Worker& worker);
  Error runItems(const std::vector<Item>& items, const BandTarget& target);
  // The items of planes [firstPlane, endPlane) for image rows [y0, y1), in
  // reading order.
  Error bandItems(std::uint64_t firstPlane, std::uint64_t endPlane, std::uint64_t y0,
                  std::uint64_t y1, std::vector<Item>* items);
  BlockRequest request(std::uint64_t block) const;
  const Field& field(std::uint16_t tag) const { return directory_.field(tag); }

  ByteSource& source_;
  const std::uint64_t fileSize_;
  const unsigned threads_;
  const std::uint64_t bandBytes_;
  Directory directory_;

  // How the image is read, as the directory says.
  CmykBandPlan plan_;
  // The file's compression in the table, and what a JPEG block's decoder
  // needs besides the block's width.
  const codecs::Compression* codec_ = nullptr;
  unsigned components_ = 1;
  std::span<const std::uint8_t> tables_;
  // A planar file's alpha rows of the band, decoded before the inks when
  // they are premultiplied: bytesPerSample bytes a pixel.
  PixelBuffer alpha_;
  // A block decoded a band at a time: its stream, and the rows asked of it
  // for the next band, which it decodes while this band is written.
  // The rows come before the stream: members go in reverse order, and the
  // stream's thread may be writing into the rows until the stream is gone.
  struct Streamed {
    std::unique_ptr<std::uint8_t[]> rows;
    std::unique_ptr<BlockStream> stream;
    std::uint64_t rowBegin = 0, rowEnd = 0;
    std::uint64_t keepBytes = 0;  // bytes of each row inside the image
  };
  // Asks `s` for rows [rowBegin, rowEnd) of its block.
  Error ask(Streamed& s, std::uint64_t rowBegin, std::uint64_t rowEnd);
  // The blocks a band has begun and not finished.
  std::map<std::uint64_t, Streamed> streams_;
  // The failure of a band, which every later band gets too: its streams
  // may still be filling rows that were asked for, and are not asked
  // again.
  Error failed_;
};

// What a block's decoder needs: a JPEG block is one JPEG datastream of the
// block's width and samples (one plane's sample when planar), its tables in
// JPEGTables when they are not in the block.
Error CmykDecoder::setBlockFormat(std::uint32_t samples) {
  codec_ = codecs::findCompression(plan_.compression);
  if (plan_.compression != compression::kJpeg) return Error();
  const Field& tables = field(tag::kJpegTables);
  if (tables.present && tables.type != tiff::type::kByte && tables.type != tiff::type::kUndefined) {
    return invalidFormat("JPEGTables is not a byte field");
  }
  if (plan_.grid.blockWidth > std::numeric_limits<std::uint32_t>::max())
    return invalidFormat("image too large");
  tables_ = tables.bytes;
  components_ = plan_.planar ? 1 : samples;
  return Error();
}

BlockRequest CmykDecoder::request(std::uint64_t block) const {
  const auto index = static_cast<std::uint32_t>(block);
  BlockRequest r;
  r.compression = plan_.compression;
  r.offset = plan_.grid.offsets->at(index);
  r.byteCount = plan_.grid.byteCounts->at(index);
  r.reverseBits = plan_.reverseBits;
  r.width = plan_.grid.blockWidth;
  r.components = components_;
  r.tables = tables_;
  return r;
}

// One work item: a whole compressed block, the rows of a band from a
// block decoded a band at a time, or a run of rows of an uncompressed one.
Error CmykDecoder::decodeItem(const Item& item, const BandTarget& target, Worker& worker) {
  const std::uint64_t plane = plan_.planar ? item.block / plan_.grid.perPlane : 0;
  const std::uint64_t inPlane = item.block % plan_.grid.perPlane;
  const BlockArea area = plan_.grid.area(inPlane);
  const std::uint64_t x0 = area.x0, blockY0 = area.y0, usedCols = area.usedCols,
                      usedRows = area.usedRows;
  const std::uint64_t rowBegin = item.rowBegin;
  const std::uint64_t rowEnd = item.rowEnd;
  // The bytes the block's pixels inside the image need: every stored row up
  // to the last one, which is needed only as far as the image's edge.
  const std::uint64_t lastRow = usedCols * plan_.pixelBytes;
  const std::uint64_t needed = addSaturating(mulSaturating(usedRows - 1, plan_.rowBytes), lastRow);

  // Where the rows go: the band's ink buffers, or for the alpha plane of a
  // planar file the band's alpha rows; and where a planar ink block finds
  // its alpha.
  const std::uint64_t firstPixel = (blockY0 + rowBegin - target.y0) * plan_.width + x0;
  const bool alphaPlane = plan_.planar && plane == 4;
  std::uint8_t* dst[4];
  std::size_t dstRowBytes = static_cast<std::size_t>(plan_.width);
  RowSeparator::AlphaRows alphaRows;
  if (alphaPlane) {
    dst[0] = target.alpha + firstPixel * plan_.format.bytesPerSample;
    dstRowBytes = static_cast<std::size_t>(plan_.width * plan_.format.bytesPerSample);
  } else {
    for (std::size_t k = 0; k < plan_.format.inks; ++k)
      dst[k] = target.inks[plan_.planar ? plane : k] + firstPixel;
    if (plan_.planar && plan_.format.premultiplied) {
      alphaRows.first = target.alpha + firstPixel * plan_.format.bytesPerSample;
      alphaRows.rowBytes = static_cast<std::size_t>(plan_.width * plan_.format.bytesPerSample);
    }
  }
  const auto separator = [&](const std::uint8_t* data, std::uint64_t stride) {
    return RowSeparator(
        plan_.format,
        alphaPlane ? RowSeparator::Target::kAlphaPlane : RowSeparator::Target::kPlates, data,
        static_cast<std::size_t>(stride), static_cast<std::size_t>(usedCols), 0,
        static_cast<std::size_t>(rowEnd - rowBegin), dst, dstRowBytes, alphaRows);
  };

  if (item.stream != nullptr) {
    if (Error err = item.stream->finish(); !err.ok()) return err;
    // A stream hands over only the rows' bytes inside the image.
    RowSeparator rows = separator(item.decoded, usedCols * plan_.pixelBytes);
    rows.finish();
    return Error();
  }

  BlockRequest r = request(item.block);
  std::uint64_t capacity;
  if (isUncompressed(plan_.compression)) {
    if (r.offset > fileSize_ || r.byteCount > fileSize_ - r.offset) return endOfFile();
    if (r.byteCount < needed) return invalidFormat("not enough pixel data");
    // Only this item's rows are read.
    r.offset += rowBegin * plan_.rowBytes;
    r.byteCount =
        (rowEnd - 1 - rowBegin) * plan_.rowBytes + (rowEnd == usedRows ? lastRow : plan_.rowBytes);
    capacity = r.byteCount;
  } else {
    const std::uint64_t available =
        r.offset >= fileSize_ ? 0 : std::min(r.byteCount, fileSize_ - r.offset);
    // Without a bound the block's own size is the limit.
    capacity = codec_->mostOutput != nullptr
                   ? std::min(needed, codec_->mostOutput(available, plan_.rowBytes))
                   : needed;
  }
  if (capacity > std::numeric_limits<std::size_t>::max()) return invalidFormat("image too large");

  BlockOutput out;
  out.data = worker.output.ensure(static_cast<std::size_t>(capacity));
  if (out.data == nullptr) return Error::outOfMemory();
  out.capacity = static_cast<std::size_t>(capacity);
  // Decoding stops once the block's pixels are there, however far its
  // stream runs on (several strips may even share one stream).
  out.wanted = isUncompressed(plan_.compression) ? capacity : needed;
  // Rows are separated as the decoder settles them, while they are still in
  // cache.
  RowSeparator rows = separator(out.data, plan_.rowBytes);
  out.onSettled = [](void* context, std::size_t n) {
    static_cast<RowSeparator*>(context)->settle(n);
  };
  out.context = &rows;
  Error err = worker.blocks.decode(r, out);
  if (!err.ok()) return err;
  if (out.produced < needed && !isUncompressed(plan_.compression))
    return invalidFormat("not enough pixel data");
  rows.finish();
  return Error();
}

// Runs a band's work items on up to threads_ threads, each thread with
// its own buffers; the error reported is the first in reading order.
Error CmykDecoder::runItems(const std::vector<Item>& items, const BandTarget& target) {
  return runInReadingOrder(
      items.size(), threads_ != 0 ? threads_ : availableCores(),
      [this] { return std::make_unique<Worker>(source_); },
      [&](std::size_t i, std::unique_ptr<Worker>& worker) {
        return decodeItem(items[i], target, *worker);
      });
}

Error CmykDecoder::ask(Streamed& s, std::uint64_t rowBegin, std::uint64_t rowEnd) {
  s.rows.reset(new (std::nothrow)
                   std::uint8_t[static_cast<std::size_t>((rowEnd - rowBegin) * s.keepBytes)]);
  if (!s.rows) return Error::outOfMemory();
  s.rowBegin = rowBegin;
  s.rowEnd = rowEnd;
  s.stream->start(rowEnd - rowBegin, s.rows.get());
  return Error();
}

Error CmykDecoder::bandItems(std::uint64_t firstPlane, std::uint64_t endPlane, std::uint64_t y0,
                             std::uint64_t y1, std::vector<Item>* items) {
  const std::uint64_t blockRows = plan_.grid.blockHeight;
  for (std::uint64_t plane = firstPlane; plane < endPlane; ++plane) {
    for (std::uint64_t br = y0 / blockRows; br * blockRows < y1; ++br) {
      const std::uint64_t blockY0 = br * blockRows;
      const std::uint64_t usedRows = std::min(blockRows, plan_.height - blockY0);
      const std::uint64_t r0 = std::max(y0, blockY0) - blockY0;
      const std::uint64_t r1 = std::min(y1, blockY0 + usedRows) - blockY0;
      for (std::uint64_t across = 0; across < plan_.grid.across; ++across) {
        const std::uint64_t block = plane * plan_.grid.perPlane + br * plan_.grid.across + across;
        if (isUncompressed(plan_.compression)) {
          for (std::uint64_t r = r0; r < r1; r += plan_.itemRows) {
            items->push_back({block, r, std::min(r1, r + plan_.itemRows), nullptr, nullptr});
          }
        } else if (!plan_.streamed) {
          items->push_back({block, r0, r1, nullptr, nullptr});
        } else {
          Streamed& st = streams_[block];
          if (!st.stream) {
            st.keepBytes = plan_.grid.area(block % plan_.grid.perPlane).usedCols * plan_.pixelBytes;
            st.stream = std::make_unique<BlockStream>(source_, request(block), plan_.rowBytes,
                                                      st.keepBytes, usedRows);
          }
          // The band before asked for these rows already, unless this is
          // the block's first band.
          if (!st.rows || st.rowBegin != r0 || st.rowEnd != r1) {
            if (Error err = ask(st, r0, r1); !err.ok()) return err;
          }
          items->push_back({block, r0, r1, st.stream.get(), st.rows.get()});
        }
      }
    }
  }
  return Error();
}

// The work of one band in reading order: a planar file's alpha rows first
// when the inks are premultiplied, then plane by plane (ink order, for a
// planar file), within a plane from top to bottom and left to right.
Error CmykDecoder::readBand(std::uint64_t y0, std::uint64_t rows, std::uint8_t* const* inks) {
  if (!failed_.ok()) return failed_;
  try {
    failed_ = readBandOnce(y0, rows, inks);
  } catch (const std::bad_alloc&) {
    failed_ = Error::outOfMemory();
  }
  return failed_;
}

Error CmykDecoder::readBandOnce(std::uint64_t y0, std::uint64_t rows, std::uint8_t* const* inks) {
  const std::uint64_t y1 = y0 + rows;
  const BandTarget target{y0, inks, alpha_.mutableData()};
  std::vector<Item> items;
  Error err;
  if (plan_.planesRead == 5) {
    err = bandItems(4, 5, y0, y1, &items);
    if (err.ok()) err = runItems(items, target);
  }
  if (err.ok()) {
    std::vector<Item> inkItems;
    err = bandItems(0, std::min<std::uint64_t>(plan_.planesRead, 4), y0, y1, &inkItems);
    if (err.ok()) err = runItems(inkItems, target);
    items.insert(items.end(), inkItems.begin(), inkItems.end());
  }
  if (!plan_.streamed || !err.ok()) return err;

  // Each block decoded a band at a time goes on with the next band's rows
  // while this band is written, or is done with.
  const std::uint64_t blockRows = plan_.grid.blockHeight;
  const std::uint64_t nextRows =
      std::min(plan_.bandRows, plan_.height - std::min(plan_.height, y1));
  for (const Item& item : items) {
    const std::uint64_t inPlane = item.block % plan_.grid.perPlane;
    const std::uint64_t blockY0 = (inPlane / plan_.grid.across) * blockRows;
    const std::uint64_t usedRows = std::min(blockRows, plan_.height - blockY0);
    if (item.rowEnd == usedRows) {
      streams_.erase(item.block);
      continue;
    }
    const std::uint64_t next = std::min(y1 + nextRows, blockY0 + usedRows) - blockY0;
    if (Error e = ask(streams_[item.block], item.rowEnd, next); !e.ok()) return e;
  }
  return Error();
}

Error CmykDecoder::open(const bands::BeforePixels& beforePixels, CmykRefusal* refusal) {
  // Read as libtiff reads it, so that a file whose entries are out of order
  // gives the plates that platesep makes of it through ImageMagick.
  Error err = readDirectory(source_, kConsulted, nullptr, &directory_, true, kByteTags,
                            tiffin::TagOrder::kAsLibtiff);
  if (!err.ok()) return err;
  *refusal = classifyCmyk(directory_);
  if (refusal->what != NotCmyk::kNone) return Error::failure("not a CMYK TIFF file");
  err = planCmykBands(directory_, bandBytes_, &plan_);
  if (!err.ok()) return err;
  err = setBlockFormat(plan_.samples);
  if (!err.ok()) return err;
  if (beforePixels) {
    err = beforePixels(static_cast<std::int64_t>(plan_.width),
                       static_cast<std::int64_t>(plan_.height));
    if (!err.ok()) return err;
  }
  if (plan_.planesRead == 5) {
    // The alpha rows of a band, kept while the inks are divided by them.
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(plan_.width * plan_.bandRows,
                               std::uint64_t{plan_.format.bytesPerSample}, &bytes) ||
        bytes > std::numeric_limits<std::size_t>::max() ||
        !alpha_.allocate(static_cast<std::size_t>(bytes))) {
      return Error::outOfMemory();
    }
  }
  return Error();
}

// The bands of a TIFF file, for the plates to be made from.
class TiffCmykBands final : public bands::CmykBandSource {
 public:
  explicit TiffCmykBands(std::unique_ptr<CmykDecoder> decoder) : decoder_(std::move(decoder)) {}
  std::int64_t width() const override { return static_cast<std::int64_t>(decoder_->width()); }
  std::int64_t height() const override { return static_cast<std::int64_t>(decoder_->height()); }
  std::int64_t bandRows() const override { return static_cast<std::int64_t>(decoder_->bandRows()); }
  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    // Memory a band cannot get ends the reading with an error, never the
    // process.
    Error err;
    try {
      err = decoder_->readBand(next_, static_cast<std::uint64_t>(rows), inks.data());
    } catch (const std::bad_alloc&) {
      err = Error::outOfMemory();
    }
    next_ += static_cast<std::uint64_t>(rows);
    return err;
  }

 private:
  std::unique_ptr<CmykDecoder> decoder_;
  std::uint64_t next_ = 0;
};

}  // namespace

Error openTiffCmykBands(ByteSource& source, const bands::BeforePixels& beforePixels,
                        std::unique_ptr<bands::CmykBandSource>* bands, CmykRefusal* refusal,
                        unsigned threads, std::uint64_t bandBytes) {
  *refusal = CmykRefusal{};
  try {
    auto decoder = std::make_unique<CmykDecoder>(source, threads,
                                                 bandBytes != 0 ? bandBytes : kDefaultBandBytes);
    if (Error err = decoder->open(beforePixels, refusal); !err.ok()) return err;
    *bands = std::make_unique<TiffCmykBands>(std::move(decoder));
    return Error();
  } catch (const std::bad_alloc&) {
    return Error::outOfMemory();
  }
}

}  // namespace sources
