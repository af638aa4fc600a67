// OpenSSL connections over the session's byte buffers.
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "tls/openssl/native.h"

namespace vorp::tls {

namespace {

// a2i_IPADDRESS parses IPv4 and IPv6 text and gives null for a DNS name. A failed parse may queue
// an error, cleared here so that a later SSL_get_error does not see it.
bool is_ip_literal(std::string_view host) {
  std::string h(host);
  ASN1_OCTET_STRING *ip = a2i_IPADDRESS(h.c_str());
  ERR_clear_error();
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

// The index is reserved once per process, on first use. create() stores the session pointer under
// it and on_new_session() reads it back.
int session_ex_index() {
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// Alerts by which a server refuses the certificate we sent (or its lack):
// a server receives no other certificate.
bool refuses_client_cert(int alert) {
  switch (alert) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_CERTIFICATE_REQUIRED: return true;
    default: return false;
  }
}

std::string alert_name(int alert) {
  // The library has no names for some TLS 1.3 alerts.
  switch (alert) {
    case SSL_AD_CERTIFICATE_REQUIRED: return "certificate required";
    case SSL_AD_MISSING_EXTENSION: return "missing extension";
    case SSL_AD_NO_APPLICATION_PROTOCOL: return "no application protocol";
    default: break;
  }
  // The call takes level and description packed in one int, so alert 40 goes in as 2 * 256 + 40 =
  // 552. A code the library does not know comes back as "unknown" and is shown by number, as in
  // "alert 200".
  std::string name = SSL_alert_desc_string_long((SSL3_AL_FATAL << 8) | alert);
  return name == "unknown" ? "alert " + std::to_string(alert) : name;
}

}  // namespace

// Defined here because destroying engine_ needs the complete Engine type from native.h.
TlsSession::TlsSession() = default;
TlsSession::~TlsSession() = default;

// Sets the connection up without starting the handshake. On success the session moves to *out; on
// failure *error is set and *out is left alone. The store is not owned and must outlive the
// session, since fail() and on_new_session() use it.
int TlsSession::create(std::shared_ptr<TlsContext> ctx, std::string_view host, int port,
                       TlsSessionStore *store, std::unique_ptr<TlsSession> *out,
                       std::string *error) {
  ERR_clear_error();
  std::unique_ptr<TlsSession> s(new TlsSession);
  s->engine_ = std::make_unique<Engine>();
  Engine &e = *s->engine_;
  const TlsConfig &c = ctx->config();
  e.ssl = SSL_new(ctx->native()->ctx);
  e.in = BIO_new(Engine::input_bio_method());
  e.out = BIO_new(BIO_s_mem());
  if (!e.ssl || !e.in || !e.out) {
    // Until SSL_set_bio the BIOs have no owner, so they are freed by hand; ssl itself goes with
    // ~Engine.
    BIO_free(e.in);
    BIO_free(e.out);
    e.in = e.out = nullptr;
    *error = "could not create TLS connection: " + ossl::errors();
    return kTlsOutOfMemory;
  }
  // The BIO, the ex data and the message callback all hold the raw session pointer. It stays valid
  // because moving the unique_ptr does not move the object.
  BIO_set_data(e.in, s.get());
  BIO_set_init(e.in, 1);
  SSL_set_bio(e.ssl, e.in, e.out);
  SSL_set_connect_state(e.ssl);
  SSL_set_ex_data(e.ssl, session_ex_index(), s.get());
  SSL_set_msg_callback(e.ssl, Engine::on_message);
  SSL_set_msg_callback_arg(e.ssl, s.get());
  // Must come before set_identity(), which reads the configuration through ctx_. The reference c
  // stays good, as s now holds the context.
  s->ctx_ = std::move(ctx);

  std::string h(host);
  bool ip = is_ip_literal(h);
  // SNI carries DNS names only, so an IP literal is not sent.
  if (c.sni && !ip && !h.empty() && SSL_set_tlsext_host_name(e.ssl, h.c_str()) != 1) {
    *error = "could not set SNI host name";
    return kTlsBadArgument;
  }
  if (c.verify_peer && c.verify_host) {
    X509_VERIFY_PARAM *param = SSL_get0_param(e.ssl);
    // Refuses a wildcard that is only part of a label, such as "w*.example.com"; "*.example.com"
    // still matches.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An IP literal is compared with the certificate's IP entries, not its DNS names.
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str())
                : X509_VERIFY_PARAM_set1_host(param, h.c_str(), h.size());
    if (ok != 1) {
      *error = "could not set the host name to verify";
      return kTlsBadArgument;
    }
  }
  if (c.require_ocsp_staple) SSL_set_tlsext_status_type(e.ssl, TLSEXT_STATUSTYPE_ocsp);

  s->set_identity(h, port);
  if (c.session_reuse && store) {
    s->store_ = store;
    if (std::optional<std::string> old = store->take(s->identity_, time(nullptr))) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(old->data());
      // A session that does not parse is skipped and a full handshake follows. SSL_set_session
      // takes its own reference, so ours is dropped.
      if (SSL_SESSION *sess = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(old->size()))) {
        SSL_set_session(e.ssl, sess);
        SSL_SESSION_free(sess);
      }
      ERR_clear_error();
    }
  }
  *out = std::move(s);
  return kTlsOk;
}

// OpenSSL pulls ciphertext through here. An empty buffer gives -1 with the retry flag, which
// map_error() sees as WANT_READ, while 0 tells OpenSSL that the stream ended. Bytes still buffered
// at eof are delivered first.
int TlsSession::Engine::bio_read(BIO *b, char *out, int len) {
  auto *self = static_cast<TlsSession *>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (self->buffered_in() == 0) {
    // Nothing buffered: "try again" until the lower layer has ended.
    if (self->eof_) return 0;
    BIO_set_retry_read(b);
    return -1;
  }
  size_t n =
      self->pull_in(reinterpret_cast<uint8_t *>(out), static_cast<size_t>(len > 0 ? len : 0));
  return static_cast<int>(n);
}

long TlsSession::Engine::bio_ctrl(BIO *b, int cmd, long, void *) {
  auto *self = static_cast<TlsSession *>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_PENDING: return static_cast<long>(self->buffered_in());
    // Both conditions count: after feed_eof() there may still be ciphertext to decrypt.
    case BIO_CTRL_EOF: return self->eof_ && self->buffered_in() == 0;
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

BIO_METHOD *TlsSession::Engine::input_bio_method() {
  static BIO_METHOD *m = [] {
    BIO_METHOD *bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vorp tls input");
    BIO_meth_set_read(bm, bio_read);
    BIO_meth_set_ctrl(bm, bio_ctrl);
    return bm;
  }();
  return m;
}

size_t TlsSession::pending_out() const { return BIO_ctrl_pending(engine_->out); }

size_t TlsSession::take_out(uint8_t *buf, size_t cap) {
  // BIO_read counts in int, so one call takes at most 1 << 30 bytes and the caller repeats for
  // more.
  int n = BIO_read(engine_->out, buf, static_cast<int>(std::min<size_t>(cap, 1 << 30)));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// Turns a failed SSL call into a kTls code. "Again" and "closed" are returned without marking the
// session as failed; the other outcomes go through fail() and are final.
int TlsSession::Engine::map_error(TlsSession &s, int ret, const char *what) {
  SSL *ssl = s.engine_->ssl;
  // Must run before anything touches the error queue, since SSL_get_error looks there as well as
  // at ret.
  int e = SSL_get_error(ssl, ret);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    s.want_read_ = e == SSL_ERROR_WANT_READ;
    ERR_clear_error();
    return kTlsAgain;
  }
  if (e == SSL_ERROR_ZERO_RETURN) return kTlsClosed;
  bool handshaking = !s.done_;
  if (handshaking && s.ctx_->config().verify_peer) {
    // A rejected chain would otherwise show up as a general handshake error; the verify result
    // names the cause.
    long vr = SSL_get_verify_result(ssl);
    if (vr != X509_V_OK) {
      s.verify_result_ = vr;
      ERR_clear_error();
      return s.fail(kTlsPeerFailedVerification,
                    std::string("TLS certificate problem: ") + X509_verify_cert_error_string(vr));
    }
  }
  // Peeked, not taken: ossl::errors() below empties the queue, and the reason is still needed for
  // the switch.
  unsigned long err = ERR_peek_error();
  int reason = ERR_GET_REASON(err);
  std::string detail;
  if (e == SSL_ERROR_SYSCALL && err == 0) {
    detail = s.eof_ ? "connection closed by peer" : "unexpected state";
  } else {
    detail = ossl::errors();
  }
  std::string text = std::string(what) + ": " + detail;
  // Not limited to the handshake: in TLS 1.3 the client finishes first, so a refusal of its
  // certificate can arrive during a later read.
  if (s.peer_alert_ >= 0) {
    if (refuses_client_cert(s.peer_alert_))
      return s.fail(kTlsClientCertRefused,
                    "TLS alert: " + alert_name(s.peer_alert_) + " (client certificate refused)");
    text = std::string(what) + ": TLS alert: " + alert_name(s.peer_alert_);
  }
  if (e == SSL_ERROR_SSL || err != 0) {
    switch (reason) {
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_UNSUPPORTED_SSL_VERSION: return s.fail(kTlsVersionError, text);
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_NO_CIPHERS_AVAILABLE:
      case SSL_R_NO_SUITABLE_KEY_SHARE:
      case SSL_R_NO_SHARED_GROUPS: return s.fail(kTlsCipherError, text);
      case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
      case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        // The peer refused the certificate we sent (or the lack of one).
        return s.fail(kTlsClientCertRefused, text);
      default: break;
    }
  }
  if (handshaking) return s.fail(kTlsConnectError, text);
  return s.fail(kTlsRecvError, text);
}

int TlsSession::handshake() {
  // failed_ is tested before done_ because after_handshake() can fail with done_ already set; the
  // other order would report success on the second call.
  if (failed_) return failed_;
  if (done_) return kTlsOk;
  ERR_clear_error();
  // With too little input this ends in kTlsAgain: the caller sends what take_out() gives, feeds
  // more ciphertext and calls again.
  int r = SSL_do_handshake(engine_->ssl);
  if (r != 1) return Engine::map_error(*this, r, "TLS handshake failed");
  done_ = true;
  return Engine::after_handshake(*this);
}

int TlsSession::Engine::after_handshake(TlsSession &s) {
  SSL *ssl = s.engine_->ssl;
  const TlsConfig &c = s.ctx_->config();
  s.verify_result_ = SSL_get_verify_result(ssl);
  if (c.verify_peer && s.verify_result_ != X509_V_OK)
    return s.fail(kTlsPeerFailedVerification, std::string("TLS certificate problem: ") +
                                                  X509_verify_cert_error_string(s.verify_result_));
  X509 *leaf = SSL_get0_peer_certificate(ssl);
  // OpenSSL reports X509_V_OK when the peer sent no certificate at all, so that case needs its own
  // test.
  if (c.verify_peer && !leaf)
    return s.fail(kTlsPeerFailedVerification, "TLS peer sent no certificate");
  s.note("TLS connection using " + s.version() + " / " + s.cipher() +
         (s.resumed() ? " (resumed)" : ""));
  if (c.alpn_enabled && !c.alpn.empty()) {
    std::string a = s.alpn();
    s.note(a.empty() ? "ALPN: server did not agree on a protocol" : "ALPN: server accepted " + a);
  }
  if (!c.pinned_key.empty()) {
    if (int rc = s.check_pin(leaf ? ossl::der_of(leaf) : std::string())) return rc;
  }
  // A resumed handshake carries no certificate and so no staple to check.
  if (c.require_ocsp_staple && !s.resumed()) {
    if (int rc = check_ocsp(s)) return rc;
  }
  if (c.collect_certs) collect_chain(s);
  return kTlsOk;
}

int TlsSession::write(const uint8_t *data, size_t len) {
  if (failed_) return failed_;
  if (!done_) {
    int rc = handshake();
    if (rc != kTlsOk) return rc;
  }
  ERR_clear_error();
  // SSL_write_ex reports how much it took, and the loop moves on by n. With len 0 nothing is
  // written, but an unfinished handshake still runs.
  while (len > 0) {
    size_t n = 0;
    int r = SSL_write_ex(engine_->ssl, data, len, &n);
    if (r != 1) {
      int rc = Engine::map_error(*this, r, "TLS send failed");
      // Memory BIOs grow, so "again" here cannot happen; treat it as a failure.
      return rc == kTlsAgain || rc == kTlsClosed ? fail(kTlsSendError, "TLS send failed") : rc;
    }
    data += n;
    len -= n;
  }
  return kTlsOk;
}

int TlsSession::read(uint8_t *buf, size_t cap, size_t *got) {
  *got = 0;
  if (failed_) return failed_;
  if (!done_) {
    int rc = handshake();
    if (rc != kTlsOk) return rc;
  }
  ERR_clear_error();
  int r = SSL_read_ex(engine_->ssl, buf, cap, got);
  if (r == 1) {
    got_data_ = true;
    return kTlsOk;
  }
  int rc = Engine::map_error(*this, r, "TLS receive failed");
  if (rc == kTlsAgain && eof_) {
    // The lower layer ended without close_notify: the data may be cut short.
    return fail(kTlsRecvError, "TLS connection closed without close_notify");
  }
  return rc;
}

int TlsSession::check_incoming() {
  if (failed_) return failed_;
  if (!done_) return handshake();
  ERR_clear_error();
  uint8_t b;
  size_t n = 0;
  // Peeking decrypts a byte but leaves it for the next read(), so kTlsOk means that data is ready.
  // Tickets and alerts met on the way are processed too.
  if (SSL_peek_ex(engine_->ssl, &b, 1, &n) == 1) return kTlsOk;
  int rc = Engine::map_error(*this, 0, "TLS receive failed");
  if (rc == kTlsAgain && eof_) return fail(kTlsRecvError, "TLS connection closed by peer");
  return rc;
}

int TlsSession::close() {
  // SSL_shutdown must not be called after a fatal error.
  if (!engine_->ssl || failed_) return kTlsOk;
  ERR_clear_error();
  // Only puts our close_notify into the out BIO, to be fetched with take_out(); the peer's answer
  // is not awaited.
  SSL_shutdown(engine_->ssl);
  ERR_clear_error();
  return kTlsOk;
}

std::string TlsSession::alpn() const {
  const unsigned char *p = nullptr;
  unsigned n = 0;
  SSL_get0_alpn_selected(engine_->ssl, &p, &n);
  return p ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

std::string TlsSession::version() const { return SSL_get_version(engine_->ssl); }

std::string TlsSession::cipher() const {
  const char *c = SSL_get_cipher_name(engine_->ssl);
  return c ? c : "";
}

bool TlsSession::resumed() const { return SSL_session_reused(engine_->ssl) == 1; }

int TlsSession::Engine::on_new_session(SSL *ssl, SSL_SESSION *session) {
  auto *self = static_cast<TlsSession *>(SSL_get_ex_data(ssl, session_ex_index()));
  // Tickets that arrive after a failure are not stored; one stored earlier is removed by fail().
  if (!self || !self->store_ || self->failed_ || !SSL_SESSION_is_resumable(session)) return 0;
  // The first pass gives the length, the second writes. The second also moves its pointer to the
  // end, hence the separate p.
  int len = i2d_SSL_SESSION(session, nullptr);
  if (len <= 0) return 0;
  std::string der(static_cast<size_t>(len), '\0');
  unsigned char *p = reinterpret_cast<unsigned char *>(der.data());
  i2d_SSL_SESSION(session, &p);
  // Start time plus lifetime gives the absolute expiry: 1000 + 7200 is 8200.
  time_t expires = static_cast<time_t>(SSL_SESSION_get_time(session)) +
                   static_cast<time_t>(SSL_SESSION_get_timeout(session));
  self->store_->put(self->identity_, self->peer_, der, expires,
                    SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION);
  // A server may hand out several tickets for one handshake.
  if (!self->session_noted_) self->note("TLS session stored for " + self->peer_);
  self->session_noted_ = true;
  return 0;  // we keep our own serialized copy
}

void TlsSession::Engine::on_message(int write_p, int, int content_type, const void *buf, size_t len,
                                    SSL *, void *arg) {
  auto *self = static_cast<TlsSession *>(arg);
  // An alert is two bytes, level and description: 2, 42 is a fatal bad_certificate and sets
  // peer_alert_ to 42 for map_error(). This comes before the debug test, so it works without a
  // debug callback.
  if (!write_p && content_type == SSL3_RT_ALERT && len == 2) {
    const auto *a = static_cast<const uint8_t *>(buf);
    if (a[0] == SSL3_AL_FATAL) self->peer_alert_ = a[1];
  }
  if (!self->debug_ || content_type == SSL3_RT_HEADER || content_type == SSL3_RT_INNER_CONTENT_TYPE)
    return;
  self->debug_(write_p ? DebugKind::kDataOut : DebugKind::kDataIn,
               static_cast<const uint8_t *>(buf), len);
}

}  // namespace vorp::tls
