#include "engine/tls_link.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine/transfer.h"

namespace vorp::engine {

namespace {

std::mutex registry_lock;

std::map<const share::ShareState *, std::unique_ptr<tls::TlsSessionStore>> &share_stores() {
  static auto *stores =
      new std::map<const share::ShareState *, std::unique_ptr<tls::TlsSessionStore>>();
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

void forget_share_sessions(const share::ShareState *share) {
  std::lock_guard<std::mutex> g(registry_lock);
  share_stores().erase(share);
}

bool link_flush(Connection &conn) {
  if (!conn.tls) return true;
  uint8_t chunk[16384];
  while (conn.tls->pending_out() > 0) {
    // Peek by taking into a local buffer; what the socket refuses is kept.
    if (conn.unsent.empty()) {
      size_t n = conn.tls->take_out(chunk, sizeof chunk);
      conn.unsent.assign(reinterpret_cast<char *>(chunk), n);
    }
    while (!conn.unsent.empty()) {
      ssize_t n = ::send(conn.fd, conn.unsent.data(), conn.unsent.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        return false;
      }
      conn.unsent.erase(0, static_cast<size_t>(n));
    }
  }
  while (!conn.unsent.empty()) {
    ssize_t n = ::send(conn.fd, conn.unsent.data(), conn.unsent.size(), MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    conn.unsent.erase(0, static_cast<size_t>(n));
  }
  return true;
}

bool link_wants_write(const Connection &conn) {
  return conn.tls && (!conn.unsent.empty() || conn.tls->pending_out() > 0);
}

int tls_handshake_step(Connection &conn, std::string *error) {
  for (;;) {
    int rc = conn.tls->handshake();
    if (!link_flush(conn)) {
      *error = std::string("TLS connect error: ") + strerror(errno);
      return tls::kTlsConnectError;
    }
    if (rc == tls::kTlsOk) return VORP_OK;
    if (rc != tls::kTlsAgain) {
      *error = conn.tls->error_text();
      return rc;
    }
    uint8_t *p = conn.tls->in_space(kRecvChunk);
    ssize_t n = ::recv(conn.fd, p, kRecvChunk, 0);
    if (n > 0) {
      conn.tls->commit_in(static_cast<size_t>(n));
    } else if (n == 0) {
      conn.tls->commit_in(0);
      conn.tls->feed_eof();
    } else {
      conn.tls->commit_in(0);
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
      *error = std::string("TLS connect error: ") + strerror(errno);
      return tls::kTlsConnectError;
    }
  }
}

ssize_t link_send(Connection &conn, const char *data, size_t len, int *code) {
  *code = 0;
  if (!conn.tls) return ::send(conn.fd, data, len, MSG_NOSIGNAL);
  if (!link_flush(conn)) return -1;
  if (link_wants_write(conn)) {
    errno = EAGAIN;
    return -1;
  }
  // One record's worth at a time keeps the queued ciphertext small.
  size_t take = len > 16384 ? 16384 : len;
  int rc = conn.tls->write(reinterpret_cast<const uint8_t *>(data), take);
  if (rc != tls::kTlsOk) {
    *code = rc;
    errno = EPROTO;
    return -1;
  }
  if (!link_flush(conn)) return -1;
  return static_cast<ssize_t>(take);
}

ssize_t link_recv(Connection &conn, char *buf, size_t cap, int *code) {
  *code = 0;
  if (!conn.tls) return ::recv(conn.fd, buf, cap, 0);
  size_t total = 0;
  for (;;) {
    if (!link_flush(conn)) {
      if (total) return static_cast<ssize_t>(total);
      return -1;
    }
    size_t got = 0;
    int rc = conn.tls->read(reinterpret_cast<uint8_t *>(buf) + total, cap - total, &got);
    if (rc == tls::kTlsOk) {
      total += got;
      if (total == cap) return static_cast<ssize_t>(total);
      continue;
    }
    if (total) return static_cast<ssize_t>(total);
    if (rc == tls::kTlsClosed) return 0;
    if (rc != tls::kTlsAgain) {
      // A peer that just closes without close_notify ends the stream; the
      // HTTP layer knows whether the response was complete.
      if (conn.peer_eof) return 0;
      *code = rc;
      errno = EPROTO;
      return -1;
    }
    uint8_t *p = conn.tls->in_space(kRecvChunk);
    ssize_t n = ::recv(conn.fd, p, kRecvChunk, 0);
    if (n > 0) {
      conn.tls->commit_in(static_cast<size_t>(n));
      continue;
    }
    conn.tls->commit_in(0);
    if (n == 0) {
      if (conn.peer_eof) return 0;
      conn.peer_eof = true;
      conn.tls->feed_eof();
      continue;
    }
    return -1;  // errno from recv
  }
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
  std::string t;
  for (char c : text) t += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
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

}  // namespace

int tls_number_setting(Settings &s, int role, long long v) {
  tls::TlsConfig &c = s.tls;
  bool on = v != 0;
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

int tls_text_setting(Settings &s, int role, const std::string &text) {
  tls::TlsConfig &c = s.tls;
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
