// A connection and its transport chain: the socket, TLS to an HTTPS proxy,
// the tunnel through it, TLS to the server. Each end of the chain is a
// Transport with send and receive, so a protocol library can be given
// callbacks over it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "engine/protocol.h"
#include "net/connect.h"
#include "share/state.h"
#include "tls/tls.h"

namespace vorp::engine {

struct Connection;

// Like ::send and ::recv: bytes moved, 0 at a clean end (recv), or -1 with
// errno (EAGAIN: later). A non-zero *code after -1 names a TLS failure.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual ssize_t send(const char *data, size_t len, int *code) = 0;
  virtual ssize_t recv(char *buf, size_t cap, int *code) = 0;
  // Hands queued bytes to the layer below; false on an error.
  virtual bool flush(int *code) = 0;
  virtual bool wants_write() const = 0;
};

// What the protocol reads and writes: the top of the chain.
class LinkTransport : public Transport {
 public:
  explicit LinkTransport(Connection &c) : c_(c) {}
  ssize_t send(const char *data, size_t len, int *code) override;
  ssize_t recv(char *buf, size_t cap, int *code) override;
  bool flush(int *code) override;
  bool wants_write() const override;

 private:
  Connection &c_;
};

// The stream a proxy handshake runs on: inside the proxy's TLS when there
// is one, else the socket.
class TunnelTransport : public Transport {
 public:
  explicit TunnelTransport(Connection &c) : c_(c) {}
  ssize_t send(const char *data, size_t len, int *code) override;
  ssize_t recv(char *buf, size_t cap, int *code) override;
  bool flush(int *code) override;
  bool wants_write() const override;

 private:
  Connection &c_;
};

struct Connection : share::PooledConn {
  Connection() = default;
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection() override;
  int fd = -1;
  long long id = 0;
  net::Address peer{};
  std::string peer_ip, local_ip;
  int peer_port = 0, local_port = 0;
  std::unique_ptr<tls::TlsSession> tls;  // null on plain connections
  std::string unsent;                    // ciphertext the layer below has not taken yet
  bool peer_eof = false;
  // TLS to an HTTPS proxy, between the socket and `tls`.
  std::unique_ptr<tls::TlsSession> proxy_tls;
  std::string proxy_unsent;
  bool proxy_eof = false;
  // With an HTTP/2 proxy: the stream of that connection the tunnel runs
  // in, between `proxy_tls` and what the tunnel carries.
  std::unique_ptr<Transport> proxy_stream;
  // What came in with a proxy's answer to the handshake: the first bytes
  // through the tunnel (a server that speaks first), read before the socket.
  std::string tunnel_early;
  LinkTransport link{*this};
  TunnelTransport tunnel{*this};
  // The protocol spoken on it, attached once it is up.
  std::unique_ptr<Session> session;
  // The transfer the TLS layers' traces go to; it unhooks them when it
  // leaves, so a connection that others go on using never calls it.
  const void *trace_owner = nullptr;
  int idle_fd() const override { return fd; }
  bool idle_event() override { return session && session->idle_readable(*this); }
};

}  // namespace vorp::engine
