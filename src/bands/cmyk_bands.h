// A CMYK image read a band of rows at a time, top to bottom, as plate
// values (255 = no ink): what the plates are made from, whatever the file
// format behind it. Memory depends on the image's width and the file's own
// layout, never on its height.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace bands {

// A resolution as the file states it: pixels per unit on each axis, each a
// fraction as TIFF stores it (JPEG densities are whole numbers over 1).
struct Resolution {
  enum class Unit {
    kNone,  // only an aspect ratio: TIFF ResolutionUnit 1, JFIF units 0
    kInch,
    kCentimetre,
  };
  std::uint32_t xNumerator = 0;
  std::uint32_t xDenominator = 1;
  std::uint32_t yNumerator = 0;
  std::uint32_t yDenominator = 1;
  Unit unit = Unit::kInch;

  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// What a reader knows about the image beyond its pixels, for the plates
// and the run's log.
struct ImageFacts {
  // Absent when the file states no resolution at all.
  std::optional<Resolution> resolution;
  // Channels the file carries besides its inks that the plates leave out:
  // spot colours and saved selections, never an alpha (that is handled as
  // part of the inks). `leftOutNames` holds the names the file gives them,
  // in the file's order; it may be shorter than the count, or empty.
  int leftOutCount = 0;
  std::vector<std::string> leftOutNames;

  friend bool operator==(const ImageFacts&, const ImageFacts&) = default;
};

class CmykBandSource {
 public:
  virtual ~CmykBandSource() = default;

  virtual std::int64_t width() const = 0;
  virtual std::int64_t height() const = 0;
  // The rows of a full band: every band holds this many, the last one the
  // rows that are left. At least 1 for an image of at least one row.
  virtual std::int64_t bandRows() const = 0;

  // Decodes the next band, `rows` rows (bandRows(), or what is left), into
  // the four ink buffers (C, M, Y, K), rows * width() bytes each, row after
  // row. Called from one thread at a time, band after band. After an error
  // no further band is asked for; the error is the first fault in the order
  // the image is read.
  virtual Error readBand(std::int64_t rows, const std::array<std::uint8_t*, 4>& inks) = 0;

  // What the file says about the image besides its pixels; known once the
  // source is open, before any band is read.
  virtual ImageFacts facts() const { return {}; }
};

// Called by a reader once the file is known to be a CMYK image of this
// size, before any pixel memory is taken or any pixel read; an error it
// returns ends the opening with that error.
using BeforePixels = std::function<Error(std::int64_t width, std::int64_t height)>;

}  // namespace bands
