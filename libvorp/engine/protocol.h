// Protocols as peers: a handler per scheme, a session per connection.
//
// A handler starts a transfer's request for its scheme and says what
// connection it needs; once a connection is up the handler attaches the
// session that speaks on it (for HTTP, chosen by the agreed ALPN protocol).
// The registry (registry.cpp) is the one list of schemes: the capability
// record reports exactly what it holds.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conn/key.h"
#include "conn/set.h"

namespace vorp::engine {

class Transfer;
struct Connection;
class ProtoStream;
class ProtoSink;

enum class SocketKind { kNone, kStream, kDatagram };
// When TLS starts on the connection to the server.
enum class TlsStart { kNever, kAtConnect, kLater };

// What a transfer asks of a connection.
struct ConnNeeds {
  conn::Key key;
  std::vector<std::string> alpn;  // offered in this order
  SocketKind socket = SocketKind::kStream;
  TlsStart tls = TlsStart::kNever;
  // Could the protocol agreed on carry several transfers at once?
  bool may_multiplex = false;
};

// What a protocol other than HTTP asks of the connection to its server
// (Transfer::begin_connection).
struct ConnPlan {
  SocketKind socket = SocketKind::kStream;  // kNone: the stream needs no connection
  TlsStart tls = TlsStart::kNever;
  std::vector<std::string> alpn;
  // Who the session logs in as: a kept connection goes only to the same.
  std::string login;
  // May an HTTP proxy be handed the URL as a request (it fetches it)? The
  // transfer then makes that HTTP request itself; no stream of the handler
  // runs. Otherwise an HTTP proxy is tunnelled through.
  bool proxy_may_fetch = false;
  // Could its session carry several transfers at once? Transfers waiting
  // for reuse then wait for the connection being set up.
  bool may_multiplex = false;
};

// A protocol's life on one connection. It outlives the transfers that use
// the connection and stays while the connection is idle.
class Session {
 public:
  virtual ~Session() = default;
  virtual bool multiplexes() const = 0;
  // Could it open another stream right now?
  virtual bool can_take_stream() const = 0;
  virtual void stream_opened() = 0;
  virtual void stream_closed() = 0;
  // The idle connection's socket became readable: true when it stays
  // usable (a ping answered, a ticket read), false when it must close.
  virtual bool idle_readable(Connection &c) = 0;
  // A session that reads for all its streams (a multiplexed one) gets the
  // connection's readiness from the loop while the connection is in use;
  // the others leave the socket to their one stream.
  virtual bool drives() const { return false; }
  virtual void fill_poll(const Connection &, std::vector<pollfd> *, int64_t /*now_ms*/,
                         int64_t * /*timeout_ms*/) const {}
  // Readiness on a driven connection: reads, hands what arrived to the
  // streams (waking their transfers), sends what is due. True when work is
  // left that no socket will signal.
  virtual bool on_ready(Connection &) { return false; }
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual std::string_view scheme() const = 0;
  virtual int default_port() const = 0;  // 0: no network
  // Starts (again, after a redirect or a retry) the transfer's request.
  virtual int begin(Transfer &t) const = 0;
  // The session for a connection that is up; `alpn` is what the peer
  // agreed to (empty without TLS or ALPN).
  virtual std::unique_ptr<Session> attach(Connection &c, std::string_view alpn) const;
  // For a protocol other than HTTP: the stream that runs the request, once
  // the connection asked for is up (null with SocketKind::kNone). `reused`:
  // the connection carried an earlier transfer and its session is set up.
  // VORP_OK with *out set, or a failure reported through the sink.
  virtual int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                          std::unique_ptr<ProtoStream> *out) const;
};

// One transfer at a time; anything arriving while idle ends it.
class SerialSession : public Session {
 public:
  bool multiplexes() const override { return false; }
  bool can_take_stream() const override { return streams_ == 0; }
  void stream_opened() override { ++streams_; }
  void stream_closed() override {
    if (streams_ > 0) --streams_;
  }
  bool idle_readable(Connection &) override { return false; }

 private:
  int streams_ = 0;
};

// The handler for a lower-case scheme, or null.
const Handler *find_handler(std::string_view scheme);
// Is `scheme` on a comma-separated list ("all" allows everything)?
bool scheme_listed(const std::string &list, const std::string &scheme);
// The registered schemes, null-terminated, in the capability record's order.
const char *const *registered_schemes();

}  // namespace vorp::engine
