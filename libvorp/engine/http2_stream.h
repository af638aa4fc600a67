// One request and its response as an HTTP/2 stream on the connection's
// Http2Session. The response reaches the transfer in HTTP/1's shape (see
// proto/http2/response.h), so HTTP's meaning above stays one code path.
// The session reads the socket for all its streams; a stream sends, and
// reopens its own flow-control window as its reader takes the bytes (not
// while paused, not faster than the receive limit).
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/buffer.h"
#include "engine/connection.h"
#include "engine/http1_stream.h"
#include "engine/http2_session.h"
#include "engine/http_stream.h"
#include "engine/settings.h"
#include "proto/http2/client.h"
#include "proto/http2/request.h"
#include "proto/http2/response.h"
#include "proto/http2/window.h"

namespace vorp::engine {

struct Http2Request {
  http2::HeaderList headers;
  BodySource *body = nullptr;
  bool head_request = false;
  // The body waits for the server's first answer (a 100 or any other
  // head), at most this long; 0: it goes at once.
  long expect_wait_ms = 0;
  // A kept connection that may have died unseen (see Http1Request).
  bool may_find_dead = false;
};

class Http2Stream : public HttpStream, private http2::StreamEvents {
 public:
  Http2Stream(Connection &conn, Http2Session &session, HttpStreamSink &sink)
      : conn_(conn), session_(session), session_alive_(session.alive), sink_(sink),
        mapper_(sink) {
    session_.add(this);
  }
  ~Http2Stream() override;
  // VORP_OK or a failure (reported to the sink).
  int start(Http2Request req);
  // The request went out over HTTP/1.1 and the server switched (101): this
  // is stream 1, whose answer comes as HTTP/2.
  int start_upgraded(Http2Request req);
  int step() override;
  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) const override;
  void informational(long) override {}
  void final_head(long code) override;
  bool reusable() override;
  int64_t content_length() const override { return mapper_.content_length(); }
  bool length_framed() const override { return mapper_.content_length() >= 0; }
  // The server never processed it (refused, or above a GOAWAY's last id).
  bool unprocessed() const override { return unprocessed_; }
  // The session has news for this stream.
  void wake() { sink_.wake(); }

 private:
  int on_field(std::string_view name, std::string_view value) override;
  int on_block_end(bool end_stream) override;
  int on_data(const char *p, size_t n) override;
  void on_data_end() override;
  void on_close(uint32_t error) override;
  ssize_t body(char *buf, size_t room, bool *eof) override;

  int send_out();
  int flush_inbox();
  void release_window();
  int finish_check();
  int connection_lost();
  int lost(int code, const std::string &text);

  Connection &conn_;
  Http2Session &session_;
  std::weak_ptr<int> session_alive_;
  HttpStreamSink &sink_;
  http2::ResponseMapper mapper_;
  Http2Request req_;
  int32_t id_ = -1;
  int failed_ = 0;  // a failure reported from inside the framing layer
  bool closed_ = false;
  uint32_t close_error_ = 0;
  bool reported_ = false;  // response_done or a failure went to the sink
  bool any_byte_ = false;
  bool body_waiting_ = false;  // the body source paused; resume when it may go on
  bool body_done_ = true;
  bool stop_body_ = false;
  VorpOff body_sent_ = 0;
  size_t mem_pos_ = 0;
  size_t held_ = 0;  // DATA bytes received, not yet given back to the window
  http2::WindowGrowth growth_;  // widens while the stream is read as it comes
  std::string inbox_;  // DATA bytes not yet handed to the transfer
  bool unprocessed_ = false;
  bool expect_wait_ = false;  // the body waits for the first head or the deadline
  bool expect_heard_ = false;
  int64_t expect_deadline_ms_ = 0;
  bool rate_wait_ = false;
  int64_t rate_wake_ms_ = 0;
  bool send_wait_ = false;  // held back by the send limit until send_wake_ms_
  int64_t send_wake_ms_ = 0;
};

}  // namespace vorp::engine
