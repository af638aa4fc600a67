// HTTP/1.x response parser: bytes in, events out, no I/O.
//
// One parser reads one response at a time, with any 1xx responses before it,
// and frames its body (length, chunked, until close, or none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorp::http1 {

// Receives what the parser finds. A non-zero return ends parsing with that
// code.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // `version` is 9, 10 or 11; `line` is the raw status line with its ending.
  virtual int on_status(int version, int code, std::string_view line) = 0;
  // A header line as received (with its ending); `name` is empty for a
  // continuation line, whose text is in `value`.
  virtual int on_header(std::string_view name, std::string_view value, std::string_view line) = 0;
  // The empty line closing a header block; `final` is false after a 1xx block.
  virtual int on_head_end(std::string_view line, bool final) = 0;
  virtual int on_body(const char *data, size_t len) = 0;
  virtual int on_trailer(std::string_view name, std::string_view value, std::string_view line) = 0;
};

struct ParserOptions {
  bool head_request = false;  // a response to HEAD has no body
  bool allow_http09 = false;
  bool ignore_content_length = false;
  bool decode_chunks = true;     // false hands the chunked framing through
  size_t max_head = 300 * 1024;  // bytes of one header block
  size_t max_line = 100 * 1024;  // bytes of one header line
};

enum class BodyMode { kNone, kLength, kChunked, kClose };

class ResponseParser {
 public:
  void reset(const ParserOptions &options);
  // Feeds bytes. Stops after the end of the response: `consumed` tells how
  // many bytes were used. Returns 0 or a result code.
  int feed(const char *data, size_t len, size_t *consumed, ResponseSink &sink);
  // The peer closed the connection. Returns 0 when that ends the response.
  int finish(ResponseSink &sink);

  bool done() const { return state_ == State::kDone; }
  bool in_head() const { return state_ == State::kStatus || state_ == State::kHeaders; }
  bool started() const { return started_; }
  // True once the final (non-1xx) head has been read.
  bool head_done() const { return head_done_; }
  bool keep_alive() const { return keep_alive_; }
  int code() const { return code_; }
  int version() const { return version_; }
  BodyMode body_mode() const { return mode_; }
  int64_t content_length() const { return content_length_; }
  int64_t body_received() const { return body_received_; }
  // Bytes still due of a Content-Length body or of the current chunk.
  int64_t body_left() const {
    bool framed = (state_ == State::kBody && mode_ == BodyMode::kLength) ||
                  state_ == State::kChunkData;
    return framed ? remaining_ : 0;
  }
  // Transfer codings other than the final "chunked" ("gzip" of "gzip, chunked").
  const std::string &transfer_codings() const { return transfer_codings_; }

 private:
  enum class State {
    kStatus,
    kHeaders,
    kBody,
    kChunkSize,
    kChunkData,
    kChunkEnd,
    kTrailers,
    kDone
  };
  int line_ready(std::string_view line, ResponseSink &sink);
  int status_line(std::string_view line, ResponseSink &sink);
  int header_line(std::string_view line, ResponseSink &sink);
  int end_of_head(std::string_view line, ResponseSink &sink);
  int chunk_size_line(std::string_view line);
  int body_bytes(const char *data, size_t len, ResponseSink &sink);

  ParserOptions options_;
  State state_ = State::kStatus;
  std::string line_;
  std::string transfer_codings_;
  size_t head_bytes_ = 0;
  bool started_ = false;
  bool head_done_ = false;
  bool keep_alive_ = false;
  bool saw_close_ = false;
  bool saw_keep_alive_ = false;
  bool chunked_ = false;
  bool length_seen_ = false;
  int code_ = 0;
  int version_ = 0;
  BodyMode mode_ = BodyMode::kNone;
  int64_t content_length_ = -1;
  int64_t remaining_ = 0;
  int64_t body_received_ = 0;
};

// Case-insensitive ASCII comparison.
bool iequals(std::string_view a, std::string_view b);
// Blanks (space, tab, CR, LF) trimmed from both ends.
std::string_view trim(std::string_view s);
// Does a comma-separated header value hold `token` (any case)?
bool has_token(std::string_view value, std::string_view token);

}  // namespace vorp::http1
