// Getting a connection up: resolve, the connect race, a SOCKS pre-proxy,
// TLS to an HTTPS proxy, SOCKS or CONNECT, the PROXY line, TLS to the
// server. A job of its own, so that one transfer can run it more than once
// (again after a proxy closed, or for a second connection) and a session
// can start TLS later on a connection it made (start_tls).
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/flow.h"
#include "conn/key.h"
#include "engine/connection.h"
#include "engine/settings.h"
#include "net/connect.h"
#include "net/resolve.h"
#include "proxy/connect.h"
#include "proxy/select.h"
#include "proxy/socks.h"
#include "tls/tls.h"

namespace vorp::engine {

class Loop;
struct Info;

// What the job reports to, and through: the transfer that runs it.
class ConnectSink {
 public:
  virtual ~ConnectSink() = default;
  virtual int fail(int code, const std::string &message) = 0;
  virtual void note(const std::string &text) = 0;
  virtual void debug(int kind, const char *data, size_t len) = 0;
  virtual void debug_sent_head(std::string_view head) = 0;
  // A line of the proxy's CONNECT answer for the caller's header callback.
  virtual int header_out(std::string_view line) = 0;
  // Points the TLS layers' traces at the transfer.
  virtual void hook_tls_debug(Connection &conn) = 0;
  // Around calls of the caller's socket callbacks.
  virtual void enter_callback() = 0;
  virtual void leave_callback() = 0;
  virtual Info &conn_info() = 0;
  virtual int64_t elapsed_us() const = 0;
};

// Where the connection goes, hop by hop.
struct Route {
  std::string host;  // the server as the URL names it (brackets kept)
  int port = 0;
  std::string name;  // the server's name and port to reach (after connect-to)
  int name_port = 0;
  bool use_pre = false, use_proxy = false;
  bool http_proxy = false;  // the proxy reads plain requests: no tunnel
  proxy::ProxyAddress pre, proxy;
  conn::Key key;
  bool tls = false;  // TLS to the server once the way is open
  std::vector<std::string> alpn;
  // kDatagram: QUIC to the server (no proxies). With a fallback, a QUIC
  // connection that is not up within its head start gives way to TCP with
  // these ALPN protocols and this key.
  SocketKind socket = SocketKind::kStream;
  bool tcp_fallback = false;
  std::vector<std::string> fallback_alpn;
  conn::Key fallback_key;
  std::string fallback_name;  // the origin, when QUIC went to an alternative
  int fallback_port = 0;
  // The request may go in 0-RTT (asked for, and safe to replay): a
  // connection resumed with early data is handed over before its handshake.
  bool quic_early = false;
};

// The TLS settings towards an HTTPS proxy.
tls::TlsConfig proxy_tls_config(const Settings &set);
bool is_tls_proxy(proxy::ProxyType t);
// The time a connection may take to come up (the connect timeout, or the
// default one).
long connect_wait_ms(const Settings &set);

class ConnectJob {
 public:
  // The stores and the proxy's credentials belong to the transfer and
  // outlive the job.
  ConnectJob(Settings &set, Loop *loop, ConnectSink &sink, tls::TlsSessionStore *own_sessions,
             tls::TlsSessionStore *own_proxy_sessions, auth::AuthFlow *proxy_auth,
             int *proxy_auth_rounds);
  ~ConnectJob();

  // VORP_OK when under way (step() on from there), else a failure.
  int start(const Route &route);
  // TLS to the server on a connection this job made without it, once the
  // protocol agreed to start it (STARTTLS, AUTH TLS); then step() and
  // take() as for a new connection. Results as for start(). A job other
  // than the one that made the connection is given the route it took.
  int start_tls_later(std::unique_ptr<Connection> conn, const Route *route = nullptr);
  // kInProgress while under way; VORP_OK when take() has the connection.
  int step();
  void fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms);
  bool waits_for_resolver() const;
  bool resolving() const { return stage_ == Stage::kResolve; }
  int64_t deadline_ms() const { return connect_deadline_ms_; }
  std::unique_ptr<Connection> take() { return std::move(conn_); }

  static constexpr int kInProgress = net::Connector::kInProgress;

 private:
  enum class Stage { kResolve, kConnect, kProxy, kTls, kQuic, kDone };
  int step_resolve();
  int step_connect();
  int next_hop();
  int send_haproxy_line(Connection &conn);
  int start_tls(std::unique_ptr<Connection> conn, bool proxy_side = false);
  int step_tls();
  int queue_connect();
  int start_handshake();
  int step_proxy();
  // CONNECT as a stream of an HTTP/2 connection to the proxy
  // (connect_h2proxy.cpp), when the proxy agreed to h2 in ALPN.
  int start_h2_connect();
  int step_h2_connect();
  // QUIC (connect_quic.cpp): the handshake on the datagram socket.
  int start_quic();
  int step_quic();
  void fill_poll_quic(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms);
  // Starts TCP beside QUIC (the head start ran out, or QUIC failed).
  int start_tcp_race(const std::string &why);

  Settings &set_;
  Loop *loop_;
  ConnectSink &sink_;
  tls::TlsSessionStore *own_sessions_;
  tls::TlsSessionStore *own_proxy_sessions_;
  auth::AuthFlow *proxy_auth_;
  int *proxy_auth_rounds_;
  Route route_;
  Stage stage_ = Stage::kResolve;
  int64_t connect_deadline_ms_ = 0;
  std::string dns_key_;
  std::shared_ptr<net::Lookup> lookup_;
  std::unique_ptr<net::Connector> connector_;
  std::unique_ptr<Connection> conn_;
  std::string target_host_;  // what the tunnel or SOCKS proxy connects to
  int target_port_ = 0;
  std::unique_ptr<proxy::SocksClient> socks_;
  std::unique_ptr<proxy::ConnectResponse> connect_resp_;
  class Http2Tunnel *h2_tunnel_ = nullptr;  // the CONNECT stream awaiting its answer
  std::shared_ptr<net::Lookup> target_lookup_;  // SOCKS with local resolving
  std::string hs_out_;
  size_t hs_pos_ = 0;
  // Progress along the chain of hops.
  bool pre_done_ = false, proxy_tls_started_ = false, tunnel_done_ = false;
  bool tls_proxy_side_ = false;  // the handshake under way is the proxy's
  bool haproxy_sent_ = false;
  // With a fallback: when TCP joins the race; then the TCP job, which
  // reports through a sink that keeps its failure until QUIC failed too.
  int64_t quic_head_start_ms_ = 0;
  class RaceSink;
  std::unique_ptr<RaceSink> tcp_sink_;
  std::unique_ptr<ConnectJob> tcp_;
  bool quic_lost_ = false;
};

}  // namespace vorp::engine
