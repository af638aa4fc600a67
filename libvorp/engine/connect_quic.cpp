// The QUIC handshake of a ConnectJob, on the datagram socket it connected.
#include "engine/connect_job.h"

#include <sys/socket.h>

#include <ctime>

#include "engine/clock.h"
#include "engine/http3_session.h"
#include "engine/tls_link.h"
#include "engine/transfer.h"

namespace vorp::engine {

namespace {

// How long QUIC goes first before TCP takes over (--http3, alt-svc).
constexpr int64_t kQuicHeadStartMs = 500;

}  // namespace

// What the TCP job of a race reports: everything goes through to the
// transfer but its failure, kept until QUIC has lost too.
class ConnectJob::RaceSink : public ConnectSink {
 public:
  // Holds only a reference, so the job's own sink must outlive the race.
  explicit RaceSink(ConnectSink &to) : to_(to) {}
  int fail(int code, const std::string &message) override {
    // The first failure wins: a later one still gets its code returned to the TCP job, but the
    // stored code and text stay as they were.
    if (!code_) {
      code_ = code;
      text_ = message;
    }
    return code;
  }
  // A code of 0 means nothing was reported through fail(); both callers then put a code of their
  // own in its place.
  std::string failure(int *code) const {
    *code = code_;
    return text_;
  }
  void note(const std::string &text) override { to_.note(text); }
  void debug(int kind, const char *data, size_t len) override { to_.debug(kind, data, len); }
  void debug_sent_head(std::string_view head) override { to_.debug_sent_head(head); }
  int header_out(std::string_view line) override { return to_.header_out(line); }
  void hook_tls_debug(Connection &conn) override { to_.hook_tls_debug(conn); }
  void enter_callback() override { to_.enter_callback(); }
  void leave_callback() override { to_.leave_callback(); }
  Info &conn_info() override { return to_.conn_info(); }
  int64_t elapsed_us() const override { return to_.elapsed_us(); }

 private:
  ConnectSink &to_;
  int code_ = 0;
  std::string text_;
};

// Here, where the race's sink is complete.
ConnectJob::ConnectJob(Settings &set, Loop *loop, ConnectSink &sink,
                       tls::TlsSessionStore *own_sessions, tls::TlsSessionStore *own_proxy_sessions,
                       auth::AuthFlow *proxy_auth, int *proxy_auth_rounds)
    : set_(set),
      loop_(loop),
      sink_(sink),
      own_sessions_(own_sessions),
      own_proxy_sessions_(own_proxy_sessions),
      proxy_auth_(proxy_auth),
      proxy_auth_rounds_(proxy_auth_rounds) {}

// Members go in reverse order of declaration, so tcp_ is destroyed before tcp_sink_, to which it
// holds a reference. Keep that order in the header.
ConnectJob::~ConnectJob() = default;

#ifdef VORP_HAVE_HTTP3

// Needs conn_ to hold a connected datagram socket and the peer's address. The new session is
// handed to conn_ only once its client has started; a failure before that drops it.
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
  std::string host = route_.host;
  // "[::1]" becomes "::1" for the handshake and the ticket identity, while route_.host keeps its
  // brackets for store_peer.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  // Tickets live where the TCP sessions do, under an identity of their own;
  // a ticket is used once (the resumed connection brings the next one).
  if (cfg.session_reuse) {
    // A share that has TLS sessions switched on takes the place of the transfer's own store.
    bool shared = set_.share && set_.share->share_tls_sessions;
    session->store = shared ? &share_sessions(set_.share) : own_sessions_;
  }
  if (session->store) {
    session->store_identity = tls::quic_session_identity(host, route_.port, cfg);
    session->store_peer = route_.host + ":" + std::to_string(route_.port);
    // A resumed TLS handshake brings no certificate to compare with a pinned key, so with a pin
    // the stored ticket is left alone and a full handshake is made.
    if (cfg.pinned_key.empty())
      if (std::optional<std::string> old = session->store->take(session->store_identity, time(nullptr)))
        t.resume = std::move(*old);
  }
  // Early data is encrypted with keys from an earlier session, hence the need for a ticket besides
  // the option and the route's consent.
  t.early_data = (cfg.options & tls::kOptEarlyData) && route_.quic_early && !t.resume.empty();
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // The socket is already connected, so this yields the local address the kernel picked for the
  // path to the peer.
  getsockname(conn_->fd, reinterpret_cast<sockaddr *>(&local), &len);
  // The client takes its clock in nanoseconds: 2,000 us becomes 2,000,000.
  int rc = session->client.start(reinterpret_cast<sockaddr *>(&local), len,
                                 reinterpret_cast<const sockaddr *>(&conn_->peer.sa), conn_->peer.len,
                                 host, t, static_cast<uint64_t>(now_us()) * 1000);
  if (rc != VORP_OK) return sink_.fail(rc, session->client.error_text());
  session->offload(conn_->fd);
  conn_->session = std::move(session);
  stage_ = Stage::kQuic;
  // With a fallback at time 10,000 the TCP race may begin at 10,500. Without one the value is 0,
  // which fill_poll_quic() reads as no timer.
  quic_head_start_ms_ = route_.tcp_fallback ? now_ms() + kQuicHeadStartMs : 0;
  return step_quic();
}

// Each call drives QUIC first and the TCP job after it, so QUIC wins when both come up in the same
// round. A failure is returned only when no attempt is left.
int ConnectJob::step_quic() {
  auto *s = static_cast<Http3Session *>(conn_->session.get());
  if (!quic_lost_) {
    int rc = s->pump(*conn_);
    if (rc != VORP_OK) {
      std::string why = s->client.error_text();
      if (why.empty()) why = "the QUIC connection failed";
      if (!route_.tcp_fallback) return sink_.fail(rc, why);
      // Set before start_tcp_race(), which reads it to word its note and to decide whether a TCP
      // failure ends the job.
      quic_lost_ = true;
      if (!tcp_) {
        rc = start_tcp_race(why);
        if (rc != kInProgress) return rc;
      } else {
        sink_.note("QUIC: " + why + "\n");
      }
    } else if (s->client.ready()) {
      tcp_.reset();  // QUIC won
      sink_.conn_info().t_appconnect = sink_.elapsed_us();
      sink_.note("QUIC connection established: QUIC version " + std::to_string(s->client.version()) +
                 ", ALPN h3" + (s->client.resumed() ? ", TLS session resumed" : "") + "\n");
      stage_ = Stage::kDone;
      return VORP_OK;
    } else if (s->client.early_ready()) {
      // Resumed with early data: the request goes ahead of the handshake,
      // which the session finishes (the race ends here).
      tcp_.reset();
      // This job is done and can no longer start TCP when the head start runs out, so the session
      // takes over that deadline.
      if (route_.tcp_fallback) s->handshake_by_ms = quic_head_start_ms_;
      sink_.note("QUIC: resuming the TLS session; the request goes in early data (0-RTT)\n");
      stage_ = Stage::kDone;
      return VORP_OK;
    } else if (route_.tcp_fallback && !tcp_ && now_ms() >= quic_head_start_ms_) {
      int rc2 = start_tcp_race("no answer within " + std::to_string(kQuicHeadStartMs) + " ms");
      if (rc2 != kInProgress) return rc2;
    }
  }
  if (!tcp_) return kInProgress;
  int rc = tcp_->step();
  if (rc == kInProgress) return rc;
  if (rc == VORP_OK) {
    conn_ = tcp_->take();  // TCP won; the QUIC attempt closes with its socket
    tcp_.reset();
    stage_ = Stage::kDone;
    return VORP_OK;
  }
  // TCP failed: QUIC alone carries on, or both are lost.
  int code = 0;
  std::string text = tcp_sink_->failure(&code);
  tcp_.reset();
  // QUIC's reason has already gone out as a note, so the error reported is TCP's.
  if (quic_lost_) return sink_.fail(code ? code : VORP_COULDNT_CONNECT, text);
  sink_.note("TCP: " + text + "\n");
  return kInProgress;
}

void ConnectJob::fill_poll_quic(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) {
  // A negative *timeout_ms means no limit yet. Deadlines already past become 0, and a shorter
  // limit set by others is kept.
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  if (tcp_) tcp_->fill_poll(fds, now, timeout_ms);
  // Once QUIC has lost, conn_ still holds its socket, but only the TCP job's descriptors matter.
  if (!conn_ || quic_lost_) return;
  auto *s = static_cast<Http3Session *>(conn_->session.get());
  // POLLOUT is asked for only with data waiting; a datagram socket is nearly always writable, and
  // poll would return at once.
  fds->push_back({conn_->fd, static_cast<short>(POLLIN | (s->wants_write() ? POLLOUT : 0)), 0});
  int64_t d = s->deadline_ms();
  if (d >= 0) at_most(d - now);
  if (quic_head_start_ms_ && !tcp_) at_most(quic_head_start_ms_ - now);
}

// Called only while tcp_ is null, since replacing tcp_sink_ would leave a running job with a
// dangling reference.
int ConnectJob::start_tcp_race(const std::string &why) {
  sink_.note("QUIC: " + why + "; trying TCP" + (quic_lost_ ? "" : " as well") + "\n");
  Route r = route_;
  r.socket = SocketKind::kStream;
  // Stops the inner job from starting a race of its own.
  r.tcp_fallback = false;
  r.alpn = r.fallback_alpn;
  r.key = r.fallback_key;
  // QUIC may have gone to an alternative host; TCP goes to the origin instead.
  if (!r.fallback_name.empty()) {
    r.name = r.fallback_name;
    r.name_port = r.fallback_port;
  }
  tcp_sink_ = std::make_unique<RaceSink>(sink_);
  tcp_ = std::make_unique<ConnectJob>(set_, loop_, *tcp_sink_, own_sessions_, own_proxy_sessions_,
                                      proxy_auth_, proxy_auth_rounds_);
  int rc = tcp_->start(r);
  // start() says VORP_OK for "under way", where the step functions say kInProgress.
  if (rc == VORP_OK) return kInProgress;
  int code = 0;
  std::string text = tcp_sink_->failure(&code);
  tcp_.reset();
  // With QUIC still running, a TCP job that fails at once is dropped and the job goes on.
  if (quic_lost_) return sink_.fail(code ? code : rc, text);
  return kInProgress;
}

#else

// Without HTTP/3 the job fails here, before any QUIC stage is set; the three stubs below do no
// work.
int ConnectJob::start_quic() {
  return sink_.fail(VORP_NOT_BUILT_IN, "HTTP/3 is not built in");
}
int ConnectJob::step_quic() { return VORP_NOT_BUILT_IN; }
void ConnectJob::fill_poll_quic(std::vector<pollfd> *, int64_t, int64_t *) {}
int ConnectJob::start_tcp_race(const std::string &) { return VORP_NOT_BUILT_IN; }

#endif  // VORP_HAVE_HTTP3

}  // namespace vorp::engine
