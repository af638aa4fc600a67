/*
 * Takes a route to a usable connection without blocking: look up the first hop's name, connect a
 * socket, pass the proxies, do the TLS handshakes. start() sets the deadline and finds or requests
 * addresses; step() then runs the current stage, and one call may pass through several. After each
 * finished hop next_hop() picks the next from the route and the progress flags, which start()
 * clears. conn_ moves into start_tls() and comes back once the TLS session exists. Methods return
 * VORP_OK, kInProgress or an error code; VORP_OK from start() means only that the job has begun.
 */
#include "engine/connect_job.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "engine/clock.h"
#include "engine/loop.h"
#include "engine/name_lookup.h"
#include "engine/peer_cert.h"
#include "engine/tls_link.h"
#include "engine/transfer.h"
#include "proto/http1/response.h"
#include "proxy/haproxy.h"

namespace vorp::engine {

namespace {

constexpr long kDefaultConnectTimeoutMs = 300000;

bool is_socks(proxy::ProxyType t) {
  return t == proxy::ProxyType::kSocks4 || t == proxy::ProxyType::kSocks4a ||
         t == proxy::ProxyType::kSocks5 || t == proxy::ProxyType::kSocks5h;
}

// A colon in the host marks an IPv6 literal, which needs brackets to keep its colons apart from
// the port: "::1" and 443 give "[::1]:443". The host must come without brackets.
std::string host_port(const std::string &host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

bool is_tls_proxy(proxy::ProxyType t) {
  return t == proxy::ProxyType::kHttps || t == proxy::ProxyType::kHttps2;
}

tls::TlsConfig proxy_tls_config(const Settings &set) {
  tls::TlsConfig c = set.proxy_tls;
  // What the user set once for every TLS connection.
  c.curves = set.tls.curves;
  c.sigalgs = set.tls.sigalgs;
  c.session_reuse = set.tls.session_reuse;
  // HTTP/1.1 is the default offer to a proxy; start_tls() widens it to h2 where the proxy type and
  // the route allow that.
  c.alpn_enabled = set.tls.alpn_enabled;
  if (c.alpn_enabled) c.alpn = {"http/1.1"};
  // step_tls() takes the certificate list from the server's session, so the proxy's need not be
  // gathered.
  c.collect_certs = false;
  return c;
}

// Zero or a negative setting gives the default of five minutes, so a job has a deadline even when
// the user set none.
long connect_wait_ms(const Settings &set) {
  return set.connect_timeout_ms > 0 ? set.connect_timeout_ms : kDefaultConnectTimeoutMs;
}

// Runs just the TLS part on a connection that already exists. start() is not called here, so the
// deadline is set in this place, and a null route keeps the one stored before. A pending handshake
// is reported as VORP_OK because step() carries it on from Stage::kTls.
int ConnectJob::start_tls_later(std::unique_ptr<Connection> conn, const Route *route) {
  if (route) route_ = *route;
  long ct = connect_wait_ms(set_);
  connect_deadline_ms_ = now_ms() + ct;
  int rc = start_tls(std::move(conn));
  return rc == kInProgress ? VORP_OK : rc;
}

int ConnectJob::step() {
  switch (stage_) {
    case Stage::kResolve: return step_resolve();
    case Stage::kConnect: return step_connect();
    case Stage::kProxy: return step_proxy();
    case Stage::kTls: return step_tls();
    case Stage::kQuic: return step_quic();
    case Stage::kDone: break;
  }
  return VORP_OK;
}

// True while a name lookup is what holds the job up. The lookup can be the first hop's, the
// target's for a SOCKS proxy that needs an address, or one that tcp_ waits for during the QUIC
// stage.
bool ConnectJob::waits_for_resolver() const {
  return (stage_ == Stage::kQuic && tcp_ && tcp_->waits_for_resolver()) ||
         (stage_ == Stage::kResolve && lookup_ && !lookup_->done) ||
         (stage_ == Stage::kProxy && target_lookup_ && !target_lookup_->done);
}

// `ms` is the present time on the now_ms() clock. A negative *timeout_ms means no limit yet, and
// at_most() can only shorten it: from -1, a wait of 250 gives 250, a later 400 leaves it, and an
// overdue -5 gives 0.
void ConnectJob::fill_poll(std::vector<pollfd> *fds, int64_t ms, int64_t *timeout_ms) {
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  at_most(connect_deadline_ms_ - ms);
  switch (stage_) {
    case Stage::kResolve:
      // Addresses from the cache, the resolve list or a Unix socket path are ready before the
      // first poll. No descriptor would announce them, so the wait must be zero.
      if (lookup_ && lookup_->done) at_most(0);
      break;
    case Stage::kConnect: connector_->fill_poll(fds, ms, timeout_ms); break;
    case Stage::kTls:
      // These bytes have already left the socket, so poll would not report them; waiting for
      // POLLIN alone could sleep with input at hand.
      if (conn_ && !conn_->tunnel_early.empty()) at_most(0);
      if (conn_)
        fds->push_back(
            {conn_->fd, static_cast<short>(POLLIN | (conn_->link.wants_write() ? POLLOUT : 0)), 0});
      break;
    case Stage::kProxy: {
      if (target_lookup_ && !target_lookup_->done) break;  // the resolver wakes it
      if (conn_ && !conn_->tunnel_early.empty()) at_most(0);
      // Handshake bytes go out before an answer is read, so the wait is for writing until hs_out_
      // is used up. The HTTP/2 tunnel leaves hs_out_ empty and so waits for reading, plus writing
      // when the chain below asks for it.
      short ev = hs_pos_ < hs_out_.size() ? POLLOUT : POLLIN;
      if (conn_ && conn_->tunnel.wants_write()) ev |= POLLOUT;
      if (conn_) fds->push_back({conn_->fd, ev, 0});
      break;
    }
    case Stage::kQuic: fill_poll_quic(fds, ms, timeout_ms); break;
    case Stage::kDone: at_most(0); break;
  }
}

// Also the way back in after a 407 that costs the connection, so it clears what belongs to one
// connection. proxy_auth_ and the round count are left alone: the next CONNECT must carry on the
// same authentication, and the limit on rounds must hold across connections. Each start gets a
// fresh deadline.
int ConnectJob::start(const Route &route) {
  route_ = route;
  pre_done_ = proxy_tls_started_ = tunnel_done_ = tls_proxy_side_ = haproxy_sent_ = false;
  socks_.reset();
  connect_resp_.reset();
  h2_tunnel_ = nullptr;
  target_lookup_.reset();
  hs_out_.clear();
  hs_pos_ = 0;
  conn_.reset();
  tcp_.reset();
  quic_lost_ = false;
  quic_head_start_ms_ = 0;
  if (route_.socket == SocketKind::kDatagram && (route_.use_pre || route_.use_proxy || !set_.unix_socket.empty()))
    return sink_.fail(VORP_QUIC_CONNECT_ERROR,
                      "HTTP/3 needs a direct path to the server: QUIC does not go through proxies or Unix sockets");
  // The name to look up is kept apart from route_.host, which TLS and the error texts use; the two
  // may differ.
  std::string bare = route_.name;
  int connect_port = route_.name_port;
  int family = set_.ip_resolve == VORP_IPRESOLVE_V4   ? AF_INET
               : set_.ip_resolve == VORP_IPRESOLVE_V6 ? AF_INET6
                                                     : AF_UNSPEC;
  long ct = connect_wait_ms(set_);
  connect_deadline_ms_ = now_ms() + ct;
  stage_ = Stage::kResolve;
  dns_key_.clear();  // only names really looked up are cached

  if (!set_.unix_socket.empty()) {
    // No name to resolve: the socket path is the address.
    lookup_ = std::make_shared<net::Lookup>();
    net::Address a;
    // The zeros also supply the NUL that ends an ordinary path and the one that begins an abstract
    // name.
    std::memset(&a, 0, sizeof a);
    auto *un = reinterpret_cast<sockaddr_un *>(&a.sa);
    un->sun_family = AF_UNIX;
    size_t off = set_.abstract_unix_socket ? 1 : 0;  // abstract names start with a NUL
    std::memcpy(un->sun_path + off, set_.unix_socket.data(), set_.unix_socket.size());
    // An ordinary path counts its closing NUL, an abstract name its leading one and nothing after
    // the last byte, since there the length is part of the name. After the offset of sun_path,
    // "/tmp/s" counts 0 + 6 + 1 and abstract "abc" counts 1 + 3 + 0.
    a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + set_.unix_socket.size() +
                                   (set_.abstract_unix_socket ? 0 : 1));
    lookup_->addresses.push_back(a);
    lookup_->done = true;
    return VORP_OK;
  }

  // The destination that SOCKS and CONNECT requests will name. It must be saved before `bare` and
  // `connect_port` are turned to the first hop's below.
  target_host_ = bare;
  target_port_ = connect_port;
  if (route_.use_pre) {
    // The name looked up and connected to is the first hop's.
    bare = route_.pre.host;
    connect_port = route_.pre.port;
  } else if (route_.use_proxy) {
    bare = route_.proxy.host;
    connect_port = route_.proxy.port;
  }
  const int port = connect_port;

  auto listed = std::make_shared<net::Lookup>();
  // Asked before the cache. dns_key_ is still empty at this point, so step_resolve() will not
  // store listed addresses in the cache, where they could outlast the list.
  if (from_resolve_list(set_, bare, port, listed.get())) {
    lookup_ = std::move(listed);
    return VORP_OK;
  }

  share::DnsCache &cache = dns_cache_of(set_, loop_);
  std::vector<share::CachedAddress> cached;
  // The address family is part of what makes the key, so a lookup limited to IPv4 is kept apart
  // from an unrestricted one.
  dns_key_ = dns_cache_key(bare, port, family);
  if (cache.get(dns_key_, now_ms(), &cached)) {
    lookup_ = std::make_shared<net::Lookup>();
    for (auto &c : cached) lookup_->addresses.push_back({c.sa, c.len});
    lookup_->done = true;
    return VORP_OK;
  }
  lookup_ = loop_->resolver.lookup(bare, port, family);
  return VORP_OK;
}

int ConnectJob::step_resolve() {
  if (!lookup_->done) return net::Connector::kInProgress;
  // With a proxy in the route the name looked up was the proxy's, so the failure gets its own code
  // and names the proxy rather than the server. An empty address list counts as a failure too.
  if ((lookup_->result != VORP_OK || lookup_->addresses.empty()) && (route_.use_proxy || route_.use_pre))
    return sink_.fail(VORP_COULDNT_RESOLVE_PROXY,
                "Could not resolve proxy: " + (route_.use_pre ? route_.pre.host : route_.proxy.host));
  if (lookup_->result != VORP_OK || lookup_->addresses.empty())
    return sink_.fail(VORP_COULDNT_RESOLVE_HOST, "Could not resolve host: " + route_.host);
  sink_.conn_info().t_namelookup = sink_.elapsed_us();
  std::vector<share::CachedAddress> keep;
  for (auto &a : lookup_->addresses) keep.push_back({a.sa, a.len});
  share::DnsCache &cache = set_.share && set_.share->share_dns ? set_.share->dns : loop_->dns;
  if (!dns_key_.empty()) cache.put(dns_key_, std::move(keep), now_ms());

  net::SocketSetup setup;
  setup.eyeballs_delay_ms = set_.happy_eyeballs_ms > 0 ? set_.happy_eyeballs_ms : 200;
  setup.interface = set_.interface;
  setup.local_port = static_cast<int>(set_.local_port);
  setup.local_port_range = static_cast<int>(set_.local_port_range);
  const bool datagram = route_.socket == SocketKind::kDatagram;
  if (datagram) setup.type = SOCK_DGRAM;
  // The user's function may supply the socket. Both lambdas hold `this`, so the job must stay in
  // place for as long as connector_ can call them.
  if (set_.opensocket_fn) {
    setup.open = [this, datagram](const net::Address &a) {
      // A Unix socket gets protocol 0 because TCP and UDP numbers mean nothing in that family.
      VorpSocketRequest req = {a.family(), datagram ? SOCK_DGRAM : SOCK_STREAM,
                               a.family() == AF_UNIX ? 0 : datagram ? IPPROTO_UDP : IPPROTO_TCP,
                               reinterpret_cast<const sockaddr *>(&a.sa),
                               static_cast<unsigned>(a.len)};
      sink_.enter_callback();
      int fd = set_.opensocket_fn(set_.opensocket_data, VORP_SOCKET_MAIN, &req);
      sink_.leave_callback();
      return fd;
    };
  }
  // Runs on a new socket. The user's sockopt_fn comes last, so it can override what was set here,
  // and its VORP_SOCKOPT_ERROR refuses the socket.
  setup.configure = [this, datagram](int fd) {
    int one = 1;
    if (datagram) {
      // Room for a burst of datagrams while the loop is away.
      int size = 4 << 20;
      // 4 << 20 asks for 4 MiB. The result is not checked: a system that grants less only loses
      // headroom.
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    } else if (set_.tcp_nodelay) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The results of these calls are ignored as well, so TCP options that a Unix socket rejects do
    // not stop the connection. Idle time, interval and count of zero or less keep the system's
    // values.
    if (set_.tcp_keepalive && !datagram) {
      setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      int idle = static_cast<int>(set_.tcp_keepidle), intvl = static_cast<int>(set_.tcp_keepintvl);
      if (idle > 0) setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      if (intvl > 0) setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
      int cnt = static_cast<int>(set_.tcp_keepcnt);
      if (cnt > 0) setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
    }
    if (!set_.sockopt_fn) return true;
    sink_.enter_callback();
    int r = set_.sockopt_fn(set_.sockopt_data, fd, VORP_SOCKET_MAIN);
    sink_.leave_callback();
    return r != VORP_SOCKOPT_ERROR;
  };
  connector_ = std::make_unique<net::Connector>();
  connector_->start(lookup_->addresses, std::move(setup), now_ms());
  stage_ = Stage::kConnect;
  return step_connect();
}

// Moves the connection attempts on and, once one wins, builds the Connection around its
// descriptor. Notes are taken before the result is looked at, so that those of a failed attempt
// are shown too.
int ConnectJob::step_connect() {
  int fd = -1;
  net::Address peer;
  int rc = connector_->step(now_ms(), &fd, &peer);
  for (const std::string &n : connector_->take_notes()) sink_.note(n);
  if (rc == net::Connector::kInProgress) return rc;
  if (rc != VORP_OK) {
    // Stored before the messages are built, since they read the error text from this field.
    sink_.conn_info().os_errno = connector_->last_errno();
    if (rc == VORP_INTERFACE_FAILED)
      return sink_.fail(rc, "Could not bind the local end (" +
                          (set_.interface.empty() ? "port" : set_.interface) +
                          "): " + strerror(static_cast<int>(sink_.conn_info().os_errno)));
    if (rc == VORP_ABORTED_BY_CALLBACK)
      return sink_.fail(rc, "Socket option callback refused the socket");
    // The socket goes to the first hop, so a refusal names the pre-proxy if there is one, then the
    // proxy, and the server only on a direct route.
    const proxy::ProxyAddress *first = route_.use_pre ? &route_.pre : route_.use_proxy ? &route_.proxy : nullptr;
    return sink_.fail(VORP_COULDNT_CONNECT, "Failed to connect to " + (first ? first->host : route_.host) +
                                          " port " + std::to_string(first ? first->port : route_.port) +
                                          ": " + strerror(static_cast<int>(sink_.conn_info().os_errno)));
  }
  connector_.reset();
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->key = route_.key;
  c->id = loop_->next_conn_id++;
  c->peer = peer;
  c->peer_ip = net::address_text(reinterpret_cast<const sockaddr *>(&peer.sa));
  c->peer_port = net::address_port(reinterpret_cast<const sockaddr *>(&peer.sa));
  sockaddr_storage local;
  socklen_t len = sizeof local;
  // The local address and port are needed again by send_haproxy_line(), as the source it
  // describes.
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0) {
    c->local_ip = net::address_text(reinterpret_cast<sockaddr *>(&local));
    c->local_port = net::address_port(reinterpret_cast<sockaddr *>(&local));
  }
  ++sink_.conn_info().num_connects;
  sink_.conn_info().t_connect = sink_.elapsed_us();
  const std::string &hop_name = route_.use_pre ? route_.pre.host : route_.use_proxy ? route_.proxy.host : route_.host;
  if (peer.family() == AF_UNIX)
    sink_.note("Connected to " + route_.host + " through the socket " + set_.unix_socket + "\n");
  else  // named after the hop the socket reaches: the first proxy, if any
    sink_.note("Connected to " + hop_name + " (" + c->peer_ip + ") port " + std::to_string(c->peer_port) +
         "\n");
  conn_ = std::move(c);
  // A datagram route never reaches next_hop(): start() has refused proxies for it, and QUIC brings
  // its own TLS.
  if (route_.socket == SocketKind::kDatagram) return start_quic();
  return next_hop();
}

// The next step on a new connection: SOCKS to the pre-proxy, TLS to an
// HTTPS proxy, the SOCKS or CONNECT handshake with the proxy, TLS to the
// server, then the request. The PROXY line opens the stream of the peer
// that reads the requests (the server, or a proxy taking absolute-form
// requests), before its TLS and after the tunnels that lead to it.
int ConnectJob::next_hop() {
  // Each finished hop sets its flag and calls back here, so the order of these tests is the order
  // of the hops. With a pre-proxy, an HTTPS proxy that tunnels and an HTTPS server, the calls lead
  // to SOCKS, TLS to the proxy, CONNECT, then TLS to the server.
  if (route_.use_pre && !pre_done_) return start_handshake();
  bool want_line = route_.key.haproxy_line && !haproxy_sent_;
  if (route_.use_proxy && is_tls_proxy(route_.proxy.type) && !proxy_tls_started_) {
    if (route_.http_proxy && want_line) {
      int rc = send_haproxy_line(*conn_);
      if (rc != VORP_OK) return rc;
    }
    // Set before the call, because start_tls() takes a first handshake step and, if that
    // completes, step_tls() comes back into next_hop() at once. With the flag still false, TLS to
    // the proxy would be started a second time.
    proxy_tls_started_ = true;
    return start_tls(std::move(conn_), true);
  }
  // An http_proxy route sends its requests to the proxy itself and needs no tunnel; other proxies
  // must open one first.
  if (route_.use_proxy && !route_.http_proxy && !tunnel_done_) return start_handshake();
  if (want_line) {
    int rc = send_haproxy_line(*conn_);
    if (rc != VORP_OK) return rc;
  }
  if (route_.tls) return start_tls(std::move(conn_));
  stage_ = Stage::kDone;
  return VORP_OK;
}

// Sends the PROXY line once per connection; haproxy_sent_ keeps next_hop() from asking again when
// it is re-entered.
int ConnectJob::send_haproxy_line(Connection &conn) {
  haproxy_sent_ = true;
  std::string line;
  if (conn.peer.family() == AF_UNIX) {
    line = "PROXY UNKNOWN\r\n";
  } else {
    // The setting replaces only the source address; the source port stays that of the real socket.
    const std::string &src = set_.haproxy_client_ip.empty() ? conn.local_ip : set_.haproxy_client_ip;
    if (!proxy::build_proxy_line(src, static_cast<uint16_t>(conn.local_port), conn.peer_ip,
                                 static_cast<uint16_t>(conn.peer_port), &line))
      return sink_.fail(VORP_BAD_FUNCTION_ARGUMENT, "Cannot describe this connection in a PROXY line");
  }
  sink_.debug(VORP_DEBUG_HEADER_OUT, line.data(), line.size());
  // Nothing else is queued yet: an empty socket buffer, or the proxy's TLS
  // layer, takes the line whole.
  int code = 0;
  ssize_t n = tunnel_send(conn, line.data(), line.size(), &code);
  // No position is kept for sending the rest later, so a short write is a failure. errno says
  // something only when the send returned a negative count, hence the 0 for a partial one.
  if (n != static_cast<ssize_t>(line.size())) {
    if (code) return sink_.fail(code, link_error_text(conn));
    sink_.conn_info().os_errno = n < 0 ? errno : 0;
    return sink_.fail(VORP_SEND_ERROR, "Failed sending the PROXY line");
  }
  return VORP_OK;
}

// Owns the connection until the session is created: an earlier failure destroys it and leaves
// conn_ as the caller's move left it. Proxy and server sessions live in separate members of
// Connection, so TLS to the server can run inside TLS to the proxy.
int ConnectJob::start_tls(std::unique_ptr<Connection> conn, bool proxy_side) {
  std::shared_ptr<tls::TlsContext> ctx;
  std::string err;
  tls::TlsConfig cfg = proxy_side ? proxy_tls_config(set_) : set_.tls;
#ifdef VORP_HAVE_NGHTTP2
  // HTTP/2 to the proxy only where it carries tunnels: one that reads the
  // requests itself (absolute-form) is spoken to in HTTP/1.1.
  if (proxy_side && cfg.alpn_enabled && route_.proxy.type == proxy::ProxyType::kHttps2 &&
      !route_.http_proxy)
    cfg.alpn = {"h2", "http/1.1"};
#endif
  // A protocol list set in the configuration wins over the route's; the route only fills an empty
  // one.
  if (!proxy_side && cfg.alpn_enabled && cfg.alpn.empty()) cfg.alpn = route_.alpn;
  int rc = tls_contexts().get(cfg, &ctx, &err);
  if (rc != VORP_OK) return sink_.fail(rc, proxy_side ? "Proxy " + err : err);
  tls::TlsSessionStore *store = nullptr;
  bool shared = set_.share && set_.share->share_tls_sessions;
  // Without session reuse the store stays null. Otherwise the share's store is taken if it shares
  // TLS sessions, else the job's own, with proxy and server sessions kept in different stores.
  if (cfg.session_reuse) {
    if (proxy_side)
      store = shared ? &share_proxy_sessions(set_.share) : own_proxy_sessions_;
    else
      store = shared ? &share_sessions(set_.share) : own_sessions_;
  }
  if (proxy_side)
    rc = tls::TlsSession::create(ctx, route_.proxy.host, route_.proxy.port, store, &conn->proxy_tls, &err);
  else
    rc = tls::TlsSession::create(ctx, route_.host, route_.port, store, &conn->tls, &err);
  if (rc != VORP_OK) return sink_.fail(rc, proxy_side ? "Proxy " + err : err);
  // Must come before the first handshake step below, or that step's TLS messages would be missed.
  sink_.hook_tls_debug(*conn);
  conn_ = std::move(conn);
  // Later steps arrive through step(), which passes no arguments, so the side being handshaken is
  // remembered here.
  tls_proxy_side_ = proxy_side;
  stage_ = Stage::kTls;
  return step_tls();
}

// Takes one handshake step; -1 means it is waiting for the socket. A finished proxy handshake
// leads back to next_hop(), while the server's ends the job.
int ConnectJob::step_tls() {
  std::string err;
  int rc = tls_handshake_step(*conn_, &err, tls_proxy_side_);
  if (rc == -1) return net::Connector::kInProgress;
  if (tls_proxy_side_) {
    // Read before the result is checked, because a failed handshake destroys the connection and
    // with it the session that knows why verification failed.
    sink_.conn_info().proxy_verify_result = conn_->proxy_tls->verify_result();
    if (rc != VORP_OK) {
      conn_.reset();
      // The prefix tells the user which handshake failed; the test keeps it from appearing twice.
      return sink_.fail(rc, err.compare(0, 6, "Proxy ") == 0 ? err : "Proxy " + err);
    }
    return next_hop();
  }
  sink_.conn_info().verify_result = conn_->tls->verify_result();
  if (set_.tls.collect_certs) sink_.conn_info().certs = conn_->tls->certs();
  if (rc != VORP_OK) {
    conn_.reset();
    return sink_.fail(rc, err);
  }
  // A resumed handshake sends no certificate, so there is nothing new to describe.
  if (set_.verbose && !conn_->tls->resumed()) {
    bool checked = set_.tls.verify_peer && set_.tls.verify_host;
    vorp::tls::CertSummary cert;
    if (conn_->tls->peer_certificate(&cert))
      for (const std::string &line :
           peer_certificate_lines(cert, route_.host, sink_.conn_info().verify_result, checked))
        sink_.note(line + "\n");
  }
  sink_.conn_info().t_appconnect = sink_.elapsed_us();
  stage_ = Stage::kDone;
  return VORP_OK;
}

// Only prepares the CONNECT request; step_proxy() sends it. It is used for the first request and
// again after a 407 on a connection that stays open, so position and response parser start afresh
// each time.
int ConnectJob::queue_connect() {
  proxy::ConnectRequest req;
  req.host = target_host_;
  req.port = target_port_;
  std::string authz;
  if (proxy_auth_)
    authz = proxy_auth_->authorization("CONNECT", host_port(target_host_, target_port_));
  req.proxy_authorization = authz;
  req.user_agent = set_.user_agent;
  req.http10 = route_.proxy.type == proxy::ProxyType::kHttp10;
  req.extra = set_.proxy_headers;
  hs_out_.clear();
  hs_pos_ = 0;
  if (!proxy::build_connect(req, &hs_out_))
    return sink_.fail(VORP_PROXY_HANDSHAKE, "Cannot ask the proxy for a tunnel to " + target_host_);
  sink_.debug_sent_head(std::string_view(hs_out_.data(), hs_out_.size()));
  connect_resp_ = std::make_unique<proxy::ConnectResponse>();
  return VORP_OK;
}

// Begins the handshake with the pre-proxy or, once that is done, with the proxy. CONNECT bytes are
// queued here, but a SOCKS client is made in step_proxy(), since it may first have to wait for a
// name lookup.
int ConnectJob::start_handshake() {
  stage_ = Stage::kProxy;
  hs_out_.clear();
  hs_pos_ = 0;
  socks_.reset();
  target_lookup_.reset();
  bool pre_hop = route_.use_pre && !pre_done_;
  if (!pre_hop && !is_socks(route_.proxy.type)) {
#ifdef VORP_HAVE_NGHTTP2
    // The proxy chose HTTP/2 in ALPN, so CONNECT becomes a stream there and the HTTP/1 path below
    // is not used.
    if (conn_->proxy_tls && conn_->proxy_tls->alpn() == "h2") return start_h2_connect();
#endif
    sink_.note("Establishing a tunnel to " + host_port(target_host_, target_port_) + "\n");
    int rc = queue_connect();
    if (rc != VORP_OK) return rc;
  }
  return step_proxy();
}

// One round of a proxy handshake: make the SOCKS client if it is missing, send what is queued,
// read once and feed the answer. It can be left at each wait and entered again, because socks_,
// target_lookup_, hs_out_ and hs_pos_ hold the progress.
int ConnectJob::step_proxy() {
#ifdef VORP_HAVE_NGHTTP2
  if (h2_tunnel_) return step_h2_connect();
#endif
  // The pre-proxy's SOCKS handshake opens the way to the proxy, or to the
  // server when there is no other proxy.
  bool pre_hop = route_.use_pre && !pre_done_;
  const proxy::ProxyAddress &sp = pre_hop ? route_.pre : route_.proxy;
  bool via_proxy = pre_hop && route_.use_proxy;
  const std::string &to_host = via_proxy ? route_.proxy.host : target_host_;
  int to_port = via_proxy ? route_.proxy.port : target_port_;
  if ((pre_hop || is_socks(route_.proxy.type)) && !socks_) {
    // Plain SOCKS4 and SOCKS5 get an address found here; the 4a and 5h types are handed the name
    // and resolve it themselves.
    bool local_resolve =
        sp.type == proxy::ProxyType::kSocks4 || sp.type == proxy::ProxyType::kSocks5;
    net::Address a;
    bool literal = net::parse_literal(to_host, to_port, &a);
    if (local_resolve && !literal && !target_lookup_) {
      // SOCKS4 can carry only IPv4 addresses, so the lookup ignores the user's choice of family.
      int family = sp.type == proxy::ProxyType::kSocks4  ? AF_INET
                   : set_.ip_resolve == VORP_IPRESOLVE_V4 ? AF_INET
                   : set_.ip_resolve == VORP_IPRESOLVE_V6 ? AF_INET6
                                                         : AF_UNSPEC;
      target_lookup_ = loop_->resolver.lookup(to_host, to_port, family);
    }
    // The stage stays kProxy, so the next step comes back to this point and finds the same lookup
    // instead of starting another.
    if (target_lookup_ && !target_lookup_->done) return net::Connector::kInProgress;
    proxy::SocksTarget t;
    t.host = to_host;
    t.port = static_cast<uint16_t>(to_port);
    if (local_resolve) {
      // Resolved here; the proxy gets an address.
      const net::Address *use = nullptr;
      if (literal) {
        use = &a;
      } else if (target_lookup_ && target_lookup_->result == VORP_OK) {
        // Takes the first address the protocol can carry, in the resolver's order. From an IPv6
        // address followed by an IPv4 one, SOCKS5 takes the first and SOCKS4 the second.
        for (const net::Address &c : target_lookup_->addresses)
          if (c.family() == AF_INET ||
              (c.family() == AF_INET6 && sp.type == proxy::ProxyType::kSocks5)) {
            use = &c;
            break;
          }
      }
      if (!use) return sink_.fail(VORP_COULDNT_RESOLVE_HOST, "Could not resolve host: " + to_host);
      if (use->family() == AF_INET) {
        std::memcpy(t.addr, &reinterpret_cast<const sockaddr_in *>(&use->sa)->sin_addr, 4);
        t.addr_len = 4;
      } else if (use->family() == AF_INET6) {
        std::memcpy(t.addr, &reinterpret_cast<const sockaddr_in6 *>(&use->sa)->sin6_addr, 16);
        t.addr_len = 16;
      }
      // Catches an IPv6 literal meant for SOCKS4, which did not pass through the filter above.
      if (t.addr_len == 0 || (t.addr_len == 16 && sp.type == proxy::ProxyType::kSocks4))
        return sink_.fail(VORP_COULDNT_RESOLVE_HOST, "No IPv4 address for " + to_host);
    }
    proxy::SocksVersion v = sp.type == proxy::ProxyType::kSocks4    ? proxy::SocksVersion::k4
                            : sp.type == proxy::ProxyType::kSocks4a ? proxy::SocksVersion::k4a
                                                                    : proxy::SocksVersion::k5;
    socks_ = std::make_unique<proxy::SocksClient>(v, t, sp.user, sp.password,
                                                  (set_.socks5_auth & 1) != 0);
    proxy::SocksResult r = socks_->start();
    if (r != proxy::SocksResult::kPending)
      return sink_.fail(VORP_PROXY_HANDSHAKE,
                  std::string("SOCKS proxy handshake failed: ") + proxy::socks_result_text(r));
    hs_out_ = socks_->take_output();
    hs_pos_ = 0;
  }
  int tls_rc = 0;
  // A partial send only moves hs_pos_: if 25 of 40 bytes are taken, the next try starts at byte
  // 25. When the socket is full, fill_poll() sees the rest and waits for POLLOUT.
  while (hs_pos_ < hs_out_.size()) {
    ssize_t n = conn_->tunnel.send(hs_out_.data() + hs_pos_, hs_out_.size() - hs_pos_, &tls_rc);
    if (n < 0) {
      // A TLS failure brings its own code and need not set errno, so it is looked at first.
      if (tls_rc) return sink_.fail(tls_rc, link_error_text(*conn_));
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return net::Connector::kInProgress;
      return sink_.fail(VORP_SEND_ERROR, std::string("Failed sending to the proxy: ") + strerror(errno));
    }
    hs_pos_ += static_cast<size_t>(n);
  }
  if (!conn_->tunnel.flush(&tls_rc)) {
    if (tls_rc) return sink_.fail(tls_rc, link_error_text(*conn_));
    return sink_.fail(VORP_SEND_ERROR, std::string("Failed sending to the proxy: ") + strerror(errno));
  }
  char tmp[4096];
  ssize_t n = conn_->tunnel.recv(tmp, sizeof tmp, &tls_rc);
  if (n < 0) {
    if (tls_rc) return sink_.fail(tls_rc, link_error_text(*conn_));
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      return net::Connector::kInProgress;
    return sink_.fail(VORP_RECV_ERROR, std::string("Failed reading from the proxy: ") + strerror(errno));
  }
  if (n == 0)
    return sink_.fail(VORP_PROXY_HANDSHAKE, "The proxy closed the connection during the handshake");
  // A full buffer from the proxy's TLS layer may leave more in it, out of
  // poll's sight: come back at once.
  bool more = conn_->proxy_tls && static_cast<size_t>(n) == sizeof tmp;
  std::string_view in(tmp, static_cast<size_t>(n));
  size_t used = 0;
  // What follows the answer is the server's: the next hop or the protocol
  // reads it first.
  auto keep_early = [this](std::string_view rest) { conn_->tunnel_early.insert(0, rest); };
  if (socks_) {
    proxy::SocksResult r = socks_->feed(in, &used);
    // `used` is what the handshake consumed. If 15 bytes arrive and the answer takes 10, the other
    // 5 already belong to the next layer and would be lost if not kept.
    if (r == proxy::SocksResult::kDone) keep_early(in.substr(used));
    // SOCKS can take several exchanges. The client's next message replaces the one sent, and
    // fill_poll() waits for writing if there is one.
    if (r == proxy::SocksResult::kPending) {
      hs_out_ = socks_->take_output();
      hs_pos_ = 0;
      return more ? step_proxy() : net::Connector::kInProgress;
    }
    if (r != proxy::SocksResult::kDone)
      return sink_.fail(VORP_PROXY_HANDSHAKE,
                  std::string("SOCKS proxy handshake failed: ") + proxy::socks_result_text(r));
    sink_.note("SOCKS proxy opened the way to " + host_port(to_host, to_port) + "\n");
    socks_.reset();
    target_lookup_.reset();
    // Uses the value taken on entry, so the flag set belongs to the hop just opened. After a
    // pre-proxy, next_hop() may start a second handshake with the proxy itself.
    if (pre_hop)
      pre_done_ = true;
    else
      tunnel_done_ = true;
    return next_hop();
  }
  proxy::ConnectResponse::Result r = connect_resp_->feed(in, &used);
  if (r == proxy::ConnectResponse::Result::kDone && connect_resp_->tunnel_open())
    keep_early(in.substr(used));
  if (r == proxy::ConnectResponse::Result::kNeedMore)
    return more ? step_proxy() : net::Connector::kInProgress;
  if (r == proxy::ConnectResponse::Result::kError)
    return sink_.fail(VORP_PROXY_HANDSHAKE, "Malformed CONNECT response from the proxy");
  // A reference into connect_resp_, valid only until queue_connect() or start() replaces or drops
  // that object; nothing below may use it after those calls.
  const std::string &head = connect_resp_->head();
  sink_.debug(VORP_DEBUG_HEADER_IN, head.data(), head.size());
  if (!set_.suppress_connect_headers) {
    size_t pos = 0;
    // Passes the head on line by line, each ended by CRLF even if the proxy used a bare LF. An
    // error from header_out() ends the job with that code.
    while (pos < head.size()) {
      size_t nl = head.find('\n', pos);
      std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      int rc = sink_.header_out(line + "\r\n");
      if (rc != VORP_OK) return rc;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    if (head.size() < 2 || head.compare(head.size() - 2, 2, "\r\n") != 0 ||
        head.find("\r\n\r\n") == std::string::npos) {
      int rc = sink_.header_out("\r\n");
      if (rc != VORP_OK) return rc;
    }
  }
  int status = connect_resp_->status();
  sink_.conn_info().connect_code = status;
  // The round limit is tested before on_challenge(), so a challenge beyond the fourth retry is not
  // handed to the authentication and falls through to the failure below.
  if (status == 407 && proxy_auth_ && *proxy_auth_rounds_ < 4 &&
      proxy_auth_->on_challenge(connect_resp_->header_values("Proxy-Authenticate")) ==
          auth::ChallengeResult::kRetry) {
    ++*proxy_auth_rounds_;
    if (!connect_resp_->must_close()) {
      int rc = queue_connect();
      // The new request is only queued, so VORP_OK must not reach the caller, who would take the
      // connection for finished. The next step sends it.
      return rc == VORP_OK ? net::Connector::kInProgress : rc;
    }
    // The proxy ends this connection: ask again on a new one.
    sink_.note("Proxy closes the connection; connecting again\n");
    conn_.reset();
    // start() assigns its argument to route_, so it is given a copy. Its VORP_OK means only that
    // the lookup stage was entered and is turned into kInProgress; all hops, a pre-proxy included,
    // are then passed again.
    int rc = start(Route(route_));
    return rc == VORP_OK ? net::Connector::kInProgress : rc;
  }
  if (!connect_resp_->tunnel_open())
    return sink_.fail(VORP_PROXY_HANDSHAKE, "CONNECT tunnel failed, response " + std::to_string(status));
  sink_.note("CONNECT tunnel established, response " + std::to_string(status) + "\n");
  connect_resp_.reset();
  tunnel_done_ = true;
  // The tunnel now leads to the server: next_hop() adds the PROXY line and TLS if the route wants
  // them, or ends the job.
  return next_hop();
}

}  // namespace vorp::engine
