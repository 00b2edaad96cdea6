// One libjpeg decompressor, shared by the JPEG readers (TIFF strips and
// tiles here, JPEG files in sources/jpeg_source). libjpeg reports a failure by calling an
// error handler that must not return; here the handler jumps back to the
// guard() that called into the library, which hands the failure back as an
// Error. Coded bytes come from a CodedInput, a piece at a time.
//
// For the JPEG readers only; its users link libjpeg for jpeglib.h. A
// Session is used by one thread at a time.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it

#include <jpeglib.h>

#include <span>
#include <string>

#include "base/error.h"
#include "codecs/stream.h"

namespace codecs::jpeg {

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  jpeg_decompress_struct& info() { return info_; }
  const jpeg_decompress_struct& info() const { return info_; }

  // Reads the coded bytes from `input` from now on, forgetting any bytes of
  // the one before that libjpeg had not used. `input` must outlive its use.
  void setInput(CodedInput& input);

  // Runs `step`, which calls into libjpeg, and returns its failure: "jpeg: "
  // and libjpeg's text for damaged or unsupported data (warnings of
  // corrupt data among them), "unexpected EOF" when the coded bytes end
  // first, or the input's own error unchanged. After a failure the session
  // must be abort()ed before it is used again.
  //
  // libjpeg leaves by a long jump: `step` must hold no object with a
  // destructor (a lambda calling the library with plain values).
  template <typename Step>
  Error guard(Step&& step) {
    if (!created_) return takeFailure();
    if (setjmp(jump_) != 0) return takeFailure();
    step();
    return Error();
  }

  // Ends the current image, whatever its state, keeping the tables read so
  // far; the session is ready for the next datastream.
  void abort();

  // Ends the current image and forgets every table read so far, as a new
  // session would.
  void reset();

  // Called by the handlers; not for other use.
  [[noreturn]] void failWith(const char* message);
  [[noreturn]] void failWithPending();
  bool pullPiece();

 private:
  Error takeFailure();
  void create();

  jpeg_decompress_struct info_{};
  jpeg_error_mgr errors_{};
  jpeg_source_mgr source_{};
  std::jmp_buf jump_{};
  CodedInput* input_ = nullptr;
  Error pending_;
  bool created_ = false;
};

}  // namespace codecs::jpeg
