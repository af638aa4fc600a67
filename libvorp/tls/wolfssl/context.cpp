// wolfSSL contexts: one per configuration, shared by its connections.
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/wolfcrypt/pkcs12.h>

#include <cstdio>
#include <cstring>

#include "tls/wolfssl/native.h"

namespace vorp::tls {

namespace {

// wolfSSL's numbering of protocol versions (SetMinVersion) and the wire's.
int min_number(TlsVersion v) {
  // The -1 for kDefault never reaches the library: create() calls this only when a minimum is set.
  switch (v) {
    case TlsVersion::k1_0: return WOLFSSL_TLSV1;
    case TlsVersion::k1_1: return WOLFSSL_TLSV1_1;
    case TlsVersion::k1_2: return WOLFSSL_TLSV1_2;
    case TlsVersion::k1_3: return WOLFSSL_TLSV1_3;
    case TlsVersion::kDefault: break;
  }
  return -1;
}

// These values rise with the version, so create() can compare them to check a range; 0 means that
// no bound is set.
int wire_number(TlsVersion v) {
  switch (v) {
    case TlsVersion::k1_0: return 0x0301;
    case TlsVersion::k1_1: return 0x0302;
    case TlsVersion::k1_2: return 0x0303;
    case TlsVersion::k1_3: return 0x0304;
    case TlsVersion::kDefault: break;
  }
  return 0;
}

// Suites offered when a configuration names only the other protocol
// generation's list: the library's list replaces both at once.
constexpr const char *kDefault13 =
    "TLS13-AES128-GCM-SHA256:TLS13-AES256-GCM-SHA384:TLS13-CHACHA20-POLY1305-SHA256";
constexpr const char *kDefault12 =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// *ok turns true only when the whole file was read without error. An empty file is therefore a
// success with empty text, while a read error may return part of the contents with *ok false.
std::string read_file(const std::string &path, bool *ok) {
  std::string out;
  *ok = false;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  *ok = !std::ferror(f);
  std::fclose(f);
  return out;
}

#ifdef WOLFSSL_ENCRYPTED_KEYS
// Hands the library the pass phrase by length, without a terminator; 0 means there is none to
// give.
int password_cb(char *buf, int size, int, void *user) {
  const std::string *pw = static_cast<const std::string *>(user);
  // A pass phrase that does not fit is refused rather than cut, since a shortened one would merely
  // be wrong. With size 80, 79 characters pass and 80 do not.
  if (!pw || static_cast<int>(pw->size()) >= size) return 0;
  std::memcpy(buf, pw->data(), pw->size());
  return static_cast<int>(pw->size());
}
#endif

// Reads certificate and key from one PKCS#12 file, using key_password. Returns an error text, or
// an empty string on success.
std::string load_p12(WOLFSSL_CTX *ctx, const TlsConfig &c) {
#if !defined(NO_PKCS12) && defined(HAVE_PKCS12)
  bool ok;
  std::string der = read_file(c.cert, &ok);
  if (!ok) return "could not read client certificate " + c.cert;
  WC_PKCS12 *p12 = wc_PKCS12_new();
  if (!p12) return "out of memory";
  std::string err;
  byte *key = nullptr, *cert = nullptr;
  word32 key_len = 0, cert_len = 0;
  WC_DerCertList *extra = nullptr;
  // Decoding, parsing and installing form one else-if chain, so the first failure sets err and
  // every outcome reaches the cleanup below. A file that lacks either the key or the certificate
  // is an error too, as a client identity needs both.
  if (wc_d2i_PKCS12(reinterpret_cast<const byte *>(der.data()), static_cast<word32>(der.size()),
                    p12) != 0) {
    err = "not a PKCS#12 file: " + c.cert;
  } else if (wc_PKCS12_parse(p12, c.key_password.c_str(), &key, &key_len, &cert, &cert_len,
                             &extra) != 0 ||
             !key || !cert) {
    err = "could not parse PKCS#12 file " + c.cert + " (wrong pass phrase?)";
  } else if (wolfSSL_CTX_use_certificate_buffer(ctx, cert, cert_len, WOLFSSL_FILETYPE_ASN1) !=
                 WOLFSSL_SUCCESS ||
             wolfSSL_CTX_use_PrivateKey_buffer(ctx, key, key_len, WOLFSSL_FILETYPE_ASN1) !=
                 WOLFSSL_SUCCESS) {
    err = "could not use PKCS#12 certificate " + c.cert;
  }
  // The parser leaves these buffers to its caller. They are freed only after the context has taken
  // them in, and are still null if parsing was never reached.
  XFREE(key, nullptr, DYNAMIC_TYPE_PUBLIC_KEY);
  XFREE(cert, nullptr, DYNAMIC_TYPE_PKCS);
  while (extra) {
    // The link must be read before its node is freed.
    WC_DerCertList *next = extra->next;
    XFREE(extra->buffer, nullptr, DYNAMIC_TYPE_PKCS);
    XFREE(extra, nullptr, DYNAMIC_TYPE_PKCS);
    extra = next;
  }
  wc_PKCS12_free(p12);
  return err;
#else
  (void)ctx;
  return "PKCS#12 client certificates are not built in: " + c.cert;
#endif
}

// Loads the client certificate and key into ctx; returns an error text or "".
std::string load_client_identity(WOLFSSL_CTX *ctx, const TlsConfig &c) {
#ifdef WOLFSSL_ENCRYPTED_KEYS
  // Must come before any key is loaded, because an encrypted key file asks for its pass phrase
  // during the load. The context keeps a pointer into c, so c has to live as long as the context
  // does.
  wolfSSL_CTX_set_default_passwd_cb(ctx, password_cb);
  wolfSSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<std::string *>(&c.key_password));
#endif
  if (c.cert_format == KeyFormat::kP12) {
    // The PKCS#12 file brings its own key, so c.key and c.key_format play no part here.
    std::string err = load_p12(ctx, c);
    if (!err.empty()) return err;
  } else {
    // A PEM file may hold the client certificate followed by its intermediates, and all are
    // loaded; a DER file holds a single certificate.
    int ok = c.cert_format == KeyFormat::kPem
                 ? wolfSSL_CTX_use_certificate_chain_file(ctx, c.cert.c_str())
                 : wolfSSL_CTX_use_certificate_file(ctx, c.cert.c_str(), WOLFSSL_FILETYPE_ASN1);
    if (ok != WOLFSSL_SUCCESS)
      return "could not load client certificate " + c.cert + ": " + wolf::error_text(ok);
    const std::string &key = c.key.empty() ? c.cert : c.key;
    // Path and format fall back together: without a key file, a PEM `cert` is read again as PEM
    // for its key, whatever key_format says.
    KeyFormat kf = c.key.empty() ? c.cert_format : c.key_format;
    // Reached only when a separate key file is marked as P12, since a P12 certificate took the
    // other branch.
    if (kf == KeyFormat::kP12) return "a private key cannot be of type P12";
    ok = wolfSSL_CTX_use_PrivateKey_file(
        ctx, key.c_str(), kf == KeyFormat::kPem ? WOLFSSL_FILETYPE_PEM : WOLFSSL_FILETYPE_ASN1);
    if (ok != WOLFSSL_SUCCESS)
      return "could not load private key " + key + ": " + wolf::error_text(ok);
  }
  // Both branches end here, so a mismatched pair fails while the context is built and not later in
  // a handshake.
  if (wolfSSL_CTX_check_private_key(ctx) != WOLFSSL_SUCCESS)
    return "private key does not match the client certificate";
  return "";
}

int set_suites(WOLFSSL_CTX *ctx, const TlsConfig &c, std::string *error) {
  // With neither list set, the library's own defaults stay in force.
  if (c.ciphers.empty() && c.tls13_ciphers.empty()) return kTlsOk;
  // Each list on its own first, so that a list of nothing known fails as
  // it would alone.
  if (!c.ciphers.empty() &&
      wolfSSL_CTX_set_cipher_list(ctx, c.ciphers.c_str()) != WOLFSSL_SUCCESS) {
    *error = "failed setting cipher list: " + c.ciphers;
    return kTlsCipherError;
  }
  if (!c.tls13_ciphers.empty() &&
      wolfSSL_CTX_set_cipher_list(ctx, c.tls13_ciphers.c_str()) != WOLFSSL_SUCCESS) {
    *error = "failed setting TLS 1.3 cipher suites: " + c.tls13_ciphers;
    return kTlsCipherError;
  }
  // Every call replaces the whole list, so this last one undoes the trial settings above. With
  // only `ciphers` set to "ECDHE-RSA-AES128-GCM-SHA256", the result is kDefault13, a colon and
  // that name; without the default part, TLS 1.3 would have no suites.
  std::string all = (c.tls13_ciphers.empty() ? kDefault13 : c.tls13_ciphers) + ":" +
                    (c.ciphers.empty() ? kDefault12 : c.ciphers);
  if (wolfSSL_CTX_set_cipher_list(ctx, all.c_str()) != WOLFSSL_SUCCESS) {
    *error = "failed setting cipher list: " + all;
    return kTlsCipherError;
  }
  return kTlsOk;
}

}  // namespace

TlsContext::TlsContext() : native_(std::make_unique<Native>()) {}
// Defined here because the header only declares Native, and destroying native_ needs the complete
// type.
TlsContext::~TlsContext() = default;

// Turns a configuration into a ready context. *out is assigned only at the very end, so any early
// return drops the half-built context with `t` and leaves *out as it was.
int TlsContext::create(const TlsConfig &c, std::shared_ptr<TlsContext> *out, std::string *error) {
  // Runs once per process, even with several threads. The result is kept, so a failed start makes
  // every later create() fail as well.
  static const bool ready = wolfSSL_Init() == WOLFSSL_SUCCESS;
  std::shared_ptr<TlsContext> t(new TlsContext);
  t->config_ = c;
  // This method negotiates the version with the server; the bounds set below narrow the range.
  if (ready) t->native_->ctx = wolfSSL_CTX_new(wolfSSLv23_client_method());
  if (!t->native_->ctx) {
    *error = "could not create TLS context";
    return kTlsEngineInitError;
  }
  WOLFSSL_CTX *ctx = t->native_->ctx;
  // A copy the password callback can point at for the context's lifetime.
  const TlsConfig &cfg = t->config_;

  int minv = wire_number(c.min_version), maxv = wire_number(c.max_version);
  // Checked only when both ends are set: a minimum of 1.3 (0x0304) with a maximum of 1.2 (0x0303)
  // is refused.
  if (minv && maxv && minv > maxv) {
    *error = "unsupported TLS version range";
    return kTlsVersionError;
  }
  // Versions this build leaves out cannot be the floor: the lowest built in is.
  if (minv) wolfSSL_CTX_SetMinVersion(ctx, min_number(c.min_version));
  // The maximum takes the wire's number, unlike the minimum above. A failure here is an error,
  // since ignoring it could allow a version newer than the configuration permits.
  if (maxv && wolfSSL_CTX_set_max_proto_version(ctx, maxv) != WOLFSSL_SUCCESS) {
    *error = "unsupported TLS version range";
    return kTlsVersionError;
  }
  if (int rc = set_suites(ctx, c, error)) return rc;
  if (!c.curves.empty()) {
    // data() on this local copy gives the call a writable buffer, which the const configuration
    // cannot.
    std::string list = c.curves;
    if (wolfSSL_CTX_set1_groups_list(ctx, list.data()) != WOLFSSL_SUCCESS) {
      *error = "failed setting curves list: " + c.curves;
      return kTlsCipherError;
    }
  }
  if (!c.sigalgs.empty() &&
      wolfSSL_CTX_set1_sigalgs_list(ctx, c.sigalgs.c_str()) != WOLFSSL_SUCCESS) {
    *error = "failed setting signature algorithms: " + c.sigalgs;
    return kTlsCipherError;
  }

  // Trust anchors are loaded even when verification is off, so that the
  // verify result the caller reports is still meaningful.
  if (!c.ca_file.empty() || !c.ca_dir.empty()) {
    // The directory is tried only if the file, when given, loaded; one failure is enough for the
    // error below.
    bool ok = true;
    if (!c.ca_file.empty())
      ok = wolfSSL_CTX_load_verify_locations(ctx, c.ca_file.c_str(), nullptr) == WOLFSSL_SUCCESS;
    // A directory may hold other files besides certificates.
    if (ok && !c.ca_dir.empty())
      ok = wolfSSL_CTX_load_verify_locations_ex(ctx, nullptr, c.ca_dir.c_str(),
                                                WOLFSSL_LOAD_FLAG_IGNORE_ERR) == WOLFSSL_SUCCESS;
    if (!ok) {
      *error = "error setting certificate verify locations: CAfile: " +
               (c.ca_file.empty() ? std::string("none") : c.ca_file) +
               " CApath: " + (c.ca_dir.empty() ? std::string("none") : c.ca_dir);
      // With verification off the build goes on, but *error stays filled. Callers must therefore
      // judge by the return code, not by the text.
      if (c.verify_peer) return kTlsCaFileError;
    }
  }
  // The system store is the default when no CA is named, and an addition when kOptNativeCa is set.
  // With a ca_file alone, only that bundle is trusted.
  if ((c.ca_file.empty() && c.ca_dir.empty()) || (c.options & kOptNativeCa)) {
#ifdef WOLFSSL_SYS_CA_CERTS
    wolfSSL_CTX_load_system_CA_certs(ctx);
#endif
  }
  if (!c.crl_file.empty()) {
#ifdef HAVE_CRL
    // Unlike a CA file that does not load, a bad CRL file fails the build even when verify_peer is
    // off.
    if (wolfSSL_CTX_EnableCRL(ctx, WOLFSSL_CRL_CHECKALL) != WOLFSSL_SUCCESS ||
        wolfSSL_CTX_LoadCRLFile(ctx, c.crl_file.c_str(), WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS) {
      *error = "error loading CRL file: " + c.crl_file;
      return kTlsCrlFileError;
    }
#else
    *error = "CRL checks are not built in";
    return kTlsNotBuiltIn;
#endif
  }
  // Unverified peers are still checked, and let pass, so that the verify
  // result the caller reports says what was wrong.
  if (c.verify_peer)
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER, nullptr);
  else
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER, TlsSession::Engine::on_verify_unenforced);

  if (!c.cert.empty()) {
    // Passes cfg and not c: the password callback keeps a pointer to key_password, and the
    // caller's configuration may be gone before the context is.
    std::string err = load_client_identity(ctx, cfg);
    if (!err.empty()) {
      *error = err;
      return kTlsClientCertError;
    }
  }
  if (c.alpn_enabled) {
    for (const auto &p : c.alpn) {
      // The names are only checked here. On the wire a name's length is a single byte, hence the
      // limit of 255, and the library takes its protocols as one comma-separated list, so a comma
      // would split a name in two.
      if (p.empty() || p.size() > 255 || p.find(',') != std::string::npos) {
        *error = "bad ALPN protocol name";
        return kTlsBadArgument;
      }
    }
  }
  if (c.require_ocsp_staple) {
#ifdef HAVE_CERTIFICATE_STATUS_REQUEST
    // The first call asks the server for a staple; the second makes a missing one an error.
    if (wolfSSL_CTX_EnableOCSPStapling(ctx) != WOLFSSL_SUCCESS ||
        wolfSSL_CTX_EnableOCSPMustStaple(ctx) != WOLFSSL_SUCCESS) {
      *error = "could not enable OCSP stapling";
      return kTlsEngineInitError;
    }
#else
    *error = "OCSP stapling is not built in";
    return kTlsNotBuiltIn;
#endif
  }
  if (c.session_reuse) {
    // The library keeps no sessions of its own and passes new ones to on_new_session, so that
    // callback has to be set along with this mode.
    wolfSSL_CTX_set_session_cache_mode(
        ctx, WOLFSSL_SESS_CACHE_CLIENT | WOLFSSL_SESS_CACHE_NO_INTERNAL_STORE);
    wolfSSL_CTX_sess_set_new_cb(ctx, TlsSession::Engine::on_new_session);
#ifdef HAVE_SESSION_TICKET
    wolfSSL_CTX_UseSessionTicket(ctx);
#endif
  } else {
    wolfSSL_CTX_set_session_cache_mode(ctx, WOLFSSL_SESS_CACHE_OFF);
#ifdef HAVE_SESSION_TICKET
    // Turning the cache off does not stop the client from offering TLS 1.2 tickets, so that is
    // switched off separately.
    wolfSSL_CTX_NoTicketTLSv12(ctx);
#endif
  }
  // Replaces the library's socket I/O with the session's buffers. Connections take these callbacks
  // over from the context when they are created, so they must be in place before the context is
  // handed out.
  wolfSSL_CTX_SetIORecv(ctx, TlsSession::Engine::on_recv);
  wolfSSL_CTX_SetIOSend(ctx, TlsSession::Engine::on_send);
  *out = std::move(t);
  return kTlsOk;
}

}  // namespace vorp::tls
