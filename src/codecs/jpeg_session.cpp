#include "codecs/jpeg_session.h"

#include <jerror.h>

#include <utility>

namespace codecs::jpeg {
namespace {

Session& sessionOf(j_common_ptr info) { return *static_cast<Session*>(info->client_data); }
Session& sessionOf(j_decompress_ptr info) { return *static_cast<Session*>(info->client_data); }

void errorExit(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  if (info->err->msg_code == JERR_NO_BACKING_STORE) {
    // libjpeg's way of saying that a whole image does not fit the memory
    // it was allowed: its library has no backing store on disk.
    std::snprintf(text, sizeof text, "image needs more memory than the limit of %ld MiB",
                  info->mem->max_memory_to_use >> 20);
  } else {
    (*info->err->format_message)(info, text);
  }
  sessionOf(info).failWith(text);
}

// libjpeg goes on after a warning, filling in what it could not decode;
// but a warning of corrupt data means the pixels are not the file's, so it
// ends the decoding like an error. Warnings about metadata alone (a JFIF
// version, an ICC marker, an Adobe transform code, which libjpeg then
// guesses as other readers do) leave the pixels as they are.
void emitMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace output
  switch (info->err->msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
    case JWRN_ADOBE_XFORM:
      ++info->err->num_warnings;
      return;
    default:
      errorExit(info);
  }
}

void outputMessage(j_common_ptr) {}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr info) {
  Session& session = sessionOf(info);
  if (!session.pullPiece()) session.failWithPending();
  return TRUE;
}

void skipInputData(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& src = *info->src;
  auto n = static_cast<unsigned long>(count);
  while (n > src.bytes_in_buffer) {
    n -= src.bytes_in_buffer;
    src.bytes_in_buffer = 0;
    fillInputBuffer(info);
  }
  src.next_input_byte += n;
  src.bytes_in_buffer -= n;
}

}  // namespace

Session::Session() {
  source_.init_source = initSource;
  source_.fill_input_buffer = fillInputBuffer;
  source_.skip_input_data = skipInputData;
  source_.resync_to_restart = jpeg_resync_to_restart;
  source_.term_source = termSource;
  create();
}

Session::~Session() {
  if (created_) jpeg_destroy_decompress(&info_);
}

void Session::create() {
  info_ = jpeg_decompress_struct{};
  info_.err = jpeg_std_error(&errors_);
  errors_.error_exit = errorExit;
  errors_.emit_message = emitMessage;
  errors_.output_message = outputMessage;
  info_.client_data = this;
  // Creating the object may itself fail (out of memory) through the
  // handler above; guard() then refuses every step.
  if (setjmp(jump_) != 0) return;
  jpeg_create_decompress(&info_);
  created_ = true;
  info_.src = &source_;
}

void Session::reset() {
  if (created_) jpeg_destroy_decompress(&info_);
  created_ = false;
  create();
}

void Session::setInput(CodedInput& input) {
  input_ = &input;
  source_.next_input_byte = nullptr;
  source_.bytes_in_buffer = 0;
}

void Session::abort() {
  if (created_) jpeg_abort_decompress(&info_);
}

bool Session::pullPiece() {
  std::span<const std::uint8_t> piece;
  if (input_ == nullptr) {
    pending_ = Error::failure("unexpected EOF");
    return false;
  }
  Error err = input_->next(&piece);
  if (!err.ok()) {
    pending_ = std::move(err);
    return false;
  }
  if (piece.empty()) {
    pending_ = Error::failure("unexpected EOF");
    return false;
  }
  source_.next_input_byte = piece.data();
  source_.bytes_in_buffer = piece.size();
  return true;
}

void Session::failWith(const char* message) {
  pending_ = Error::failure(std::string("jpeg: ") + message);
  failWithPending();
}

void Session::failWithPending() { std::longjmp(jump_, 1); }

Error Session::takeFailure() {
  Error err = std::move(pending_);
  pending_ = Error();
  if (err.ok()) err = Error::failure("jpeg: failure");
  return err;
}

}  // namespace codecs::jpeg
