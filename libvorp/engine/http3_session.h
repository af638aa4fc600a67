// An HTTP/3 connection: the QUIC state lives here, on the connection's
// datagram socket, so it outlasts each exchange and stays while idle
// (acknowledgements and pings answered, the peer's close seen). Each
// exchange is an Http3Stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/protocol.h"
#include "proto/http3/client.h"

namespace vorp::engine {

class Http3Session : public Session {
 public:
  ~Http3Session() override;
  // One transfer holds a connection at a time in this engine (as HTTP/2).
  bool multiplexes() const override { return false; }
  bool can_take_stream() const override {
    return streams_ == 0 && client.ready() && client.alive() && client.streams_left() > 0;
  }
  void stream_opened() override { ++streams_; }
  void stream_closed() override {
    if (streams_ > 0) --streams_;
  }
  bool idle_readable(Connection &c) override;

  // Reads the datagrams waiting, runs the timers, sends what is due.
  // VORP_OK, or the connection's failure (client.error_text() says why).
  // *received counts the bytes read.
  int pump(Connection &c, size_t *received = nullptr);
  // When pump must run again without readiness; -1 for never.
  int64_t deadline_ms() const;
  // A datagram waits for room in the socket.
  bool wants_write() const { return !pending_.empty(); }

  http3::Client client;
  // Streams outlive their session when a transfer ends with its connection.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

 private:
  int flush(Connection &c, uint64_t now_ns);
  int streams_ = 0;
  int fd_ = -1;  // the socket last pumped, for the closing datagram
  std::string pending_;
};

}  // namespace vorp::engine
