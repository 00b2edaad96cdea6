/*
 * Turns a CMYK or YCCK JPEG into four separate ink planes, a few rows at a time. Bytes are pulled
 * from the source in pieces into a libjpeg session, whose interleaved rows are then split into
 * planes. Opening reads the header and settles the colour; the first read of rows starts the
 * decompression, and reaching the last row finishes it. The band source wraps the same reader,
 * sizes its bands from the width, and is made only once the colour has been accepted and the
 * caller's size callback has agreed.
 */
#include "sources/jpeg_source.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codecs/jpeg_session.h"

namespace sources {
namespace {

using codecs::CodedInput;
namespace jpeg = codecs::jpeg;

// The file's bytes in order, a piece at a time.
class SourceInput : public CodedInput {
 public:
  explicit SourceInput(ByteSource& source) : source_(source), size_(source.size()) {}

  // The piece points into buffer_, so it holds only until the next call. An empty piece without an
  // error means the end: 100000 bytes come as 65536, then 34464, then nothing, if the source fills
  // each read.
  Error next(std::span<const std::uint8_t>* piece) override {
    *piece = {};
    if (position_ >= size_) return Error();
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size_ - position_));
    std::size_t got = 0;
    if (Error err = source_.readAt(position_, std::span(buffer_.data(), n), &got); !err.ok())
      return err;
    // Advances by what was read, not by what was asked, so a short read is continued where it
    // stopped.
    position_ += got;
    *piece = std::span<const std::uint8_t>(buffer_.data(), got);
    return Error();
  }

 private:
  static constexpr std::size_t kPieceSize = 64 * 1024;
  ByteSource& source_;
  const std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kPieceSize);
};

JpegColor colorOf(const jpeg_decompress_struct& info) {
  switch (info.num_components) {
    case 1:
      return JpegColor::kGray;
    case 3:
      return JpegColor::kRgb;
    case 4:
      // Four components alone do not tell the model; the colour space libjpeg inferred from the
      // markers does.
      if (info.jpeg_color_space == JCS_CMYK) return JpegColor::kCmyk;
      if (info.jpeg_color_space == JCS_YCCK) return JpegColor::kYcck;
      return JpegColor::kOther;
    default:
      return JpegColor::kOther;
  }
}

class JpegFileReader final : public JpegFile {
 public:
  JpegFileReader(ByteSource& source, const JpegFileOptions& options)
      : input_(source), options_(options) {}

  // Must succeed before anything else is called, since the size and the colour come from the
  // header.
  Error open() {
    jpeg_decompress_struct& info = session_.info();
    session_.setInput(input_);
    // libjpeg keeps its limit in a long, which is 32 bits on some platforms, so a larger limit is
    // clamped rather than wrapped. Zero leaves libjpeg's own setting alone.
    if (options_.maxMemory != 0) {
      info.mem->max_memory_to_use = static_cast<long>(
          std::min<std::uint64_t>(options_.maxMemory, std::numeric_limits<long>::max()));
    }
    if (Error err = session_.guard([&] { jpeg_read_header(&info, TRUE); }); !err.ok()) return err;
    color_ = colorOf(info);
    if (!cmyk()) return Error();
    // Set between the header, whose reading resets these fields to defaults, and the start of
    // decompression, which acts on them. CMYK output makes libjpeg convert YCCK itself.
    info.out_color_space = JCS_CMYK;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    return Error();
  }

  std::int64_t width() const override { return session_.info().image_width; }
  std::int64_t height() const override { return session_.info().image_height; }
  JpegColor color() const override { return color_; }
  bool progressive() const override { return session_.info().progressive_mode != 0; }

  Error readRows(std::size_t rows, const std::array<std::uint8_t*, 4>& planes,
                 std::size_t stride) override {
    // The first decoding error is kept and given again, so libjpeg is not called again after a
    // failure.
    if (!failure_.ok()) return failure_;
    if (!cmyk()) return Error::failure("not a CMYK JPEG file");
    failure_ = decodeRows(rows, planes, stride);
    return failure_;
  }

 private:
  static constexpr unsigned kRows = 16;

  bool cmyk() const { return color_ == JpegColor::kCmyk || color_ == JpegColor::kYcck; }

  Error decodeRows(std::size_t rows, const std::array<std::uint8_t*, 4>& planes,
                   std::size_t stride) {
    jpeg_decompress_struct& info = session_.info();
    if (!started_) {
      // A multi-scan file is read whole here, into libjpeg's coefficients.
      if (Error err = session_.guard([&] { jpeg_start_decompress(&info); }); !err.ok()) return err;
      started_ = true;
      // Four samples a pixel: a width of 101 gives rows of 404 bytes and a buffer of 6464.
      // output_width is settled only by the start above.
      rowBytes_ = std::size_t{info.output_width} * 4;
      buffer_.resize(rowBytes_ * kRows);
    }
    std::size_t done = 0;
    // Asking for more rows than remain is allowed: with 67 rows read 16 at a time, the fifth call
    // decodes 3.
    while (done < rows && info.output_scanline < info.output_height) {
      JSAMPROW pointers[kRows];
      const auto want = static_cast<unsigned>(std::min<std::size_t>(kRows, rows - done));
      for (unsigned r = 0; r < want; ++r) pointers[r] = buffer_.data() + r * rowBytes_;
      JDIMENSION got = 0;
      if (Error err = session_.guard([&] { got = jpeg_read_scanlines(&info, pointers, want); });
          !err.ok()) {
        return err;
      }
      // libjpeg may give fewer rows than wanted, so only those it gave are copied. The buffer is
      // refilled from its start each round, while the planes go on from row done.
      for (JDIMENSION r = 0; r < got; ++r)
        separate(buffer_.data() + r * rowBytes_, planes, (done + r) * stride);
      done += got;
    }
    // libjpeg rejects finishing before the last row is read, and finishing twice; the flag keeps a
    // later call at the end of the image from repeating it.
    if (info.output_scanline == info.output_height && !finished_) {
      // The rest of the file up to its end marker, where damage may still
      // show.
      finished_ = true;
      return session_.guard([&] { jpeg_finish_decompress(&info); });
    }
    return Error();
  }

  // Pixel 2 of a row is bytes 8 to 11, one for each plane. Bytes between the width and the stride
  // are left as they were.
  void separate(const std::uint8_t* row, const std::array<std::uint8_t*, 4>& planes,
                std::size_t at) const {
    const std::size_t width = session_.info().output_width;
    std::uint8_t* c = planes[0] + at;
    std::uint8_t* m = planes[1] + at;
    std::uint8_t* y = planes[2] + at;
    std::uint8_t* k = planes[3] + at;
    for (std::size_t x = 0; x < width; ++x) {
      c[x] = row[4 * x];
      m[x] = row[4 * x + 1];
      y[x] = row[4 * x + 2];
      k[x] = row[4 * x + 3];
    }
  }

  // Declared before session_, so destroyed after the session that reads from it.
  SourceInput input_;
  const JpegFileOptions options_;
  jpeg::Session session_;
  JpegColor color_ = JpegColor::kOther;
  bool started_ = false;
  bool finished_ = false;
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> buffer_;
  Error failure_;
};

// A band of a JPEG file holds about this many bytes of plate values. libjpeg
// decodes on one thread, so a band needs only be large enough for the
// writing of one band to overlap the decoding of the next.
constexpr std::uint64_t kJpegBandBytes = std::uint64_t{4} << 20;

// The bands of a JPEG file: rows as libjpeg decodes them, already in plate
// values.
class JpegBands final : public bands::CmykBandSource {
 public:
  // Needs an opened file: libjpeg refuses a header with a zero side, so the division and the clamp
  // hold. A width of 1000 gives 4194304 / 4000 = 1048 rows, or the height if that is less; very
  // wide rows still give 1.
  explicit JpegBands(std::unique_ptr<JpegFile> file) : file_(std::move(file)) {
    const auto rowBytes = static_cast<std::uint64_t>(file_->width()) * 4;
    bandRows_ = static_cast<std::int64_t>(std::clamp<std::uint64_t>(
        kJpegBandBytes / rowBytes, 1, static_cast<std::uint64_t>(file_->height())));
  }
  std::int64_t width() const override { return file_->width(); }
  std::int64_t height() const override { return file_->height(); }
  std::int64_t bandRows() const override { return bandRows_; }
  // The planes are packed, with the width as stride. The row buffer is allocated on the first
  // read, so running out of memory can show here.
  Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) override {
    try {
      return file_->readRows(static_cast<std::size_t>(rows), inks,
                             static_cast<std::size_t>(file_->width()));
    } catch (const std::bad_alloc&) {
      return Error::outOfMemory();
    }
  }

 private:
  std::unique_ptr<JpegFile> file_;
  std::int64_t bandRows_ = 1;
};

// A JPEG file of another colour model, refused as a TIFF file of that
// model is.
NotCmyk refusalOf(JpegColor color) {
  switch (color) {
    case JpegColor::kGray:
      return NotCmyk::kGray;
    case JpegColor::kRgb:
      return NotCmyk::kRgb;
    default:
      return NotCmyk::kOtherJpegColor;
  }
}

}  // namespace

Error openJpegFile(ByteSource& source, const JpegFileOptions& options,
                   std::unique_ptr<JpegFile>* file) {
  auto reader = std::make_unique<JpegFileReader>(source, options);
  if (Error err = reader->open(); !err.ok()) return err;
  *file = std::move(reader);
  return Error();
}

Error openJpegBands(ByteSource& source, const bands::BeforePixels& beforePixels,
                    const JpegFileOptions& options, std::unique_ptr<bands::CmykBandSource>* bands,
                    CmykRefusal* refusal) {
  try {
    std::unique_ptr<JpegFile> file;
    if (Error err = openJpegFile(source, options, &file); !err.ok()) return err;
    const JpegColor color = file->color();
    if (color != JpegColor::kCmyk && color != JpegColor::kYcck) {
      refusal->what = refusalOf(color);
      return Error::failure("not a CMYK JPEG file");
    }
    // Runs after the colour check and before any pixel is decoded; its error ends the opening with
    // *bands untouched.
    if (beforePixels) {
      if (Error err = beforePixels(file->width(), file->height()); !err.ok()) return err;
    }
    *bands = std::make_unique<JpegBands>(std::move(file));
    return Error();
  } catch (const std::bad_alloc&) {
    return Error::outOfMemory();
  }
}

}  // namespace sources
