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

int Transfer::begin_connection(const ConnPlan &plan) {
  proto_handler_ = find_handler(scheme_);
  if (!proto_handler_) return fail(VORP_UNSUPPORTED_PROTOCOL, "No handler for " + scheme_);
  if (plan.socket == SocketKind::kNone) {
    // The stream does its own I/O (or none): no connection to plan.
    std::string host;
    vorp_url_get(url_, VORP_UPART_HOST, &host, VORP_UF_PUNYCODE);
    host_ = host;
    info.t_namelookup = info.t_connect = elapsed_us();
    return connected_proto(false);
  }
  int rc = plan_route(proto_handler_->default_port(), plan.proxy_may_fetch);
  if (rc != VORP_OK) return rc;
  needs_ = ConnNeeds();
  needs_.tls = plan.tls;
  needs_.socket = plan.socket;
  needs_.alpn = plan.alpn;
  // TLS now or later: a kept connection must have been set up the same way.
  if (plan.tls != TlsStart::kNever) conn_key_.tls = set.tls.context_key();
  for (const std::string &a : plan.alpn) conn_key_.protocols += a + ",";
  conn_key_.login = plan.login;
  return obtain_connection();
}

int Transfer::begin_again() {
  if (!proto_handler_) return begin_http();
  const Handler *h = proto_handler_;
  return h->begin(*this);
}

int Transfer::connected_proto(bool reused) {
  if (conn_) {
    if (!conn_->session) conn_->session = proto_handler_->attach(*conn_, {});
    if (!conn_->session) conn_->session = std::make_unique<SerialSession>();
    conn_->session->stream_opened();
    loop_->conns.set_sharing(slot_, conn_->session->multiplexes() ? conn::Sharing::kYes
                                                                   : conn::Sharing::kNo);
    if (reused) {
      note("Re-using existing connection with host " + host_ + "\n");
      hook_tls_debug(*conn_);
    }
    info.conn_id = conn_->id;
    info.remote_ip = conn_->peer_ip;
    info.remote_port = conn_->peer_port;
    info.local_ip = conn_->local_ip;
    info.local_port = conn_->local_port;
    if (!conn_->tls) info.t_appconnect = 0;
  }
  body_sent_ = 0;
  complete_ = false;
  proto_.reset();
  int rc = proto_handler_->open_stream(static_cast<ProtoSink &>(*this), conn_.get(), reused, &proto_);
  if (rc != VORP_OK) return rc;
  info.t_pretransfer = elapsed_us();
  phase_ = Phase::kProto;
  return VORP_OK;
}

int Transfer::step_proto() {
  if (!pending_.empty() && !(paused_ & VORP_PAUSE_RECV)) {
    std::string held;
    held.swap(pending_);
    int rc = deliver(held.data(), held.size());
    if (rc != VORP_OK) return rc;
    if (!pending_.empty()) return net::Connector::kInProgress;
  }
  if (!complete_) {
    int rc = proto_->step();
    if (rc != VORP_OK) return rc;
    complete_ = true;
  }
  // Done on the wire; the end comes once the writer took everything.
  if (!pending_.empty()) return net::Connector::kInProgress;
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
  info.size_download += static_cast<VorpOff>(len);
  if (set.max_file_size > 0 && info.size_download > set.max_file_size)
    return fail(VORP_FILESIZE_EXCEEDED, "Maximum file size exceeded");
  return deliver(data, len);
}

int Transfer::read_upload(char *buf, size_t cap, size_t *got) {
  *got = 0;
  if (paused_ & VORP_PAUSE_SEND) return net::Connector::kInProgress;
  if (!set.read_fn) return VORP_OK;
  ++in_callback_;
  size_t n = set.read_fn(buf, 1, cap, set.read_data);
  --in_callback_;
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

int Transfer::second_connection(const std::string &host, int port, bool tls,
                                std::unique_ptr<ConnectJob> *job) {
  Route r = route_;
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

int Transfer::start_tls() {
  if (!conn_) return fail(VORP_TLS_CONNECT_ERROR, "No connection to start TLS on");
  Route r = route_;
  r.tls = true;
  job_ = std::make_unique<ConnectJob>(set, loop_, static_cast<ConnectSink &>(*this),
                                      &own_sessions_, &own_proxy_sessions_, proxy_auth_.get(),
                                      &proxy_auth_rounds_);
  return job_->start_tls_later(std::move(conn_), &r);
}

int Transfer::step_tls() {
  if (!job_) return conn_ && conn_->tls ? VORP_OK : fail(VORP_TLS_CONNECT_ERROR, "TLS not started");
  int rc = job_->step();
  if (rc != VORP_OK) return rc;
  conn_ = job_->take();
  job_.reset();
  return VORP_OK;
}

}  // namespace vorp::engine
