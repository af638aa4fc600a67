/*
 * Turns decoded response header blocks into the status, field and body calls of an HTTP/1 sink.
 * After a reset, the calls for a response run header, block_end, data and stream_end; interim 1xx
 * heads may precede the final one, and fields after the final head are trailers. The flags
 * in_block_, final_seen_, trailers_ and done_ record how far the response has come, and a header
 * or data call out of turn gets VORP_WEIRD_SERVER_REPLY.
 */
#include "proto/http2/response.h"

#include "vorp/vorp.h"

namespace vorp::http2 {

void ResponseMapper::reset(bool head_request) {
  head_request_ = head_request;
  in_block_ = final_seen_ = trailers_ = done_ = false;
  code_ = 0;
  content_length_ = -1;
  body_received_ = 0;
  head_bytes_ = 0;
}

// The limits the HTTP/1 parser keeps: one budget for all heads of a
// response (1xx included, trailers too), and one for a line.
int ResponseMapper::count(std::string_view name, std::string_view value) {
  // The 4 is for ": " and CRLF, the length the line would have in an HTTP/1 head.
  size_t line = name.size() + value.size() + 4;
  head_bytes_ += line;
  http1::ParserOptions limits;
  if (line > limits.max_line || head_bytes_ > limits.max_head) return VORP_HEADER_TOO_LARGE;
  return VORP_OK;
}

int ResponseMapper::status(std::string_view value) {
  if (value.size() != 3) return VORP_WEIRD_SERVER_REPLY;
  int code = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return VORP_WEIRD_SERVER_REPLY;
    code = code * 10 + (c - '0');
  }
  // "204" builds up as 2, 20, 204; "099" has three digits but ends here.
  if (code < 100) return VORP_WEIRD_SERVER_REPLY;
  code_ = code;
  in_block_ = true;
  line_ = version_ == 30 ? "HTTP/3 " : "HTTP/2 ";
  line_.append(value);
  line_ += "\r\n";
  return sink_.on_status(version_, code, line_);
}

int ResponseMapper::header(std::string_view name, std::string_view value) {
  if (done_) return VORP_WEIRD_SERVER_REPLY;
  if (int rc = count(name, value)) return rc;
  if (final_seen_) {
    // A block after the final head carries trailers.
    trailers_ = true;
    if (!name.empty() && name.front() == ':') return VORP_WEIRD_SERVER_REPLY;
    line_.assign(name).append(": ").append(value).append("\r\n");
    return sink_.on_trailer(name, value, line_);
  }
  if (name == ":status") {
    // block_end clears in_block_, so a new :status is welcome after an interim head but not twice
    // in one block.
    if (in_block_) return VORP_WEIRD_SERVER_REPLY;
    return status(value);
  }
  if (!in_block_ || (!name.empty() && name.front() == ':')) return VORP_WEIRD_SERVER_REPLY;
  if (name == "content-length") {
    int64_t n = 0;
    // At most 18 digits are taken, which cannot overflow int64_t. A malformed value leaves the
    // length unknown (-1) and is still passed on as a field.
    bool ok = !value.empty() && value.size() < 19;
    for (char c : value) ok = ok && c >= '0' && c <= '9' && ((n = n * 10 + (c - '0')), true);
    content_length_ = ok ? n : -1;
  }
  line_.assign(name).append(": ").append(value).append("\r\n");
  return sink_.on_header(name, value, line_);
}

int ResponseMapper::block_end(bool end_stream) {
  if (trailers_ || done_) return end_stream ? stream_end() : VORP_OK;
  if (!in_block_) return VORP_WEIRD_SERVER_REPLY;  // a block without a status
  in_block_ = false;
  bool final = code_ >= 200;
  if (final) final_seen_ = true;
  int rc = sink_.on_head_end("\r\n", final);
  if (rc != VORP_OK) return rc;
  if (end_stream) {
    if (!final) return VORP_WEIRD_SERVER_REPLY;  // the stream ended after an interim answer
    return stream_end();
  }
  return VORP_OK;
}

int ResponseMapper::data(const char *p, size_t n) {
  if (!final_seen_ || trailers_ || done_) return VORP_WEIRD_SERVER_REPLY;
  // Counted ahead of the HEAD check, so the total includes bytes the sink is not given.
  body_received_ += static_cast<int64_t>(n);
  if (head_request_ || n == 0) return VORP_OK;
  return sink_.on_body(p, n);
}

int ResponseMapper::stream_end() {
  if (!final_seen_) return VORP_WEIRD_SERVER_REPLY;
  done_ = true;
  return VORP_OK;
}

}  // namespace vorp::http2
