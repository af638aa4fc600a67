#include "engine/tls_link.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine/transfer.h"
#include "util/ascii.h"

namespace vorp::engine {

namespace {

std::mutex registry_lock;

using StoreMap = std::map<const share::ShareState *, std::unique_ptr<tls::TlsSessionStore>>;

StoreMap &share_stores() {
  static auto *stores = new StoreMap();
  return *stores;
}

StoreMap &proxy_stores() {
  static auto *stores = new StoreMap();
  return *stores;
}

constexpr size_t kRecvChunk = 64 * 1024;  // several records per read

}  // namespace

tls::TlsContextCache &tls_contexts() {
  static auto *cache = new tls::TlsContextCache();
  return *cache;
}

tls::TlsSessionStore &share_sessions(const share::ShareState *share) {
  std::lock_guard<std::mutex> g(registry_lock);
  auto &slot = share_stores()[share];
  if (!slot) slot = std::make_unique<tls::TlsSessionStore>();
  return *slot;
}

tls::TlsSessionStore &share_proxy_sessions(const share::ShareState *share) {
  std::lock_guard<std::mutex> g(registry_lock);
  auto &slot = proxy_stores()[share];
  if (!slot) slot = std::make_unique<tls::TlsSessionStore>();
  return *slot;
}

void forget_share_sessions(const share::ShareState *share) {
  std::lock_guard<std::mutex> g(registry_lock);
  share_stores().erase(share);
  proxy_stores().erase(share);
}

// A connection is a chain: the socket, then TLS to an HTTPS proxy (the
// "outer" layer), then TLS to the server (inside a tunnel when there is a
// proxy). Each TLS layer sends and receives through the one below it.
namespace {

struct Layer {
  tls::TlsSession *session;
  std::string *unsent;  // ciphertext the layer below has not taken yet
  bool *eof;
};

Layer layer_of(Connection &c, bool outer) {
  if (outer) return {c.proxy_tls.get(), &c.proxy_unsent, &c.proxy_eof};
  return {c.tls.get(), &c.unsent, &c.peer_eof};
}

bool again() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

ssize_t layer_send(Connection &c, bool outer, const char *data, size_t len, int *code);
ssize_t layer_recv(Connection &c, bool outer, char *buf, size_t cap, int *code);

// What lies below a layer: the tunnel stream of an HTTP/2 proxy
// connection, or the proxy's TLS plaintext, under the server's layer when
// there is one, else the socket.
ssize_t below_send(Connection &c, bool outer, const char *data, size_t len, int *code) {
  if (!outer && c.proxy_stream) return c.proxy_stream->send(data, len, code);
  if (!outer && c.proxy_tls) return layer_send(c, true, data, len, code);
  return ::send(c.fd, data, len, MSG_NOSIGNAL);
}

// Bytes that came with the proxy's answer go first.
ssize_t take_early(Connection &c, char *buf, size_t cap) {
  size_t n = std::min(cap, c.tunnel_early.size());
  std::memcpy(buf, c.tunnel_early.data(), n);
  c.tunnel_early.erase(0, n);
  return static_cast<ssize_t>(n);
}

ssize_t below_recv(Connection &c, bool outer, char *buf, size_t cap, int *code) {
  if (!outer && c.proxy_stream) return c.proxy_stream->recv(buf, cap, code);
  if (!outer && !c.tunnel_early.empty() && cap > 0) return take_early(c, buf, cap);
  if (!outer && c.proxy_tls) return layer_recv(c, true, buf, cap, code);
  return ::recv(c.fd, buf, cap, 0);
}

// A server that refuses our certificate in TLS 1.3 decides after our side
// of the handshake ended, sends an alert and closes: sending (or receiving)
// then fails with a reset while the alert may still wait in the socket.
// Before such a failure is reported, this reads what the peer sent; true
// with *code set when it was an alert.
bool alert_behind_failure(Connection &c, bool outer, int *code) {
  Layer l = layer_of(c, outer);
  if (!l.session->handshake_done() || l.session->got_data()) return false;
  int saved = errno;
  int rc = l.session->check_incoming();
  for (int waits = 0, rounds = 0; rc == tls::kTlsAgain && waits < 2 && rounds < 16; ++rounds) {
    uint8_t *p = l.session->in_space(kRecvChunk);
    int below = 0;
    ssize_t n = below_recv(c, outer, reinterpret_cast<char *>(p), kRecvChunk, &below);
    l.session->commit_in(n > 0 ? static_cast<size_t>(n) : 0);
    if (n == 0) {
      *l.eof = true;
      l.session->feed_eof();
    } else if (n < 0) {
      if (below || !again()) break;
      // The alert left the peer before its reset; a moment covers the
      // rare case where it is still on its way.
      pollfd pfd{c.fd, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) ++waits;
    }
    rc = l.session->check_incoming();
  }
  if (l.session->peer_alert() < 0) {
    errno = saved;
    return false;
  }
  *code = rc;
  errno = EPROTO;
  return true;
}

bool layer_wants_write(const Connection &c, bool outer) {
  const tls::TlsSession *s = outer ? c.proxy_tls.get() : c.tls.get();
  const std::string &unsent = outer ? c.proxy_unsent : c.unsent;
  if (s && (!unsent.empty() || s->pending_out() > 0)) return true;
  if (!outer && c.proxy_stream) return c.proxy_stream->wants_write();
  return !outer && c.proxy_tls && layer_wants_write(c, true);
}

// Hands the layer's queued ciphertext down as far as it goes; false on an
// error (errno, or *code when a layer below failed).
bool layer_flush(Connection &c, bool outer, int *code) {
  Layer l = layer_of(c, outer);
  for (;;) {
    if (l.unsent->empty()) {
      if (l.session->pending_out() == 0) break;
      *l.unsent = l.session->take_out();
    }
    ssize_t n = below_send(c, outer, l.unsent->data(), l.unsent->size(), code);
    if (n < 0) {
      if (*code) return false;
      if (again()) return true;
      alert_behind_failure(c, outer, code);
      return false;
    }
    l.unsent->erase(0, static_cast<size_t>(n));
  }
  if (!outer && c.proxy_stream) return c.proxy_stream->flush(code);
  if (!outer && c.proxy_tls) return layer_flush(c, true, code);
  return true;
}

ssize_t layer_send(Connection &c, bool outer, const char *data, size_t len, int *code) {
  Layer l = layer_of(c, outer);
  if (!layer_flush(c, outer, code)) return -1;
  if (layer_wants_write(c, outer)) {
    errno = EAGAIN;
    return -1;
  }
  // One record's worth at a time keeps the queued ciphertext small.
  size_t take = len > 16384 ? 16384 : len;
  int rc = l.session->write(reinterpret_cast<const uint8_t *>(data), take);
  if (rc != tls::kTlsOk) {
    *code = rc;
    errno = EPROTO;
    return -1;
  }
  if (!layer_flush(c, outer, code)) return -1;
  return static_cast<ssize_t>(take);
}

ssize_t layer_recv(Connection &c, bool outer, char *buf, size_t cap, int *code) {
  Layer l = layer_of(c, outer);
  size_t total = 0;
  // A full read from the proxy's layer may leave more behind in it, where
  // poll cannot see it: take all before saying "again".
  bool below_full = false;
  for (;;) {
    if (!layer_flush(c, outer, code)) {
      if (total) return static_cast<ssize_t>(total);
      return -1;
    }
    size_t got = 0;
    int rc = l.session->read(reinterpret_cast<uint8_t *>(buf) + total, cap - total, &got);
    if (rc == tls::kTlsOk) {
      total += got;
      if (total == cap) return static_cast<ssize_t>(total);
      continue;
    }
    if (total && !below_full) return static_cast<ssize_t>(total);
    if (rc == tls::kTlsClosed) return static_cast<ssize_t>(total);
    if (rc != tls::kTlsAgain) {
      if (total) return static_cast<ssize_t>(total);
      // A peer that just closes without close_notify ends the stream; the
      // HTTP layer knows whether the response was complete. An alert it
      // sent before closing is a failure all the same.
      if (*l.eof && l.session->peer_alert() < 0) return 0;
      *code = rc;
      errno = EPROTO;
      return -1;
    }
    uint8_t *p = l.session->in_space(kRecvChunk);
    ssize_t n = below_recv(c, outer, reinterpret_cast<char *>(p), kRecvChunk, code);
    if (n > 0) {
      l.session->commit_in(static_cast<size_t>(n));
      below_full = !outer && c.proxy_tls && static_cast<size_t>(n) == kRecvChunk;
      continue;
    }
    l.session->commit_in(0);
    below_full = false;
    if (n == 0) {
      if (*l.eof) return static_cast<ssize_t>(total);
      *l.eof = true;
      l.session->feed_eof();
      continue;
    }
    if (total) return static_cast<ssize_t>(total);
    if (!*code && !again()) alert_behind_failure(c, outer, code);
    return -1;  // errno from below, or *code
  }
}

// The layer that carries the protocol's bytes: the server's TLS, else a
// tunnel stream to an HTTP/2 proxy, else the proxy's TLS (plain http://
// through an HTTPS proxy), else none.
constexpr int kStreamTop = 3;
int top(const Connection &c) { return c.tls ? 2 : c.proxy_stream ? kStreamTop : c.proxy_tls ? 1 : 0; }

}  // namespace

bool link_flush(Connection &conn, int *code) {
  *code = 0;
  int t = top(conn);
  if (t == 0) return true;
  if (t == kStreamTop) return conn.proxy_stream->flush(code);
  if (layer_flush(conn, t == 1, code)) return true;
  if (*code) errno = EPROTO;
  return false;
}

bool link_wants_write(const Connection &conn) {
  int t = top(conn);
  if (t == kStreamTop) return conn.proxy_stream->wants_write();
  return t != 0 && layer_wants_write(conn, t == 1);
}

int tls_handshake_step(Connection &conn, std::string *error, bool proxy_side) {
  Layer l = layer_of(conn, proxy_side);
  for (;;) {
    int rc = l.session->handshake();
    int code = 0;
    if (!layer_flush(conn, proxy_side, &code)) {
      if (code) {
        *error = link_error_text(conn);
        return code;
      }
      *error = std::string("TLS connect error: ") + strerror(errno);
      return tls::kTlsConnectError;
    }
    if (rc == tls::kTlsOk) return VORP_OK;
    if (rc != tls::kTlsAgain) {
      *error = l.session->error_text();
      return rc;
    }
    uint8_t *p = l.session->in_space(kRecvChunk);
    ssize_t n = below_recv(conn, proxy_side, reinterpret_cast<char *>(p), kRecvChunk, &code);
    if (n > 0) {
      l.session->commit_in(static_cast<size_t>(n));
    } else if (n == 0) {
      l.session->commit_in(0);
      l.session->feed_eof();
    } else {
      l.session->commit_in(0);
      if (code) {
        *error = link_error_text(conn);
        return code;
      }
      if (again()) return -1;
      *error = std::string("TLS connect error: ") + strerror(errno);
      return tls::kTlsConnectError;
    }
  }
}

ssize_t link_send(Connection &conn, const char *data, size_t len, int *code) {
  *code = 0;
  int t = top(conn);
  if (t == 0) return ::send(conn.fd, data, len, MSG_NOSIGNAL);
  if (t == kStreamTop) return conn.proxy_stream->send(data, len, code);
  return layer_send(conn, t == 1, data, len, code);
}

ssize_t link_recv(Connection &conn, char *buf, size_t cap, int *code) {
  *code = 0;
  int t = top(conn);
  if ((t == 0 || t == 1) && !conn.tunnel_early.empty() && cap > 0) return take_early(conn, buf, cap);
  if (t == 0) return ::recv(conn.fd, buf, cap, 0);
  if (t == kStreamTop) return conn.proxy_stream->recv(buf, cap, code);
  return layer_recv(conn, t == 1, buf, cap, code);
}

ssize_t tunnel_send(Connection &conn, const char *data, size_t len, int *code) {
  *code = 0;
  return below_send(conn, false, data, len, code);
}

ssize_t tunnel_recv(Connection &conn, char *buf, size_t cap, int *code) {
  *code = 0;
  return below_recv(conn, false, buf, cap, code);
}

bool tunnel_flush(Connection &conn, int *code) {
  *code = 0;
  if (conn.proxy_stream) return conn.proxy_stream->flush(code);
  return !conn.proxy_tls || layer_flush(conn, true, code);
}

bool tunnel_wants_write(const Connection &conn) {
  if (conn.proxy_stream) return conn.proxy_stream->wants_write();
  return conn.proxy_tls && layer_wants_write(conn, true);
}

ssize_t proxy_layer_send(Connection &conn, const char *data, size_t len, int *code) {
  *code = 0;
  return layer_send(conn, true, data, len, code);
}

ssize_t proxy_layer_recv(Connection &conn, char *buf, size_t cap, int *code) {
  *code = 0;
  return layer_recv(conn, true, buf, cap, code);
}

bool proxy_layer_flush(Connection &conn, int *code) {
  *code = 0;
  return layer_flush(conn, true, code);
}

bool proxy_layer_wants_write(const Connection &conn) { return layer_wants_write(conn, true); }

std::string link_error_text(const Connection &conn) {
  if (conn.tls && !conn.tls->error_text().empty()) return conn.tls->error_text();
  if (conn.proxy_tls && !conn.proxy_tls->error_text().empty())
    return "Proxy " + conn.proxy_tls->error_text();
  return "TLS connection error";
}

}  // namespace vorp::engine

namespace vorp::engine {

namespace {

// Version numbers of the role: 4..7 are 1.0..1.3; 1 (min) or 1 (max) any.
bool version_of(long long n, tls::TlsVersion *out) {
  switch (n) {
    case 0:
    case 1: *out = tls::TlsVersion::kDefault; return true;
    case 4: *out = tls::TlsVersion::k1_0; return true;
    case 5: *out = tls::TlsVersion::k1_1; return true;
    case 6: *out = tls::TlsVersion::k1_2; return true;
    case 7: *out = tls::TlsVersion::k1_3; return true;
    default: return false;
  }
}

int format_of(const std::string &text, tls::KeyFormat *out) {
  std::string t = ascii::uppered(text);
  if (t.empty() || t == "PEM")
    *out = tls::KeyFormat::kPem;
  else if (t == "DER")
    *out = tls::KeyFormat::kDer;
  else if (t == "P12")
    *out = tls::KeyFormat::kP12;
  else if (t == "ENG")
    return VORP_NOT_BUILT_IN;
  else
    return VORP_BAD_FUNCTION_ARGUMENT;
  return VORP_OK;
}

// The proxy's TLS roles mirror the server's: the same role for the other
// configuration.
int mirror_role(Settings &s, int role, tls::TlsConfig **config) {
  static const int kPairs[][2] = {
      {VORPOPT_PROXY_CA_INFO, VORPOPT_CA_INFO},
      {VORPOPT_PROXY_CA_PATH, VORPOPT_CA_PATH},
      {VORPOPT_PROXY_CRL_FILE, VORPOPT_CRL_FILE},
      {VORPOPT_PROXY_PINNED_PUBLIC_KEY, VORPOPT_PINNED_PUBLIC_KEY},
      {VORPOPT_PROXY_CLIENT_CERT, VORPOPT_CLIENT_CERT},
      {VORPOPT_PROXY_CLIENT_CERT_TYPE, VORPOPT_CLIENT_CERT_TYPE},
      {VORPOPT_PROXY_CLIENT_KEY, VORPOPT_CLIENT_KEY},
      {VORPOPT_PROXY_CLIENT_KEY_TYPE, VORPOPT_CLIENT_KEY_TYPE},
      {VORPOPT_PROXY_KEY_PASSWORD, VORPOPT_KEY_PASSWORD},
      {VORPOPT_PROXY_VERIFY_PEER, VORPOPT_VERIFY_PEER},
      {VORPOPT_PROXY_VERIFY_HOST, VORPOPT_VERIFY_HOST},
      {VORPOPT_PROXY_TLS_VERSION, VORPOPT_TLS_VERSION},
      {VORPOPT_PROXY_TLS_OPTIONS, VORPOPT_TLS_OPTIONS},
      {VORPOPT_PROXY_CIPHERS, VORPOPT_CIPHERS},
      {VORPOPT_PROXY_TLS13_CIPHERS, VORPOPT_TLS13_CIPHERS},
  };
  *config = &s.tls;
  for (const auto &p : kPairs)
    if (p[0] == role) {
      *config = &s.proxy_tls;
      return p[1];
    }
  return role;
}

}  // namespace

int tls_number_setting(Settings &s, int role, long long v) {
  tls::TlsConfig *cp = nullptr;
  role = mirror_role(s, role, &cp);
  tls::TlsConfig &c = *cp;
  bool on = v != 0;
  if (on && ((role == VORPOPT_CERT_STATUS && !tls::supports(tls::Feature::kOcspStaple)) ||
             (role == VORPOPT_CERT_INFO && !tls::supports(tls::Feature::kCertInfo))))
    return VORP_NOT_BUILT_IN;
  switch (role) {
    case VORPOPT_VERIFY_PEER: c.verify_peer = on; break;
    case VORPOPT_VERIFY_HOST:
      if (v < 0 || v > 2) return VORP_BAD_FUNCTION_ARGUMENT;
      c.verify_host = on;
      break;
    case VORPOPT_CERT_INFO: c.collect_certs = on; break;
    case VORPOPT_CERT_STATUS: c.require_ocsp_staple = on; break;
    case VORPOPT_TLS_SESSION_CACHE: c.session_reuse = on; break;
    case VORPOPT_ALPN: c.alpn_enabled = on; break;
    case VORPOPT_TLS_OPTIONS: {
      if (v < 0) return VORP_BAD_FUNCTION_ARGUMENT;
      unsigned bits = static_cast<unsigned>(v);
      int rc = tls::check_options(bits);
      c.options = bits;
      return rc;
    }
    case VORPOPT_TLS_VERSION: {
      if (v < 0) return VORP_BAD_FUNCTION_ARGUMENT;
      long long lo = v & 0xFFFF, hi = (v >> 16) & 0xFFFF;
      if (lo == 2 || lo == 3) return VORP_NOT_BUILT_IN;  // SSL 2 and 3 are gone
      tls::TlsVersion min, max;
      if (!version_of(lo, &min) || !version_of(hi, &max)) return VORP_BAD_FUNCTION_ARGUMENT;
      c.min_version = min;
      c.max_version = max;
      break;
    }
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

namespace {

// A setting the TLS library of this build cannot honour answers "not built in".
bool backend_lacks(int role, const std::string &text) {
  using tls::Feature;
  switch (role) {
    case VORPOPT_CA_PATH: return !tls::supports(Feature::kCaDir);
    case VORPOPT_CRL_FILE: return !tls::supports(Feature::kCrl);
    case VORPOPT_PINNED_PUBLIC_KEY: return !tls::supports(Feature::kPinnedKey);
    case VORPOPT_TLS_CURVES: return !tls::supports(Feature::kCurves);
    case VORPOPT_TLS_SIGALGS: return !tls::supports(Feature::kSigalgs);
    case VORPOPT_CIPHERS: return !tls::supports(Feature::kCiphers);
    case VORPOPT_TLS13_CIPHERS: return !tls::supports(Feature::kTls13Suites);
    case VORPOPT_CLIENT_CERT_TYPE:
      return (text == "P12" || text == "p12") && !tls::supports(Feature::kP12);
    default: return false;
  }
}

}  // namespace

int tls_text_setting(Settings &s, int role, const std::string &text) {
  tls::TlsConfig *cp = nullptr;
  role = mirror_role(s, role, &cp);
  tls::TlsConfig &c = *cp;
  if (!text.empty() && backend_lacks(role, text)) return VORP_NOT_BUILT_IN;
  switch (role) {
    case VORPOPT_CA_INFO: c.ca_file = text; break;
    case VORPOPT_CA_PATH: c.ca_dir = text; break;
    case VORPOPT_CRL_FILE: c.crl_file = text; break;
    case VORPOPT_PINNED_PUBLIC_KEY: c.pinned_key = text; break;
    case VORPOPT_TLS_CURVES: c.curves = text; break;
    case VORPOPT_TLS_SIGALGS: c.sigalgs = text; break;
    case VORPOPT_CLIENT_CERT: c.cert = text; break;
    case VORPOPT_CLIENT_KEY: c.key = text; break;
    case VORPOPT_KEY_PASSWORD: c.key_password = text; break;
    case VORPOPT_CIPHERS: c.ciphers = text; break;
    case VORPOPT_TLS13_CIPHERS: c.tls13_ciphers = text; break;
    case VORPOPT_CLIENT_CERT_TYPE: return format_of(text, &c.cert_format);
    case VORPOPT_CLIENT_KEY_TYPE: return format_of(text, &c.key_format);
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

}  // namespace vorp::engine
