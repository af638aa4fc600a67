// The QUIC handshake of a ConnectJob, on the datagram socket it connected.
#include "engine/connect_job.h"

#include <sys/socket.h>

#include "engine/clock.h"
#include "engine/http3_session.h"
#include "engine/transfer.h"

namespace vorp::engine {

namespace {

// How long QUIC goes first before TCP takes over (--http3, alt-svc).
constexpr int64_t kQuicHeadStartMs = 500;

}  // namespace

#ifdef VORP_HAVE_HTTP3

int ConnectJob::start_quic() {
  auto session = std::make_unique<Http3Session>();
  http3::TlsOptions t;
  const tls::TlsConfig &cfg = set_.tls;
  t.verify_peer = cfg.verify_peer;
  t.verify_host = cfg.verify_host;
  t.ca_file = cfg.ca_file;
  t.ca_dir = cfg.ca_dir;
  t.crl_file = cfg.crl_file;
  t.cert = cfg.cert;
  t.key = cfg.key;
  t.key_password = cfg.key_password;
  t.pinned_key = cfg.pinned_key;
  t.early_data = (cfg.options & tls::kOptEarlyData) != 0;
  std::string host = route_.host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  getsockname(conn_->fd, reinterpret_cast<sockaddr *>(&local), &len);
  int rc = session->client.start(reinterpret_cast<sockaddr *>(&local), len,
                                 reinterpret_cast<const sockaddr *>(&conn_->peer.sa), conn_->peer.len,
                                 host, t, static_cast<uint64_t>(now_us()) * 1000);
  if (rc != VORP_OK) return sink_.fail(rc, session->client.error_text());
  conn_->session = std::move(session);
  stage_ = Stage::kQuic;
  quic_head_start_ms_ = route_.tcp_fallback ? now_ms() + kQuicHeadStartMs : 0;
  return step_quic();
}

int ConnectJob::step_quic() {
  auto *s = static_cast<Http3Session *>(conn_->session.get());
  int rc = s->pump(*conn_);
  if (rc != VORP_OK) {
    std::string why = s->client.error_text();
    if (why.empty()) why = "the QUIC connection failed";
    if (route_.tcp_fallback) return quic_fallback(why);
    return sink_.fail(rc, why);
  }
  if (s->client.ready()) {
    sink_.conn_info().t_appconnect = sink_.elapsed_us();
    sink_.note("QUIC connection established: QUIC version " + std::to_string(s->client.version()) +
               ", ALPN h3\n");
    stage_ = Stage::kDone;
    return VORP_OK;
  }
  if (route_.tcp_fallback && now_ms() >= quic_head_start_ms_)
    return quic_fallback("no QUIC answer within " + std::to_string(kQuicHeadStartMs) + " ms");
  return kInProgress;
}

void ConnectJob::fill_poll_quic(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) {
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  if (!conn_) return;
  auto *s = static_cast<Http3Session *>(conn_->session.get());
  fds->push_back({conn_->fd, static_cast<short>(POLLIN | (s->wants_write() ? POLLOUT : 0)), 0});
  int64_t d = s->deadline_ms();
  if (d >= 0) at_most(d - now);
  if (quic_head_start_ms_) at_most(quic_head_start_ms_ - now);
}

#else

int ConnectJob::start_quic() {
  return sink_.fail(VORP_NOT_BUILT_IN, "HTTP/3 is not built in");
}
int ConnectJob::step_quic() { return VORP_NOT_BUILT_IN; }
void ConnectJob::fill_poll_quic(std::vector<pollfd> *, int64_t, int64_t *) {}

#endif  // VORP_HAVE_HTTP3

int ConnectJob::quic_fallback(const std::string &why) {
  sink_.note("QUIC: " + why + "; trying TCP\n");
  Route r = route_;
  r.socket = SocketKind::kStream;
  r.tcp_fallback = false;
  r.alpn = r.fallback_alpn;
  r.key = r.fallback_key;
  if (!r.fallback_name.empty()) {
    r.name = r.fallback_name;
    r.name_port = r.fallback_port;
  }
  int rc = start(r);
  return rc == VORP_OK ? kInProgress : rc;
}

}  // namespace vorp::engine
