// TLS as one layer of the transport chain, without I/O.
//
// A TlsSession sits between a lower byte stream (a socket, a proxy tunnel or
// an outer TLS layer) and the protocol above. The owner moves ciphertext:
// feed_in() what the lower layer received, take_out() what must be sent.
// Plaintext goes through write() and read(). Every call does what it can and
// never blocks; kTlsAgain means "feed more ciphertext, then call again".
//
//   TlsContextCache contexts;            // per multi or share
//   TlsSessionStore sessions;            // per share
//   std::shared_ptr<TlsContext> ctx;
//   if (int rc = contexts.get(config, &ctx, &err)) return rc;
//   TlsSession::create(ctx, host, port, &sessions, &tls, &err);
//   loop: rc = tls->handshake();  send tls->take_out();
//         rc == kTlsAgain: wait readable, tls->feed_in(bytes) (or feed_eof())
//   then: tls->write(request); send take_out(); feed_in(); tls->read(...)
//
// One TLS library does the work, chosen when building (backend_version()
// names it); nothing of its interface shows here. What one library cannot
// do, supports() and unsupported_options() say, and the settings answer
// "not built in".
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tls/codes.h"

namespace vorp::tls {

enum class KeyFormat { kPem, kDer, kP12 };
enum class TlsVersion { kDefault, k1_0, k1_1, k1_2, k1_3 };

// Option bits; see unsupported_options() for those this build refuses.
enum : unsigned {
  kOptAllowBeast = 1u << 0,        // keep CBC records unsplit for old peers
  kOptNoRevoke = 1u << 1,          // skip revocation checks
  kOptRevokeBestEffort = 1u << 2,  // ignore unreachable revocation sources
  kOptNativeCa = 1u << 3,          // also trust the system's CA store
  kOptAutoClientCert = 1u << 4,    // pick a client certificate from the OS
  kOptEarlyData = 1u << 5,         // send TLS 1.3 early data
};

// Everything one TLS connection is configured with.
struct TlsConfig {
  bool verify_peer = true;
  bool verify_host = true;
  std::string ca_file;   // PEM bundle
  std::string ca_dir;    // hashed directory
  std::string crl_file;  // PEM CRLs; enables CRL checks of the whole chain
  std::string cert;      // client certificate (file)
  KeyFormat cert_format = KeyFormat::kPem;
  std::string key;  // private key file; empty: taken from `cert`
  KeyFormat key_format = KeyFormat::kPem;
  std::string key_password;
  TlsVersion min_version = TlsVersion::kDefault;
  TlsVersion max_version = TlsVersion::kDefault;
  std::string ciphers;        // TLS 1.2 and older cipher list
  std::string tls13_ciphers;  // TLS 1.3 suites
  std::string curves;         // key exchange groups
  std::string sigalgs;
  bool alpn_enabled = true;
  std::vector<std::string> alpn;  // offered protocols, most wanted first
  bool sni = true;
  bool require_ocsp_staple = false;
  // A public key file (PEM or DER) or "sha256//B64[;sha256//B64...]".
  std::string pinned_key;
  bool session_reuse = true;
  bool collect_certs = false;  // keep the peer chain as text lines
  unsigned options = 0;

  // Identity of everything that shapes a context (secrets only as a hash).
  std::string context_key() const;
};

// The TLS engine's name and version as "Name/x.y.z" (no blanks).
std::string backend_version();

// Settings a TLS library may lack.
enum class Feature {
  kCaDir,        // CA directory
  kCrl,          // CRL file
  kPinnedKey,    // pinned public key
  kOcspStaple,   // required OCSP staple
  kP12,          // PKCS#12 client certificates
  kCiphers,      // TLS 1.2 cipher list
  kTls13Suites,  // TLS 1.3 suite list
  kCurves,       // key exchange groups
  kSigalgs,      // signature algorithms
  kCertInfo,     // the peer chain as text
};
bool supports(Feature f);

// Option bits this build cannot honour (0 when all are fine).
unsigned unsupported_options(unsigned options);
// kTlsNotBuiltIn when any option bit cannot be honoured, else kTlsOk: the
// answer for the setting. Contexts ignore such bits.
int check_options(unsigned options);

// A prepared context for one configuration; shared by its sessions.
class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext &) = delete;
  TlsContext &operator=(const TlsContext &) = delete;
  // Builds a client context; on failure returns a code and fills *error.
  static int create(const TlsConfig &config, std::shared_ptr<TlsContext> *out, std::string *error);
  const TlsConfig &config() const { return config_; }

  struct Native;  // the TLS library's context
  Native *native() const { return native_.get(); }

 private:
  TlsContext();
  TlsConfig config_;
  std::unique_ptr<Native> native_;
};

// Contexts by configuration, so that many transfers share one.
class TlsContextCache {
 public:
  int get(const TlsConfig &config, std::shared_ptr<TlsContext> *out, std::string *error);
  size_t size() const { return contexts_.size(); }
  void clear() { contexts_.clear(); }

 private:
  std::map<std::string, std::shared_ptr<TlsContext>> contexts_;
};

// One exported session: peer name (host:port, for messages), the salted
// lookup hash of the full peer identity, the session data and its expiry.
struct ExportedSession {
  std::string peer;
  std::string hash;
  std::string data;
  time_t expires = 0;
};

// Share-level store of resumable sessions, keyed by peer identity. A
// session is kept as the TLS library serializes it, behind a head naming
// that library and the expiry: sessions of another library are refused.
class TlsSessionStore {
 public:
  explicit TlsSessionStore(size_t max_entries = 64);

  // Takes the serialized session for `identity`; none when there is none or
  // it expired. A single-use session (a TLS 1.3 ticket: a resumed
  // connection brings a fresh one) leaves the store.
  std::optional<std::string> take(std::string_view identity, time_t now);
  void put(std::string_view identity, std::string_view peer, std::string_view session,
           time_t expires, bool single_use);
  void remove(std::string_view identity);

  // Calls `fn` per live session; stops at and returns its first non-zero.
  int export_all(const std::function<int(const ExportedSession &)> &fn, time_t now) const;
  // Adds one session as export_all() gave it; kTlsSessionRejected when
  // the hash or data do not parse. An expired session is dropped quietly.
  int import(std::string_view hash, std::string_view data, time_t now);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string hash;  // salt || SHA-256(salt || identity)
    std::string peer;
    std::string data;  // head and serialized session
    time_t expires;
    bool single_use;
  };
  std::string make_hash(std::string_view identity) const;
  static bool hash_matches(const std::string &hash, std::string_view identity);
  void drop_expired(time_t now);

  size_t max_entries_;
  std::vector<Entry> entries_;  // oldest first
};

// A QUIC connection's resumption data as one stored session: the TLS
// ticket and the server's transport parameters (0-RTT needs both). Kept
// in the same store as the TCP sessions, under an identity of its own.
std::string pack_quic_session(std::string_view ticket, std::string_view params);
bool unpack_quic_session(std::string_view data, std::string_view *ticket, std::string_view *params);
// The identity a QUIC connection's session is stored under: the peer and
// the whole configuration, apart from the TCP connections' sessions.
std::string quic_session_identity(std::string_view host, int port, const TlsConfig &cfg);

// The peer chain as text: per certificate lines of "Name:value".
using CertChain = std::vector<std::vector<std::string>>;

// The peer's own certificate in brief, as text.
struct CertSummary {
  std::string subject;
  std::string issuer;
  std::string not_before;  // e.g. "Jan  2 03:04:05 2026 GMT"
  std::string not_after;
  std::vector<std::string> alt_names;  // "DNS:host", "IP Address:1.2.3.4"
};

// The chain check's outcome (TlsSession::verify_result) in words.
std::string verify_result_text(long result);

enum class DebugKind { kText, kDataIn, kDataOut };
using DebugHook = std::function<void(DebugKind, const uint8_t *, size_t)>;

// Step results besides kTlsOk and the error codes.
enum : int {
  kTlsAgain = -1,   // needs more ciphertext fed in
  kTlsClosed = -2,  // peer closed cleanly (close_notify)
};

class TlsSession {
 public:
  ~TlsSession();
  TlsSession(const TlsSession &) = delete;
  TlsSession &operator=(const TlsSession &) = delete;

  // A client session to host:port. `store` may be null (no reuse).
  static int create(std::shared_ptr<TlsContext> ctx, std::string_view host, int port,
                    TlsSessionStore *store, std::unique_ptr<TlsSession> *out, std::string *error);

  void set_debug(DebugHook hook) { debug_ = std::move(hook); }
  // Where tickets that arrive later go: a transfer's own store is valid only
  // while that transfer uses the connection.
  TlsSessionStore *store() const { return store_; }
  void set_store(TlsSessionStore *store) { store_ = store; }

  // Ciphertext from the lower layer; feed_eof() when it closed.
  void feed_in(const uint8_t *data, size_t len);
  void feed_eof();
  // The same without a copy: receive straight into in_space(want), then
  // commit_in() the count received.
  uint8_t *in_space(size_t want);
  void commit_in(size_t n);
  // Ciphertext to hand to the lower layer.
  size_t pending_out() const;
  size_t take_out(uint8_t *buf, size_t cap);
  std::string take_out();

  // Drives the handshake: kTlsOk when done, kTlsAgain, or an error code.
  int handshake();
  bool handshake_done() const { return done_; }
  bool wants_read() const { return want_read_; }
  bool wants_write() const { return pending_out() > 0; }

  // Plaintext. write() consumes all of it or fails; read() gives what is
  // there: kTlsOk with *got > 0, kTlsAgain, kTlsClosed or an error code.
  int write(const uint8_t *data, size_t len);
  int read(uint8_t *buf, size_t cap, size_t *got);
  // Queues close_notify.
  int close();
  // Processes the ciphertext fed in without taking plaintext: kTlsOk when
  // application data waits, kTlsAgain, kTlsClosed, or the error that a
  // received alert (or a bad record) stands for.
  int check_incoming();
  // Whether read() has given any application data yet.
  bool got_data() const { return got_data_; }
  // The description of the fatal alert the peer sent, or -1.
  int peer_alert() const { return peer_alert_; }

  // After the handshake.
  std::string alpn() const;
  std::string version() const;
  std::string cipher() const;
  bool resumed() const;
  long verify_result() const { return verify_result_; }
  const CertChain &certs() const { return certs_; }
  // The peer's certificate in brief; false when there is none.
  bool peer_certificate(CertSummary *out) const;
  const std::string &error_text() const { return error_; }

 private:
  struct Engine;            // the TLS library's connection and its callbacks
  friend class TlsContext;  // installs the library's callbacks

  TlsSession();
  int fail(int code, std::string text);
  void note(const std::string &text);
  // Gives buffered ciphertext to the TLS library: up to `cap` bytes, 0 when
  // none is buffered.
  size_t pull_in(uint8_t *out, size_t cap);
  size_t buffered_in() const { return in_len_ - in_head_; }
  // The checks after a completed handshake that need no TLS library: the
  // pinned key against the peer's certificate (DER).
  int check_pin(std::string_view leaf_der);
  // The identity a stored session is filed under, from the peer and the
  // configuration.
  void set_identity(std::string_view host, int port);

  std::shared_ptr<TlsContext> ctx_;
  std::unique_ptr<Engine> engine_;
  std::vector<uint8_t> in_buf_;  // received ciphertext [in_head_, in_len_)
  size_t in_head_ = 0, in_len_ = 0;
  TlsSessionStore *store_ = nullptr;
  std::string identity_;
  std::string peer_;
  bool done_ = false;
  bool want_read_ = false;
  bool eof_ = false;
  int failed_ = 0;
  bool got_data_ = false;
  int peer_alert_ = -1;
  long verify_result_ = 0;
  bool session_noted_ = false;  // "stored" said once per handshake
  CertChain certs_;
  std::string error_;
  DebugHook debug_;
};

}  // namespace vorp::tls
