// A JPEG encoder for tests and fuzz seeds, over libjpeg: CMYK, YCCK, RGB
// and gray datastreams, baseline or progressive, whole or abbreviated (the
// tables apart, as TIFF files keep them). Header-only; link libjpeg.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "testing/memory_io.h"

namespace testsupport {

struct JpegEncoding {
  J_COLOR_SPACE input = JCS_CMYK;   // what `pixels` hold: CMYK, RGB or GRAYSCALE
  J_COLOR_SPACE stored = JCS_CMYK;  // what the datastream holds: CMYK, YCCK, YCbCr, RGB, GRAYSCALE
  int quality = 90;
  bool progressive = false;
  bool adobeMarker = true;             // APP14 (libjpeg writes it for CMYK and YCCK)
  bool jfifMarker = false;             // APP0
  bool withTables = true;              // false: an abbreviated datastream, tables left out
  int hSampling0 = 1, vSampling0 = 1;  // the first component's sampling factors; the others' are 1
  int restartRows = 0;                 // a restart marker every N MCU rows
};

namespace jpegtest {
inline void configure(jpeg_compress_struct& c, int width, int height, const JpegEncoding& e) {
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = e.input == JCS_CMYK ? 4 : e.input == JCS_GRAYSCALE ? 1 : 3;
  c.in_color_space = e.input;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, e.stored);
  jpeg_set_quality(&c, e.quality, TRUE);
  c.write_Adobe_marker = e.adobeMarker ? TRUE : FALSE;
  c.write_JFIF_header = e.jfifMarker ? TRUE : FALSE;
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = i == 0 ? e.hSampling0 : 1;
    c.comp_info[i].v_samp_factor = i == 0 ? e.vSampling0 : 1;
  }
  c.restart_in_rows = e.restartRows;
  if (e.progressive) jpeg_simple_progression(&c);
}

struct Output {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  Bytes take() {
    Bytes out(data, data + size);
    std::free(data);
    data = nullptr;
    return out;
  }
};
}  // namespace jpegtest

// YCCK with the first component sampled 2x2, the way Adobe's YCCK files
// usually come.
inline JpegEncoding subsampledYcck() {
  JpegEncoding e;
  e.stored = JCS_YCCK;
  e.hSampling0 = 2;
  e.vSampling0 = 2;
  return e;
}

namespace jpegtest {
// Runs `write` on a compressor set up for `e` that writes to memory and
// returns what it wrote.
template <typename Write>
Bytes compress(int width, int height, const JpegEncoding& e, Write write) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  Output out;
  jpeg_mem_dest(&c, &out.data, &out.size);
  configure(c, width, height, e);
  write(c);
  jpeg_destroy_compress(&c);
  return out.take();
}
}  // namespace jpegtest

// `pixels`: width * height pixels of e.input's components, top row first.
inline Bytes encodeJpeg(const Bytes& pixels, int width, int height, const JpegEncoding& e = {}) {
  return jpegtest::compress(width, height, e, [&](jpeg_compress_struct& c) {
    if (!e.withTables) jpeg_suppress_tables(&c, TRUE);
    jpeg_start_compress(&c, e.withTables ? TRUE : FALSE);
    const std::size_t rowBytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(c.input_components);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + c.next_scanline * rowBytes);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
  });
}

// The tables-only datastream that goes with abbreviated datastreams of the
// same encoding: a TIFF file's JPEGTables.
inline Bytes jpegTables(int width, int height, const JpegEncoding& e = {}) {
  return jpegtest::compress(width, height, e,
                            [](jpeg_compress_struct& c) { jpeg_write_tables(&c); });
}

}  // namespace testsupport
