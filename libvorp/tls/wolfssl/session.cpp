// wolfSSL connections over the session's byte buffers.
#include <arpa/inet.h>

// The library's build options before any other of its headers.
#include <wolfssl/options.h>
// clang-format off
#include <wolfssl/ssl.h>
#include <wolfssl/error-ssl.h>
#include <wolfssl/wolfcrypt/error-crypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tls/wolfssl/native.h"

namespace vorp::tls {

namespace {

// Runs a TLS client connection over memory buffers, with no socket of its own: received bytes
// reach the library through on_recv, and the records it produces wait in the engine's out string
// until the caller drains them with take_out. A session is created first; then handshake, or read
// and write on its behalf, drives the connection, and the call is repeated with more input after
// kTlsAgain. The library callbacks find their state through the TlsSession pointer, and map_error
// turns failed library calls into this layer's codes. Once failed_ is set, later handshakes, reads
// and writes return it at once.
bool is_ip_literal(const std::string &host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// An IPv6 address as the library writes the ones it reads from a
// certificate (eight groups of four upper-case digits), so that the two
// compare equal; other text unchanged.
std::string address_as_library_writes(const std::string &host) {
  // IPv4 text and host names fail this parse and come back as given. As an example, "::1" becomes
  // "0000:0000:0000:0000:0000:0000:0000:0001".
  unsigned char a[16];
  if (inet_pton(AF_INET6, host.c_str(), a) != 1) return host;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; i++) {
    // Two bytes make one group. The longest piece, "FFFF:", takes six bytes with its terminator
    // and fits in buf.
    std::snprintf(buf, sizeof buf, "%02X%02X%s", a[2 * i], a[2 * i + 1], i < 7 ? ":" : "");
    out += buf;
  }
  return out;
}

// TLS alert numbers.
enum : int {
  kAlertBadCertificate = 42,
  kAlertUnsupportedCertificate = 43,
  kAlertCertificateRevoked = 44,
  kAlertCertificateExpired = 45,
  kAlertCertificateUnknown = 46,
  kAlertUnknownCa = 48,
  kAlertProtocolVersion = 70,
  kAlertCertificateRequired = 116,
};

// Alerts by which a server objects to the client's certificate or its absence. map_error reports
// them as kTlsClientCertRefused, so a number added here changes the result code, not only the
// text.
bool refuses_client_cert(int alert) {
  switch (alert) {
    case kAlertBadCertificate:
    case kAlertUnsupportedCertificate:
    case kAlertCertificateRevoked:
    case kAlertCertificateExpired:
    case kAlertCertificateUnknown:
    case kAlertUnknownCa:
    case kAlertCertificateRequired: return true;
    default: return false;
  }
}

// Unlisted numbers keep their value in the text, so 90 gives "alert 90".
std::string alert_name(int alert) {
  switch (alert) {
    case 10: return "unexpected message";
    case 20: return "bad record mac";
    case 40: return "handshake failure";
    case kAlertBadCertificate: return "bad certificate";
    case kAlertUnsupportedCertificate: return "unsupported certificate";
    case kAlertCertificateRevoked: return "certificate revoked";
    case kAlertCertificateExpired: return "certificate expired";
    case kAlertCertificateUnknown: return "certificate unknown";
    case 47: return "illegal parameter";
    case kAlertUnknownCa: return "unknown CA";
    case 50: return "decode error";
    case 51: return "decrypt error";
    case kAlertProtocolVersion: return "protocol version";
    case 71: return "insufficient security";
    case 80: return "internal error";
    case 109: return "missing extension";
    case 112: return "unrecognized name";
    case kAlertCertificateRequired: return "certificate required";
    case 120: return "no application protocol";
    default: return "alert " + std::to_string(alert);
  }
}

// Why a certificate failed verification, for the error codes that say so.
const char *verification_problem(int err) {
  // Null means that the code is no certificate problem, and map_error goes on to its other
  // explanations.
  switch (err) {
    case ASN_NO_SIGNER_E: return "unable to get local issuer certificate";
    case ASN_SELF_SIGNED_E: return "self-signed certificate";
    case ASN_AFTER_DATE_E: return "certificate has expired";
    case ASN_BEFORE_DATE_E: return "certificate is not yet valid";
    case ASN_SIG_CONFIRM_E: return "certificate signature failure";
    case DOMAIN_NAME_MISMATCH: return "subject name does not match the host name";
    case IPADDR_MISMATCH: return "subject does not match the IP address";
    case CRL_CERT_REVOKED: return "certificate revoked";
    case CRL_MISSING: return "unable to get certificate CRL";
    case NO_PEER_CERT: return "no peer certificate";
    default: return nullptr;
  }
}

// Kept apart from verification_problem because map_error asks this one first, in any phase, and
// reports kTlsOcspFailed for it.
const char *ocsp_problem(int err) {
  switch (err) {
    case OCSP_CERT_REVOKED: return "OCSP certificate status: revoked";
    case OCSP_CERT_UNKNOWN: return "no OCSP status for the peer certificate (unknown)";
    case OCSP_INVALID_STATUS:
    case OCSP_LOOKUP_FAIL: return "no OCSP status for the peer certificate";
    case BAD_CERTIFICATE_STATUS_ERROR: return "invalid OCSP response or no OCSP response received";
    case ASN_OCSP_CONFIRM_E:
    case BAD_OCSP_RESPONDER: return "OCSP response verification failed";
    default: return nullptr;
  }
}

}  // namespace

TlsSession::TlsSession() = default;
// Defaulted in a file that sees the full Engine, so that destroying engine_ can run ~Engine and
// free the WOLFSSL object.
TlsSession::~TlsSession() = default;

// Builds the session in a local pointer and hands it over at the end, so an early return frees it
// and leaves *out untouched. Nothing is exchanged with the peer yet. ctx must not be null.
int TlsSession::create(std::shared_ptr<TlsContext> ctx, std::string_view host, int port,
                       TlsSessionStore *store, std::unique_ptr<TlsSession> *out,
                       std::string *error) {
  std::unique_ptr<TlsSession> s(new TlsSession);
  s->engine_ = std::make_unique<Engine>();
  Engine &e = *s->engine_;
  // This reference outlives the move of ctx below, because s->ctx_ then keeps the same TlsContext
  // alive.
  const TlsConfig &c = ctx->config();
  e.ssl = wolfSSL_new(ctx->native()->ctx);
  if (!e.ssl) {
    *error = "could not create TLS connection";
    return kTlsOutOfMemory;
  }
  // The read context is also how the callbacks find their session: it needs
  // no extra-data slots, which small builds of the library leave out.
  wolfSSL_SetIOReadCtx(e.ssl, s.get());
  // The library now holds raw pointers to the session, so the object must stay at one address;
  // moving the unique_ptr does not change it.
  wolfSSL_SetIOWriteCtx(e.ssl, s.get());
  wolfSSL_set_msg_callback(e.ssl, Engine::on_message);
  wolfSSL_set_msg_callback_arg(e.ssl, s.get());
  wolfSSL_set_connect_state(e.ssl);
  s->ctx_ = std::move(ctx);

  std::string h(host);
  // SNI carries DNS names only, and an address needs another check against the certificate, so the
  // kind of host is settled here for both.
  bool ip = is_ip_literal(h);
  if (c.sni && !ip && !h.empty() &&
      wolfSSL_UseSNI(e.ssl, WOLFSSL_SNI_HOST_NAME, h.data(), static_cast<word16>(h.size())) !=
          WOLFSSL_SUCCESS) {
    *error = "could not set SNI host name";
    return kTlsBadArgument;
  }
  if (c.verify_peer && c.verify_host && !h.empty()) {
    // The library does this check during the handshake, so it has to be set up before
    // wolfSSL_connect. A mismatch comes back through map_error.
    int ok = ip ? wolfSSL_X509_VERIFY_PARAM_set1_ip_asc(wolfSSL_get0_param(e.ssl),
                                                        address_as_library_writes(h).c_str())
                : wolfSSL_check_domain_name(e.ssl, h.c_str());
    if (ok != WOLFSSL_SUCCESS) {
      *error = "could not set the host name to verify";
      return kTlsBadArgument;
    }
  }
  if (c.alpn_enabled && !c.alpn.empty()) {
    std::string list;
    // wolfSSL takes one comma-separated list: "h2" and "http/1.1" become "h2,http/1.1".
    for (const auto &p : c.alpn) list += (list.empty() ? "" : ",") + p;
    // With this option a server that picks none of the protocols does not end the handshake;
    // after_handshake only notes it.
    if (wolfSSL_UseALPN(e.ssl, list.data(), static_cast<unsigned>(list.size()),
                        WOLFSSL_ALPN_CONTINUE_ON_MISMATCH) != WOLFSSL_SUCCESS) {
      *error = "could not set ALPN protocols";
      return kTlsOutOfMemory;
    }
  }
#ifdef HAVE_CERTIFICATE_STATUS_REQUEST
  if (c.require_ocsp_staple &&
      wolfSSL_UseOCSPStapling(e.ssl, WOLFSSL_CSR_OCSP, 0) != WOLFSSL_SUCCESS) {
    *error = "could not ask for an OCSP staple";
    return kTlsOutOfMemory;
  }
#endif

  // The identity is the key for take here and for put in on_new_session, so it must be set before
  // the store is used.
  s->set_identity(h, port);
  if (c.session_reuse && store) {
    s->store_ = store;
    std::optional<std::string> old = store->take(s->identity_, time(nullptr));
    if (old && old->size() > 1) {
      // The first byte is the flag written by on_new_session, not DER, so decoding starts one byte
      // later. If decoding fails, no session is offered and the handshake is a full one.
      const unsigned char *p = reinterpret_cast<const unsigned char *>(old->data()) + 1;
      if (WOLFSSL_SESSION *sess =
              wolfSSL_d2i_SSL_SESSION(nullptr, &p, static_cast<long>(old->size() - 1))) {
        wolfSSL_set_session(e.ssl, sess);
        wolfSSL_SESSION_free(sess);
      }
    }
  }
  *out = std::move(s);
  return kTlsOk;
}

int TlsSession::Engine::on_recv(WOLFSSL *, char *buf, int size, void *user) {
  auto *self = static_cast<TlsSession *>(user);
  if (self->buffered_in() == 0) {
    // Nothing buffered: "try again" until the lower layer has ended.
    if (self->eof_) return WOLFSSL_CBIO_ERR_CONN_CLOSE;
    self->want_read_ = true;
    return WOLFSSL_CBIO_ERR_WANT_READ;
  }
  size_t n =
      self->pull_in(reinterpret_cast<uint8_t *>(buf), static_cast<size_t>(size > 0 ? size : 0));
  // The library reports no received handshake messages of TLS 1.3: the
  // debug hook sees the records as they pass.
  if (self->debug_ && n) self->debug_(DebugKind::kDataIn, reinterpret_cast<uint8_t *>(buf), n);
  return static_cast<int>(n);
}

// Accepts everything it is given, so the library never has to wait for the lower layer when it
// writes.
int TlsSession::Engine::on_send(WOLFSSL *, char *buf, int size, void *user) {
  auto *self = static_cast<TlsSession *>(user);
  Engine &e = *self->engine_;
  // Starting over once all was taken keeps the string from growing by bytes already sent.
  if (e.out_head == e.out.size()) {
    e.out.clear();
    e.out_head = 0;
  }
  e.out.append(buf, static_cast<size_t>(size));
  if (self->debug_ && size > 0)
    self->debug_(DebugKind::kDataOut, reinterpret_cast<uint8_t *>(buf), static_cast<size_t>(size));
  return size;
}

// The handshake and close queue bytes too, so this needs a look after those calls as well as after
// write.
size_t TlsSession::pending_out() const { return engine_->out.size() - engine_->out_head; }

// Moves out_head instead of shifting the string. With 5000 bytes queued and a cap of 4096, the
// first call returns 4096 and the second 904, after which the queue is reset.
size_t TlsSession::take_out(uint8_t *buf, size_t cap) {
  Engine &e = *engine_;
  size_t n = std::min(cap, e.out.size() - e.out_head);
  std::memcpy(buf, e.out.data() + e.out_head, n);
  e.out_head += n;
  if (e.out_head == e.out.size()) {
    e.out.clear();
    e.out_head = 0;
  }
  return n;
}

// Takes the last received alert from the library's history, but only a fatal one, so a warning
// does not replace peer_alert_.
void TlsSession::Engine::note_alert(TlsSession &s) {
  WOLFSSL_ALERT_HISTORY h;
  if (wolfSSL_get_alert_history(s.engine_->ssl, &h) == WOLFSSL_SUCCESS &&
      h.last_rx.level == alert_fatal)
    s.peer_alert_ = h.last_rx.code;
}

// The order of the tests matters: waiting and orderly closure, then OCSP and certificate problems
// found on this side, then the peer's alert, and last the library's own error. Call it right after
// the failed call, whose state wolfSSL_get_error reads.
int TlsSession::Engine::map_error(TlsSession &s, int ret, const char *what) {
  WOLFSSL *ssl = s.engine_->ssl;
  int e = wolfSSL_get_error(ssl, ret);
  if (e == WOLFSSL_ERROR_WANT_READ || e == WOLFSSL_ERROR_WANT_WRITE) {
    s.want_read_ = e == WOLFSSL_ERROR_WANT_READ;
    return kTlsAgain;
  }
  if (e == WOLFSSL_ERROR_ZERO_RETURN || e == ZERO_RETURN) return kTlsClosed;
  note_alert(s);
  bool handshaking = !s.done_;
  if (const char *why = ocsp_problem(e)) return s.fail(kTlsOcspFailed, why);
  if (handshaking && s.ctx_->config().verify_peer) {
    if (const char *why = verification_problem(e)) {
      long vr = wolfSSL_get_verify_result(ssl);
      // The stored result must not read as success after a failure, so a zero becomes 1.
      s.verify_result_ = vr ? vr : 1;
      return s.fail(kTlsPeerFailedVerification, std::string("TLS certificate problem: ") + why);
    }
  }
  std::string detail;
  if (e == SOCKET_PEER_CLOSED_E || e == SOCKET_ERROR_E)
    detail = s.eof_ ? "connection closed by peer" : "unexpected state";
  else
    detail = wolf::error_text(e);
  std::string text = std::string(what) + ": " + detail;
  if (s.peer_alert_ >= 0) {
    // Not limited to the handshake: in TLS 1.3 the client finishes first, so a refusal of its
    // certificate may arrive only with a later read.
    if (refuses_client_cert(s.peer_alert_))
      return s.fail(kTlsClientCertRefused,
                    "TLS alert: " + alert_name(s.peer_alert_) + " (client certificate refused)");
    text = std::string(what) + ": TLS alert: " + alert_name(s.peer_alert_);
    if (s.peer_alert_ == kAlertProtocolVersion) return s.fail(kTlsVersionError, text);
  }
  switch (e) {
    case VERSION_ERROR:
    case UNSUPPORTED_PROTO_VERSION: return s.fail(kTlsVersionError, text);
    case MATCH_SUITE_ERROR: return s.fail(kTlsCipherError, text);
    default: break;
  }
  if (handshaking) return s.fail(kTlsConnectError, text);
  return s.fail(kTlsRecvError, text);
}

// After kTlsAgain a further call lets wolfSSL_connect carry on from where it stopped.
int TlsSession::handshake() {
  if (failed_) return failed_;
  if (done_) return kTlsOk;
  int r = wolfSSL_connect(engine_->ssl);
  if (r != WOLFSSL_SUCCESS) return Engine::map_error(*this, r, "TLS handshake failed");
  // Set before the checks that follow, so wolfSSL_connect is not run again and errors from now on
  // no longer count as connect errors.
  done_ = true;
  return Engine::after_handshake(*this);
}

// Applies the checks left to this layer, a present peer certificate and the pinned key. A failure
// here is returned by handshake although the library's own handshake succeeded.
int TlsSession::Engine::after_handshake(TlsSession &s) {
  WOLFSSL *ssl = s.engine_->ssl;
  const TlsConfig &c = s.ctx_->config();
  s.verify_result_ = wolfSSL_get_verify_result(ssl);
  // The library may report success because on_verify_unenforced let a problem pass; the one kept
  // there is put back here.
  if (s.verify_result_ == 0) s.verify_result_ = s.engine_->unenforced_result;
  std::string leaf = wolf::peer_der(ssl);
  if (c.verify_peer && leaf.empty())
    return s.fail(kTlsPeerFailedVerification, "TLS peer sent no certificate");
  s.note("TLS connection using " + s.version() + " / " + s.cipher() +
         (s.resumed() ? " (resumed)" : ""));
  if (c.alpn_enabled && !c.alpn.empty()) {
    std::string a = s.alpn();
    s.note(a.empty() ? "ALPN: server did not agree on a protocol" : "ALPN: server accepted " + a);
  }
  if (!c.pinned_key.empty()) {
    if (int rc = s.check_pin(leaf)) return rc;
  }
  if (c.collect_certs) collect_chain(s);
  return kTlsOk;
}

// Takes all of data or fails. kTlsAgain comes only from an unfinished handshake; none of data was
// taken then, and the caller must offer it again.
int TlsSession::write(const uint8_t *data, size_t len) {
  if (failed_) return failed_;
  if (!done_) {
    int rc = handshake();
    if (rc != kTlsOk) return rc;
  }
  while (len > 0) {
    // wolfSSL_write counts in int, so longer data goes in pieces of at most 1 GiB.
    int chunk = static_cast<int>(std::min<size_t>(len, 1 << 30));
    int r = wolfSSL_write(engine_->ssl, data, chunk);
    if (r <= 0) {
      int rc = Engine::map_error(*this, r, "TLS send failed");
      // Sending only queues, so "again" here cannot happen; treat it as a failure.
      return rc == kTlsAgain || rc == kTlsClosed ? fail(kTlsSendError, "TLS send failed") : rc;
    }
    data += r;
    len -= static_cast<size_t>(r);
  }
  return kTlsOk;
}

// *got is nonzero only with kTlsOk. kTlsClosed is the orderly end after close_notify; an end of
// input without it is an error.
int TlsSession::read(uint8_t *buf, size_t cap, size_t *got) {
  *got = 0;
  if (failed_) return failed_;
  if (!done_) {
    int rc = handshake();
    if (rc != kTlsOk) return rc;
  }
  int r = wolfSSL_read(engine_->ssl, buf, static_cast<int>(std::min<size_t>(cap, 1 << 30)));
  if (r > 0) {
    *got = static_cast<size_t>(r);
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

// Peeking makes the library work through buffered records while application data stays for the
// next read. After the handshake, kTlsOk means that at least one byte is ready.
int TlsSession::check_incoming() {
  if (failed_) return failed_;
  if (!done_) return handshake();
  uint8_t b;
  int r = wolfSSL_peek(engine_->ssl, &b, 1);
  if (r > 0) return kTlsOk;
  int rc = Engine::map_error(*this, r, "TLS receive failed");
  if (rc == kTlsAgain && eof_) return fail(kTlsRecvError, "TLS connection closed by peer");
  return rc;
}

// Queues close_notify through on_send, so the caller still has to drain the output. The library's
// result is dropped, as nothing here waits for the peer's answer.
int TlsSession::close() {
  if (!engine_->ssl || failed_) return kTlsOk;
  wolfSSL_shutdown(engine_->ssl);
  return kTlsOk;
}

std::string TlsSession::alpn() const {
  char *name = nullptr;
  word16 n = 0;
  if (wolfSSL_ALPN_GetProtocol(engine_->ssl, &name, &n) != WOLFSSL_SUCCESS || !name) return "";
  // Built from the length, so no terminator is needed. An empty result means that no protocol was
  // agreed.
  return std::string(name, n);
}

std::string TlsSession::version() const { return wolfSSL_get_version(engine_->ssl); }

std::string TlsSession::cipher() const {
  const char *c = wolfSSL_get_cipher_name(engine_->ssl);
  return c ? c : "";
}

bool TlsSession::resumed() const { return wolfSSL_session_reused(engine_->ssl) == 1; }

// Returning 1 lets the handshake go on. Only the first problem is kept, and an error code of 0 is
// stored as 1 so that it still counts as one.
int TlsSession::Engine::on_verify_unenforced(int ok, WOLFSSL_X509_STORE_CTX *store) {
  if (!ok) {
    auto *ssl = static_cast<WOLFSSL *>(
        wolfSSL_X509_STORE_CTX_get_ex_data(store, wolfSSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *self = ssl ? static_cast<TlsSession *>(wolfSSL_GetIOReadCtx(ssl)) : nullptr;
    if (self && self->engine_->unenforced_result == 0) {
      int err = wolfSSL_X509_STORE_CTX_get_error(store);
      self->engine_->unenforced_result = err ? err : 1;
    }
  }
  return 1;
}

// Stores the session as one flag byte and the DER that create decodes later. The flag is 1 from
// TLS 1.3 on, whose tickets go into the store as single-use, and 0 for older versions.
int TlsSession::Engine::on_new_session(WOLFSSL *ssl, WOLFSSL_SESSION *session) {
  auto *self = static_cast<TlsSession *>(wolfSSL_GetIOReadCtx(ssl));
  if (!self || !self->store_ || self->failed_ || !wolfSSL_SESSION_is_resumable(session)) return 0;
  // This call only measures. The second one writes through p, which the library moves forward; for
  // a length of 200 the string holds 201 bytes.
  int len = wolfSSL_i2d_SSL_SESSION(session, nullptr);
  if (len <= 0) return 0;
  std::string data(static_cast<size_t>(len) + 1, '\0');
  data[0] = wolfSSL_version(ssl) >= TLS1_3_VERSION ? 1 : 0;
  unsigned char *p = reinterpret_cast<unsigned char *>(data.data()) + 1;
  if (wolfSSL_i2d_SSL_SESSION(session, &p) != len) return 0;
  // An absolute time: a session made at 1000 with a timeout of 300 expires at 1300.
  time_t expires = static_cast<time_t>(wolfSSL_SESSION_get_time(session)) +
                   static_cast<time_t>(wolfSSL_SESSION_get_timeout(session));
  self->store_->put(self->identity_, self->peer_, data, expires, data[0] == 1);
  // A server may hand out several tickets for one handshake.
  if (!self->session_noted_) self->note("TLS session stored for " + self->peer_);
  self->session_noted_ = true;
  return 0;  // we keep our own serialized copy
}

void TlsSession::Engine::on_message(int write_p, int, int content_type, const void *buf, size_t len,
                                    WOLFSSL *, void *arg) {
  auto *self = static_cast<TlsSession *>(arg);
  // An alert is two bytes, level and description. Level 2 is fatal, and outgoing alerts are
  // ignored, so peer_alert_ holds only what the peer sent.
  if (!write_p && content_type == 21 && len == 2) {  // an alert
    const auto *a = static_cast<const uint8_t *>(buf);
    if (a[0] == 2) self->peer_alert_ = a[1];
  }
}

}  // namespace vorp::tls
