// An HTTP/2 connection: the framing state lives here, so it outlasts each
// exchange and stays while the connection is idle (pings answered, GOAWAY
// seen). Each exchange is an Http2Stream; while the connection is in use the
// loop hands its readiness to the session, which reads for all streams on
// it and wakes the transfers whose stream moved.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "proto/http2/client.h"

namespace vorp::engine {

class Http2Stream;

class Http2Session : public Session {
 public:
  bool multiplexes() const override { return usable(); }
  // One stream until the server's SETTINGS say how many it allows: more
  // sent before that could be refused.
  bool can_take_stream() const override {
    uint32_t most = client.settings_seen() ? client.max_streams() : 1;
    return usable() && static_cast<uint32_t>(streams_) < most;
  }
  void stream_opened() override { ++streams_; }
  void stream_closed() override {
    if (streams_ > 0) --streams_;
  }
  bool idle_readable(Connection &c) override;
  bool drives() const override { return true; }
  void fill_poll(const Connection &c, std::vector<pollfd> *fds, int64_t now_ms,
                 int64_t *timeout_ms) const override;
  bool on_ready(Connection &c) override;

  // Sends what the framing layer has due; false when the connection failed
  // (*code names a TLS failure, else errno tells).
  bool flush_output(Connection &c, int *code);
  // The same, and a failure loses the connection for every stream on it.
  void send(Connection &c);

  // Why the connection cannot go on: 0 while it can, else the result code
  // every unfinished stream on it ends with (and lost_text() why).
  int lost() const { return lost_; }
  const std::string &lost_text() const { return lost_text_; }
  long lost_errno() const { return lost_errno_; }
  // The peer closed the connection (each stream decides what that means
  // for it: complete, never answered, or cut short).
  bool peer_closed() const { return eof_; }

  // The server's first SETTINGS are due by `deadline_ms`: one that never
  // sends them is not speaking HTTP/2, and without them no second stream
  // would join. `wait_ms` is the time allowed, for the message.
  void await_settings(int64_t deadline_ms, long wait_ms) {
    settings_deadline_ms_ = deadline_ms;
    settings_wait_ms_ = wait_ms;
  }

  void add(Http2Stream *s) { members_.push_back(s); }
  void remove(Http2Stream *s);

  http2::Client client;
  // Streams outlive their session when a transfer ends with its connection
  // (the ended stream waits until the call unwinds): they check this first.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

 private:
  bool usable() const { return client.ok() && client.alive() && !lost_ && !eof_; }
  void lose(int code, std::string text);
  void wake_all();
  bool settings_overdue(int64_t now) const {
    return settings_deadline_ms_ > 0 && !client.settings_seen() && now >= settings_deadline_ms_;
  }

  int streams_ = 0;
  std::vector<Http2Stream *> members_;
  int lost_ = 0;
  std::string lost_text_;
  long lost_errno_ = 0;
  bool eof_ = false;
  int64_t settings_deadline_ms_ = 0;
  long settings_wait_ms_ = 0;
  std::unique_ptr<char[]> buf_;
};

}  // namespace vorp::engine
