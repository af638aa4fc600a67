// An HTTP/2 connection: the framing state lives here, so it outlasts each
// exchange and stays while the connection is idle (pings answered, GOAWAY
// seen). Each exchange is an Http2Stream.
#pragma once

#include <memory>

#include "engine/protocol.h"
#include "proto/http2/client.h"

namespace vorp::engine {

class Http2Session : public Session {
 public:
  // One transfer holds a connection at a time in this engine, so the
  // session does not offer itself for sharing yet.
  bool multiplexes() const override { return false; }
  bool can_take_stream() const override {
    return streams_ == 0 && client.ok() && client.alive() && static_cast<uint32_t>(streams_) < client.max_streams();
  }
  void stream_opened() override { ++streams_; }
  void stream_closed() override {
    if (streams_ > 0) --streams_;
  }
  bool idle_readable(Connection &c) override;

  // Sends what the framing layer has due; false when the connection failed
  // (*code names a TLS failure, else errno tells).
  bool flush_output(Connection &c, int *code);

  http2::Client client;
  // Streams outlive their session when a transfer ends with its connection
  // (the ended stream waits until the call unwinds): they check this first.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

 private:
  int streams_ = 0;
};

}  // namespace vorp::engine
