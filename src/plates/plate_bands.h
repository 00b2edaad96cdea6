// The seven plates of a CMYK image made band by band from a band source:
// the next band is decoded on a thread of its own while the plate bands of
// this one are worked out and written, all seven plates side by side, all
// seven or none (see AllOrNonePlateSet). The decoding, the yellow rule and
// the plates' writing and coding all run on the process's one pool of
// workers (base/worker_pool.h), so a file decoded as one stream on the
// reading thread has the other cores write its plates meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bands/cmyk_bands.h"
#include "base/error.h"
#include "plates/ink_tally.h"
#include "tiffout/tiff_writer.h"

// Makes the plates of `source` beside `inputPath` and logs their saved lines
// once all seven are in place. `beforePlates` is called once the first band
// is read, before any plate file is made (where a caller logs its stage
// lines). A failure to read a band is stored in *readError and ends the run
// with no plate changed; the result is then no error. Otherwise returns the
// writing error (of checkPlateSize and of AllOrNonePlateSet), also with no
// plate changed. With `tallies`, each plate's rows are also added to its
// tally as they are written. The plates are written in `format` (the fixed
// layout by default). The writing and coding run on up to `threads`
// threads at once (0: every core), beside the reading thread.
Error writePlatesFromBands(bands::CmykBandSource& source, const std::string& inputPath,
                           std::uint8_t inkThreshold, const std::function<void()>& beforePlates,
                           Error* readError, PlateInkTallies* tallies = nullptr,
                           const PlateFormat& format = {}, unsigned threads = 0);
