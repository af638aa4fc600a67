// An HTTP/3 connection: the QUIC state lives here, on the connection's
// datagram socket, so it outlasts each exchange and stays while idle
// (acknowledgements and pings answered, the peer's close seen). Each
// exchange is an Http3Stream; while the connection is in use the loop hands
// its readiness to the session, which reads for all streams on it (as many
// as the server's MAX_STREAMS allows) and wakes the transfers whose stream
// moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "proto/http3/client.h"
#include "tls/tls.h"

namespace vorp::engine {

class Http3Stream;

class Http3Session : public Session {
 public:
  ~Http3Session() override;
  // From the start (a connection resumed with early data carries its first
  // request before the handshake is done); streams join once it is.
  bool multiplexes() const override { return !lost_ && client.alive(); }
  // A stream is opened as soon as a transfer joins, so the server's count
  // of streams left is the room.
  bool can_take_stream() const override { return usable() && client.streams_left() > 0; }
  void stream_opened() override { ++streams_; }
  void stream_closed() override {
    if (streams_ > 0) --streams_;
  }
  bool idle_readable(Connection &c) override;
  bool drives() const override { return true; }
  void fill_poll(const Connection &c, std::vector<pollfd> *fds, int64_t now_ms,
                 int64_t *timeout_ms) const override;
  bool on_ready(Connection &c) override;

  // pump, and a failure loses the connection for every stream on it.
  int run(Connection &c);
  // Sends what is due (a new request, a reset) without reading.
  void send(Connection &c);
  // The result code every unfinished stream ends with once the connection
  // is gone; 0 while it goes on.
  int lost() const { return lost_; }

  void add(Http3Stream *s) { members_.push_back(s); }
  void remove(Http3Stream *s);

  // Reads the datagrams waiting, runs the timers, sends what is due.
  // VORP_OK, or the connection's failure (client.error_text() says why).
  // *received counts the bytes read.
  int pump(Connection &c, size_t *received = nullptr);
  // When pump must run again without readiness; -1 for never.
  int64_t deadline_ms() const;
  // Asks the kernel to hand runs of datagrams over in one read.
  void offload(int fd);
  // A datagram waits for room in the socket.
  bool wants_write() const { return !pending_.empty(); }

  http3::Client client;
  // Where the server's tickets go (none: session reuse is off), under the
  // connection's identity. Set by the connect job; a transfer's own store
  // is lent only while it holds the connection.
  tls::TlsSessionStore *store = nullptr;
  std::string store_identity, store_peer;
  // Handed over with early data while TCP could still take over: a
  // handshake not done by then gives the request up, to go again with a
  // fresh race (0: no such limit).
  int64_t handshake_by_ms = 0;
  // Streams outlive their session when a transfer ends with its connection.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

 private:
  bool usable() const { return !lost_ && client.ready() && client.alive(); }
  // A ticket the server sent goes to the store (one per peer: the newest).
  void keep_ticket();
  int flush(Connection &c, uint64_t now_ns);
  void lose(int code);
  int streams_ = 0;
  int lost_ = 0;
  bool more_ = false;
  bool gro_ = false;  // pump stopped with datagrams still waiting
  std::vector<Http3Stream *> members_;
  int fd_ = -1;  // the socket last pumped, for the closing datagram
  std::string pending_;
};

}  // namespace vorp::engine
