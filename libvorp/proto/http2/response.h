// HTTP/2 response header blocks presented as HTTP/1 heads: "HTTP/2 200"
// and "name: value" lines through the same sink the HTTP/1 parser feeds,
// so everything above the wire reads one format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/http1/response.h"

namespace vorp::http2 {

class ResponseMapper {
 public:
  // `version` 20 or 30: the status line reads "HTTP/2 200" or "HTTP/3 200".
  explicit ResponseMapper(http1::ResponseSink &sink, int version = 20)
      : sink_(sink), version_(version) {}
  // Starts over for a new response; a HEAD answer has no body.
  void reset(bool head_request);
  // One field of a header block, as the framing layer decoded it;
  // VORP_HEADER_TOO_LARGE past the HTTP/1 parser's limits.
  int header(std::string_view name, std::string_view value);
  // The block ended; `end_stream` when no DATA follows.
  int block_end(bool end_stream);
  int data(const char *p, size_t n);
  // The stream ended cleanly (END_STREAM seen).
  int stream_end();

  bool head_done() const { return final_seen_; }
  bool done() const { return done_; }
  int code() const { return code_; }
  int64_t content_length() const { return content_length_; }
  int64_t body_received() const { return body_received_; }

 private:
  int status(std::string_view value);
  int count(std::string_view name, std::string_view value);

  http1::ResponseSink &sink_;
  int version_;
  bool head_request_ = false;
  bool in_block_ = false;  // a status was seen and the block is open
  bool final_seen_ = false;
  bool trailers_ = false;
  bool done_ = false;
  int code_ = 0;
  int64_t content_length_ = -1;
  int64_t body_received_ = 0;
  size_t head_bytes_ = 0;
  std::string line_;
};

}  // namespace vorp::http2
