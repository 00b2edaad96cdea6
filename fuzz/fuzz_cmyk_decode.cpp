// libFuzzer target for the CMYK reader: any bytes as a file. Decoding must
// end with four plate planes of the promised size, a refusal or an error,
// never with a crash, a data race, a leak or a hang; two threads share the
// strips so that the parallel path is fuzzed too.
#include <cstdint>
#include <cstdlib>

#include "testing/cmyk_image.h"
#include "testing/memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few bytes can describe a huge image whose planes really take that
  // much memory; that is what the image needs, not a fault, so such sizes
  // are refused from the header, as the program refuses plates too large.
  constexpr std::int64_t kMaxArea = std::int64_t{1} << 20;
  const bands::BeforePixels limit = [](std::int64_t width, std::int64_t height) {
    if (width < 0 || height < 0) std::abort();
    if (width > kMaxArea || height > kMaxArea || width * height > kMaxArea) {
      return Error::failure("too large for fuzzing");
    }
    return Error();
  };

  testsupport::MemorySource source(testsupport::Bytes(data, data + size));
  testsupport::CmykImage image;
  sources::CmykRefusal refusal;
  const Error err = testsupport::decodeCmyk(source, limit, &image, &refusal, 2);
  if (err.ok()) {
    if (refusal.what != sources::NotCmyk::kNone) std::abort();
    const auto n = static_cast<std::size_t>(image.width * image.height);
    unsigned sum = 0;
    for (const PixelBuffer& plane : image.planes) {
      if (plane.size() != n) std::abort();
      // Touch every byte so the sanitizer sees reads of the whole plane.
      for (std::size_t i = 0; i < n; ++i) sum += plane.data()[i];
    }
    if (sum == 1u << 31) std::abort();
  } else {
    if (err.message().empty()) std::abort();
    for (const PixelBuffer& plane : image.planes) {
      if (plane.size() != 0) std::abort();
    }
  }
  return 0;
}
