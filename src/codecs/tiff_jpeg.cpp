#include "codecs/tiff_jpeg.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "codecs/coded_pieces.h"
#include "codecs/jpeg_session.h"

namespace codecs {
namespace {

class TiffJpegDecompressor final : public Decompressor {
 public:
  explicit TiffJpegDecompressor(TiffJpegFormat format) : format_(std::move(format)) {}

  Error decode(CodedInput& in, BlockOutput& out) override {
    Error err = run(in, out);
    // A block's own tables must not stay for the next one: blocks are
    // shared out among decoders in no fixed order, and each must decode
    // the same wherever it lands.
    session_.reset();
    return err;
  }

 private:
  // Rows handed to the taker at a time.
  static constexpr unsigned kRows = 16;

  Error run(CodedInput& in, BlockOutput& out) {
    jpeg_decompress_struct& info = session_.info();
    if (format_.maxMemory != 0) {
      info.mem->max_memory_to_use = static_cast<long>(
          std::min<std::uint64_t>(format_.maxMemory, std::numeric_limits<long>::max()));
    }
    if (!format_.tables.empty()) {
      SpanInput tables(format_.tables);
      session_.setInput(tables);
      if (Error err = session_.guard([&] { jpeg_read_header(&info, FALSE); }); !err.ok())
        return err;
    }
    session_.setInput(in);
    if (Error err = session_.guard([&] { jpeg_read_header(&info, TRUE); }); !err.ok()) return err;
    if (info.image_width != format_.width) {
      return Error::failure("jpeg: data " + std::to_string(info.image_width) +
                            " pixels wide, the block " + std::to_string(format_.width));
    }
    if (static_cast<unsigned>(info.num_components) != format_.components) {
      return Error::failure("jpeg: data with " + std::to_string(info.num_components) +
                            " components, the block " + std::to_string(format_.components));
    }
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info& component = info.comp_info[c];
      if (component.h_samp_factor != 1 || component.v_samp_factor != 1) {
        return Error::failure("jpeg: sampling factors " + std::to_string(component.h_samp_factor) +
                              "," + std::to_string(component.v_samp_factor) +
                              " where TIFF asks 1,1");
      }
    }
    // The samples as coded: the file's Photometric says what they are, not
    // the datastream's colour space, so a YCCK block keeps its YCCK values.
    info.jpeg_color_space = JCS_UNKNOWN;
    info.out_color_space = JCS_UNKNOWN;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    if (Error err = session_.guard([&] { jpeg_start_decompress(&info); }); !err.ok()) return err;

    const std::size_t rowBytes = std::size_t{info.output_width} * format_.components;
    if (rows_.size() < rowBytes * kRows) rows_.resize(rowBytes * kRows);
    while (info.output_scanline < info.output_height) {
      JSAMPROW pointers[kRows];
      for (unsigned r = 0; r < kRows; ++r) pointers[r] = rows_.data() + r * rowBytes;
      JDIMENSION got = 0;
      if (Error err = session_.guard([&] { got = jpeg_read_scanlines(&info, pointers, kRows); });
          !err.ok()) {
        return err;
      }
      if (got > 0 && !out.take({rows_.data(), got * rowBytes})) return Error();
    }
    // To the end of the datastream, where damage may still show.
    return session_.guard([&] { jpeg_finish_decompress(&info); });
  }

  const TiffJpegFormat format_;
  jpeg::Session session_;
  std::vector<std::uint8_t> rows_;
};

}  // namespace

std::unique_ptr<Decompressor> makeTiffJpegDecompressor(TiffJpegFormat format) {
  return std::make_unique<TiffJpegDecompressor>(std::move(format));
}

}  // namespace codecs
