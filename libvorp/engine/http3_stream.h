// One request and its response as an HTTP/3 stream on the connection's
// Http3Session. The response reaches the transfer in HTTP/1's shape
// ("HTTP/3 200" and "name: value" lines), as HTTP/2's does. The session
// reads the socket for all streams on it; a stream sends, and holds its own
// flow-control credit while its reader is paused or over the receive limit.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/buffer.h"
#include "engine/connection.h"
#include "engine/http1_stream.h"
#include "engine/http3_session.h"
#include "engine/http_stream.h"
#include "proto/http2/request.h"
#include "proto/http2/response.h"

namespace vorp::engine {

struct Http3Request {
  http2::HeaderList headers;
  BodySource *body = nullptr;
  bool head_request = false;
  bool may_find_dead = false;  // a kept connection that may have gone quiet
};

class Http3Stream : public HttpStream, private http3::StreamEvents {
 public:
  Http3Stream(Connection &conn, Http3Session &session, HttpStreamSink &sink)
      : conn_(conn), session_(session), session_alive_(session.alive), sink_(sink),
        mapper_(sink, 30) {
    session_.add(this);
  }
  ~Http3Stream() override;
  // VORP_OK or a failure (reported to the sink).
  int start(Http3Request req);
  int step() override;
  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) const override;
  void informational(long) override {}
  void final_head(long code) override;
  bool reusable() override;
  // The session has news for this stream.
  void wake() { sink_.wake(); }
  int64_t content_length() const override { return mapper_.content_length(); }
  bool length_framed() const override { return mapper_.content_length() >= 0; }
  // Sent in 0-RTT on a connection lost before its handshake finished: the
  // server never answered it, so it may go again on a new connection.
  bool unprocessed() const override { return unprocessed_; }

 private:
  int on_field(std::string_view name, std::string_view value) override;
  int on_block_end(bool end_stream) override;
  int on_data(const char *p, size_t n) override;
  void on_data_end() override;
  void on_close(uint32_t error) override;
  ssize_t body(char *buf, size_t room, bool *eof) override;
  int mapped(int rc);
  int flush_inbox();
  int lost(int code, const std::string &text);
  int finish_check();
  // Once the handshake is done: what became of the early data, in the trace.
  void early_outcome();

  Connection &conn_;
  Http3Session &session_;
  std::weak_ptr<int> session_alive_;
  HttpStreamSink &sink_;
  http2::ResponseMapper mapper_;
  Http3Request req_;
  int64_t id_ = -1;
  int failed_ = 0;
  bool closed_ = false;
  uint32_t close_error_ = 0;
  bool reported_ = false;
  bool any_byte_ = false;
  bool body_waiting_ = false;
  bool body_done_ = true;
  bool stop_body_ = false;
  bool held_ = false;
  bool rate_wait_ = false;  // over the receive limit until rate_wake_ms_
  int64_t rate_wake_ms_ = 0;
  VorpOff body_sent_ = 0;
  size_t mem_pos_ = 0;
  std::string inbox_;  // DATA bytes not yet handed to the transfer
  bool early_ = false;  // submitted before the handshake was done
  bool unprocessed_ = false;
};

}  // namespace vorp::engine
