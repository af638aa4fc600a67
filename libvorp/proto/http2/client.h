// The client side of an HTTP/2 connection over nghttp2, without I/O: bytes
// received are fed in, bytes to send are taken out, stream events go to the
// object each stream was opened with.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/http2/request.h"

struct nghttp2_session;

namespace vorp::http2 {

// The error codes of a clean reset and of a stream given up.
constexpr uint32_t kNoError = 0;
constexpr uint32_t kCancel = 8;

class StreamEvents {
 public:
  virtual ~StreamEvents() = default;
  // A field of a header block (":status" included). Non-zero resets the stream.
  virtual int on_field(std::string_view name, std::string_view value) = 0;
  virtual int on_block_end(bool end_stream) = 0;
  virtual int on_data(const char *p, size_t n) = 0;
  virtual void on_data_end() = 0;  // END_STREAM on a DATA frame
  // The stream is gone: `error` is the HTTP/2 error code (0: closed cleanly).
  virtual void on_close(uint32_t error) = 0;
  // Body bytes for the request: the number copied, 0 with *eof at the end,
  // kBodyLater to be asked again after Client::resume, kBodyFailed to reset.
  static constexpr ssize_t kBodyLater = -1;
  static constexpr ssize_t kBodyFailed = -2;
  virtual ssize_t body(char *buf, size_t room, bool *eof) = 0;
};

class Client {
 public:
  // `stream_window`: what one stream may receive before it is read.
  explicit Client(uint32_t stream_window = 1u << 20);
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;
  bool ok() const { return session_ != nullptr; }
  static constexpr uint32_t kAssumedStreams = 100;
  static constexpr uint32_t kConnectionWindow = 16u << 20;

  // The payload of the SETTINGS this client sends, as the HTTP2-Settings
  // field of a cleartext upgrade carries it (before base64url).
  std::string upgrade_settings() const;
  // The connection switched from HTTP/1.1 (101): stream 1 is the request
  // sent there, its answer goes to `events`. 1, or a negative nghttp2 code.
  int32_t upgrade(bool head_request, StreamEvents *events);
  // Opens a stream; its id, or a negative nghttp2 code.
  int32_t submit(const HeaderList &headers, bool has_body, StreamEvents *events);
  // The body source may have more now.
  void resume(int32_t stream);
  // The stream's reader took `n` more bytes of DATA: its window may reopen.
  void consume(int32_t stream, size_t n);
  // What a stream may receive unread when it opens, and a wider window for
  // one stream (the difference goes to the peer at once).
  uint32_t stream_window() const { return stream_window_; }
  void widen_window(int32_t stream, uint32_t size);
  // Forgets the stream's events; the stream is reset (CANCEL) when still
  // open, or with `error` when given.
  void detach(int32_t stream, uint32_t error = kCancel);

  // Bytes from the peer; 0 or a negative nghttp2 code (the session is lost).
  int feed(const char *data, size_t len);
  // Moves what is due into the output buffer; 0 or a negative nghttp2 code.
  int produce();
  std::string &output() { return out_; }
  size_t &output_pos() { return out_pos_; }
  bool has_output() const { return out_pos_ < out_.size(); }
  // Is anything due to send, produced or not yet?
  bool wants_write() const;

  // Does the session want to go on (not ended by either side)?
  bool alive() const;
  // Ended here: a connection error was found (GOAWAY sent) or nothing is
  // left to read or write.
  bool terminated() const;
  bool goaway() const { return goaway_; }
  int32_t goaway_last() const { return goaway_last_; }
  uint32_t goaway_error() const { return goaway_error_; }
  // How many streams the peer allows open at once.
  uint32_t max_streams() const;
  // Have the peer's first SETTINGS arrived (so max_streams is its word)?
  bool settings_seen() const { return settings_seen_; }
  // Why the session was lost, for the error text.
  const std::string &error_text() const { return error_; }

  // nghttp2 callbacks.
  nghttp2_session *session_ = nullptr;
  std::string error_;
  bool goaway_ = false;
  bool settings_seen_ = false;
  int32_t goaway_last_ = 0;
  uint32_t goaway_error_ = 0;

 private:
  std::string out_;
  size_t out_pos_ = 0;
  uint32_t stream_window_ = 0;
};

// Base64 with the URL alphabet and no padding (the HTTP2-Settings field).
std::string base64url(std::string_view bytes);

// The nghttp2 version text ("1.52.0").
const char *library_version();
// The error code a server refuses a stream with, unprocessed.
constexpr uint32_t kRefusedStream = 7;
// The text of an HTTP/2 error code ("PROTOCOL_ERROR").
const char *error_name(uint32_t code);

}  // namespace vorp::http2
