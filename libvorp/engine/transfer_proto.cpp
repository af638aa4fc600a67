// Protocols other than HTTP on the transfer: their handler plans the
// connection, the transfer gets it (kept, waited for or new), the
// handler's stream runs the request through ProtoSink.

#include <cerrno>

#include "engine/clock.h"
#include "engine/loop.h"
#include "engine/transfer.h"
#include "util/ascii.h"
#include "vorp/url.h"

namespace vorp::engine {

// Turns a handler's plan into a connection in one of three ways: no socket at all, where the
// stream opens at once; an HTTP proxy that fetches the URL, where the HTTP path takes over; or a
// connection matching needs_ and conn_key_, which obtain_connection gets.
int Transfer::begin_connection(const ConnPlan &plan) {
  proto_handler_ = find_handler(scheme_);
  if (!proto_handler_) return fail(VORP_UNSUPPORTED_PROTOCOL, "No handler for " + scheme_);
  quic_ = QuicPlan();  // only HTTP goes over QUIC
  if (plan.socket == SocketKind::kNone) {
    // The stream does its own I/O (or none): no connection to plan.
    std::string host;
    vorp_url_get(url_, VORP_UPART_HOST, &host, VORP_UF_PUNYCODE);
    host_ = host;
    // Nothing is resolved or connected here, so both times are set to the present moment.
    info.t_namelookup = info.t_connect = elapsed_us();
    return connected_proto(false);
  }
  int rc = plan_route(proto_handler_->default_port(), plan.proxy_may_fetch);
  if (rc != VORP_OK) return rc;
  if (http_proxy_) {
    // The proxy fetches the URL for us: an HTTP request for the whole URL.
    proto_handler_ = nullptr;
    // The cleared proto_handler_ also makes begin_again choose the HTTP path later.
    return begin_http();
  }
  needs_ = ConnNeeds();
  needs_.tls = plan.tls;
  needs_.socket = plan.socket;
  needs_.alpn = plan.alpn;
  needs_.may_multiplex = plan.may_multiplex;
  // TLS now or later: a kept connection must have been set up the same way.
  if (plan.tls != TlsStart::kNever) conn_key_.tls = set.tls.context_key();
  // The comma ends each name, so a plan with just http/1.1 adds "http/1.1," to the key.
  for (const std::string &a : plan.alpn) conn_key_.protocols += a + ",";
  conn_key_.login = plan.login;
  return obtain_connection();
}

// Starts the transfer over on the path it took before: a null proto_handler_ means HTTP, otherwise
// the handler plans afresh.
int Transfer::begin_again() {
  if (!proto_handler_) return begin_http();
  const Handler *h = proto_handler_;
  return h->begin(*this);
}

// Opens the handler's stream once the connection is there; conn_ is null for handlers that need no
// socket. The per-request state is reset first, so a reused Transfer does not carry over counts or
// an old stream.
int Transfer::connected_proto(bool reused) {
  if (conn_) {
    // A session belongs to the connection and outlives the request, so one that is already there
    // is kept. A handler that attaches none gets a SerialSession.
    if (!conn_->session) conn_->session = proto_handler_->attach(*conn_, {});
    if (!conn_->session) conn_->session = std::make_unique<SerialSession>();
    took_connection(reused);
  }
  body_sent_ = 0;
  complete_ = false;
  proto_.reset();
  int rc = proto_handler_->open_stream(static_cast<ProtoSink &>(*this), conn_, reused, &proto_);
  if (rc != VORP_OK) return rc;
  info.t_pretransfer = elapsed_us();
  phase_ = Phase::kProto;
  return VORP_OK;
}

// Drives the stream until it is done and its output is drained. Pending output goes first, and
// while that cannot be flushed the stream is not stepped.
int Transfer::step_proto() {
  if (int rc = flush_pending(); rc != VORP_OK) return rc;
  if (!complete_) {
    int rc = proto_->step();
    if (rc != VORP_OK) return rc;
    // Remembered across calls, so that later ones only drain pending_ and do not step a finished
    // stream again.
    complete_ = true;
  }
  // Done on the wire; the end comes once the writer took everything.
  if (!pending_.empty()) return net::Connector::kInProgress;
  // Has to be asked before the reset below destroys the stream.
  bool keep = proto_->reusable();
  proto_.reset();  // before its connection moves on
  if (conn_) release_connection(keep);
  phase_ = Phase::kDone;
  return VORP_OK;
}

int Transfer::write_body(const char *data, size_t len) {
  if (len == 0) return VORP_OK;
  debug(VORP_DEBUG_DATA_IN, data, len);
  if (info.t_starttransfer == 0) info.t_starttransfer = elapsed_us();
  // Counted before the limit is tested: with a limit of 1000 and 900 bytes in, a piece of 200
  // makes 1100 and fails, and none of that piece is delivered.
  info.size_download += static_cast<VorpOff>(len);
  if (set.max_file_size > 0 && info.size_download > set.max_file_size)
    return fail(VORP_FILESIZE_EXCEEDED, "Maximum file size exceeded");
  return deliver(data, len);
}

// VORP_OK with *got at 0 means the end of the data, also when no read function is set; kInProgress
// means paused, try later.
int Transfer::read_upload(char *buf, size_t cap, size_t *got) {
  *got = 0;
  if (paused_ & VORP_PAUSE_SEND) return net::Connector::kInProgress;
  if (!set.read_fn) return VORP_OK;
  ++in_callback_;
  size_t n = set.read_fn(buf, 1, cap, set.read_data);
  --in_callback_;
  // Both special returns are tested before the size check and the count, so they are not taken for
  // a number of bytes.
  if (n == VORP_READFUNC_ABORT)
    return fail(VORP_ABORTED_BY_CALLBACK, "operation aborted by callback");
  if (n == VORP_READFUNC_PAUSE) {
    paused_ |= VORP_PAUSE_SEND;
    return net::Connector::kInProgress;
  }
  if (n > cap) return fail(VORP_READ_ERROR, "read function returned funny value");
  body_sent_ += static_cast<VorpOff>(n);
  *got = n;
  return VORP_OK;
}

// Copies the main route and points it at another host and port. The caller owns the new job and
// has to step it.
int Transfer::second_connection(const std::string &host, int port, bool tls,
                                std::unique_ptr<ConnectJob> *job) {
  Route r = route_;
  // A colon marks an IPv6 literal: "::1" becomes "[::1]" in r.host, while r.name keeps the form
  // without brackets.
  r.host = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  r.port = port;
  r.name = host;
  r.name_port = port;
  r.http_proxy = false;
  r.tls = tls;
  r.alpn.clear();
  r.key.host = ascii::lowered(r.host);
  r.key.port = port;
  r.key.haproxy_line = false;  // the PROXY line opens the first connection only
  *job = std::make_unique<ConnectJob>(set, loop_, static_cast<ConnectSink &>(*this),
                                      &own_sessions_, &own_proxy_sessions_, proxy_auth_.get(),
                                      &proxy_auth_rounds_);
  return (*job)->start(r);
}

const auth::Credentials *Transfer::credentials() const {
  return auth_ ? &auth_->credentials() : nullptr;
}

// Moves the connection out of the loop's pool into a job that does the handshake. Until step_tls
// or return_lent_connection gives it back, conn_ must not be relied on.
int Transfer::start_tls() {
  if (!conn_) return fail(VORP_TLS_CONNECT_ERROR, "No connection to start TLS on");
  std::unique_ptr<Connection> c(static_cast<Connection *>(loop_->conns.lend(slot_).release()));
  if (!c) return fail(VORP_TLS_CONNECT_ERROR, "The connection is shared: no TLS can start on it");
  Route r = route_;
  r.tls = true;
  job_ = std::make_unique<ConnectJob>(set, loop_, static_cast<ConnectSink &>(*this),
                                      &own_sessions_, &own_proxy_sessions_, proxy_auth_.get(),
                                      &proxy_auth_rounds_);
  tls_lent_ = true;  // the job has conn_ until step_tls gives it back
  return job_->start_tls_later(std::move(c), &r);
}

// Like start_tls, but for a connection the caller owns and passes in; conn_ and the pool are not
// touched, and no ALPN names are offered.
int Transfer::tls_on_connection(std::unique_ptr<Connection> conn,
                                std::unique_ptr<ConnectJob> *job) {
  Route r = route_;
  r.tls = true;
  r.alpn.clear();
  *job = std::make_unique<ConnectJob>(set, loop_, static_cast<ConnectSink &>(*this),
                                      &own_sessions_, &own_proxy_sessions_, proxy_auth_.get(),
                                      &proxy_auth_rounds_);
  return (*job)->start_tls_later(std::move(conn), &r);
}

int Transfer::step_tls() {
  // Without a loan, a connection that already has TLS counts as success, so calling again after
  // the handshake does no harm.
  if (!tls_lent_) return conn_ && conn_->tls ? VORP_OK : fail(VORP_TLS_CONNECT_ERROR, "TLS not started");
  int rc = job_->step();
  if (rc != VORP_OK) return rc;
  return_lent_connection();
  return VORP_OK;
}

// Clearing the flag first makes a second call do nothing. The connection is taken out before the
// job is destroyed, then goes back into the same slot.
void Transfer::return_lent_connection() {
  if (!tls_lent_) return;
  tls_lent_ = false;
  std::unique_ptr<Connection> c = job_ ? job_->take() : nullptr;
  job_.reset();
  if (c)
    conn_ = static_cast<Connection *>(loop_->conns.hold(slot_, std::move(c)));
  else
    conn_ = nullptr;  // went with a failed job
}

// The userpwd option wins over the URL. What is not given stays unset, which lets the caller tell
// a missing password from an empty one.
void plain_login(ProtoSink &sink, std::optional<std::string> *user,
                 std::optional<std::string> *password) {
  const Settings &set = sink.settings();
  if (set.userpwd_set) {
    // Only the first colon splits: "user:a:b" gives the password "a:b", and "user" alone sets no
    // password.
    size_t colon = set.userpwd.find(':');
    *user = set.userpwd.substr(0, colon);
    if (colon != std::string::npos) *password = set.userpwd.substr(colon + 1);
    return;
  }
  std::string u, p;
  if (vorp_url_get(sink.url(), VORP_UPART_USER, &u, VORP_UF_DECODE) != VORP_URL_OK) return;
  *user = u;
  if (vorp_url_get(sink.url(), VORP_UPART_PASSWORD, &p, VORP_UF_DECODE) == VORP_URL_OK)
    *password = p;
}

}  // namespace vorp::engine
