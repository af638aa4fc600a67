// OpenSSL contexts: one per configuration, shared by its connections.
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

#include "tls/openssl/native.h"

namespace vorp::tls {

namespace {

// Gives 0 for kDefault, which OpenSSL's minimum and maximum setters take as "no limit of our own".
int version_number(TlsVersion v) {
  switch (v) {
    case TlsVersion::k1_0: return TLS1_VERSION;
    case TlsVersion::k1_1: return TLS1_1_VERSION;
    case TlsVersion::k1_2: return TLS1_2_VERSION;
    case TlsVersion::k1_3: return TLS1_3_VERSION;
    case TlsVersion::kDefault: break;
  }
  return 0;
}

std::string read_file(const std::string &path, bool *ok) {
  std::string out;
  *ok = false;
  // Binary mode, since DER and PKCS#12 data must arrive unchanged. An empty file is a success with
  // an empty result; only *ok tells it from a failed read.
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  *ok = !std::ferror(f);
  std::fclose(f);
  return out;
}

// Called by OpenSSL when a key file is encrypted. The result is the password's length, so no
// terminator is written. With a size of 1024, a password of 1023 bytes fits and one of 1024 is
// refused with 0.
int password_cb(char *buf, int size, int, void *user) {
  const std::string *pw = static_cast<const std::string *>(user);
  if (!pw || static_cast<int>(pw->size()) >= size) return 0;
  std::memcpy(buf, pw->data(), pw->size());
  return static_cast<int>(pw->size());
}

// Loads the client certificate and key into ctx; returns an error text or "".
std::string load_client_identity(SSL_CTX *ctx, const TlsConfig &c) {
  // ctx keeps this pointer into c, so c must live as long as ctx; create() therefore passes the
  // context's own copy of the configuration. The cast only satisfies the void * parameter, as
  // password_cb does not write through it.
  void *pw = const_cast<std::string *>(&c.key_password);
  SSL_CTX_set_default_passwd_cb(ctx, password_cb);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, pw);
  // A PKCS#12 file brings certificate, key and extra chain certificates together, so c.key is not
  // looked at in this branch.
  if (c.cert_format == KeyFormat::kP12) {
    bool ok;
    std::string der = read_file(c.cert, &ok);
    if (!ok) return "could not read client certificate " + c.cert;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.data());
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
    if (!p12) return "not a PKCS#12 file: " + c.cert;
    EVP_PKEY *pkey = nullptr;
    X509 *x = nullptr;
    STACK_OF(X509) *extra = nullptr;
    // On success the caller owns pkey, x and extra. Errors from here on are collected in err
    // instead of returned at once, so that the frees below run on each path.
    int parsed = PKCS12_parse(p12, c.key_password.c_str(), &pkey, &x, &extra);
    PKCS12_free(p12);
    std::string err;
    if (!parsed || !x || !pkey) {
      err = "could not parse PKCS#12 file " + c.cert + " (wrong pass phrase?)";
    } else if (SSL_CTX_use_certificate(ctx, x) != 1 || SSL_CTX_use_PrivateKey(ctx, pkey) != 1) {
      err = "could not use PKCS#12 certificate: " + ossl::errors();
    } else {
      for (int i = 0; extra && i < sk_X509_num(extra); i++) {
        X509 *e = sk_X509_value(extra, i);
        // SSL_CTX_add_extra_chain_cert takes over the reference it is given, while the stack still
        // holds its own. The added reference goes to ctx, or is dropped again if the call fails.
        X509_up_ref(e);
        if (SSL_CTX_add_extra_chain_cert(ctx, e) != 1) X509_free(e);
      }
    }
    // ctx holds its own references by now, so these release only ours. Each of these functions
    // accepts null, which covers a failed parse.
    EVP_PKEY_free(pkey);
    X509_free(x);
    sk_X509_pop_free(extra, X509_free);
    if (!err.empty()) return err;
  } else {
    // A PEM file may carry intermediates after the leaf, and all of them are loaded; a DER file
    // holds just one certificate.
    int ok = c.cert_format == KeyFormat::kPem
                 ? SSL_CTX_use_certificate_chain_file(ctx, c.cert.c_str())
                 : SSL_CTX_use_certificate_file(ctx, c.cert.c_str(), SSL_FILETYPE_ASN1);
    if (ok != 1) return "could not load client certificate " + c.cert + ": " + ossl::errors();
    // Without a key file, the key is expected in the certificate file, in that file's format.
    const std::string &key = c.key.empty() ? c.cert : c.key;
    KeyFormat kf = c.key.empty() ? c.cert_format : c.key_format;
    if (kf == KeyFormat::kP12) return "a private key cannot be of type P12";
    ok = SSL_CTX_use_PrivateKey_file(ctx, key.c_str(),
                                     kf == KeyFormat::kPem ? SSL_FILETYPE_PEM : SSL_FILETYPE_ASN1);
    if (ok != 1) return "could not load private key " + key + ": " + ossl::errors();
  }
  // Both kinds of input meet here: a key that loads may still belong to another certificate, and
  // this finds out before a handshake does.
  if (SSL_CTX_check_private_key(ctx) != 1)
    return "private key does not match the client certificate: " + ossl::errors();
  return "";
}

}  // namespace

TlsContext::TlsContext() : native_(std::make_unique<Native>()) {}
// Defined here, where Native is a complete type, as destroying native_ requires.
TlsContext::~TlsContext() = default;

// Builds the context in t and hands it to *out only at the very end, so a failure leaves *out as
// it was and t frees what was made so far.
int TlsContext::create(const TlsConfig &c, std::shared_ptr<TlsContext> *out, std::string *error) {
  // OpenSSL's error queue belongs to the thread, not to the context. Emptying it keeps earlier
  // failures out of the messages composed below.
  ERR_clear_error();
  // Option bits this build cannot honour were already answered "not built
  // in" when set (check_options); each only relaxes or adds a feature, so
  // going on without it is safe.
  std::shared_ptr<TlsContext> t(new TlsContext);
  t->config_ = c;
  t->native_->ctx = SSL_CTX_new(TLS_client_method());
  if (!t->native_->ctx) {
    *error = "could not create TLS context: " + ossl::errors();
    return kTlsEngineInitError;
  }
  SSL_CTX *ctx = t->native_->ctx;
  // A copy the password callback can point at for the context's lifetime.
  const TlsConfig &cfg = t->config_;

  int minv = version_number(c.min_version), maxv = version_number(c.max_version);
  // The order is checked only when both limits are set, because 0 means none: a minimum of 1.3
  // with a maximum of 1.2 is refused, a minimum of 1.3 alone is fine.
  if ((minv && maxv && minv > maxv) || !SSL_CTX_set_min_proto_version(ctx, minv) ||
      !SSL_CTX_set_max_proto_version(ctx, maxv)) {
    *error = "unsupported TLS version range";
    return kTlsVersionError;
  }
  if (!c.ciphers.empty() && SSL_CTX_set_cipher_list(ctx, c.ciphers.c_str()) != 1) {
    *error = "failed setting cipher list: " + c.ciphers;
    ERR_clear_error();
    return kTlsCipherError;
  }
  // OpenSSL keeps the TLS 1.3 suites in a list of their own; the cipher list above governs TLS 1.2
  // and below.
  if (!c.tls13_ciphers.empty() && SSL_CTX_set_ciphersuites(ctx, c.tls13_ciphers.c_str()) != 1) {
    *error = "failed setting TLS 1.3 cipher suites: " + c.tls13_ciphers;
    ERR_clear_error();
    return kTlsCipherError;
  }
  if (!c.curves.empty() && SSL_CTX_set1_groups_list(ctx, c.curves.c_str()) != 1) {
    *error = "failed setting curves list: " + c.curves;
    ERR_clear_error();
    return kTlsCipherError;
  }
  if (!c.sigalgs.empty() && SSL_CTX_set1_sigalgs_list(ctx, c.sigalgs.c_str()) != 1) {
    *error = "failed setting signature algorithms: " + c.sigalgs;
    ERR_clear_error();
    return kTlsCipherError;
  }
  if (c.options & kOptAllowBeast) SSL_CTX_set_options(ctx, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);

  // Trust anchors are loaded even when verification is off, so that the
  // verify result the caller reports is still meaningful.
  if (!c.ca_file.empty() || !c.ca_dir.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, c.ca_file.empty() ? nullptr : c.ca_file.c_str(),
                                      c.ca_dir.empty() ? nullptr : c.ca_dir.c_str()) != 1) {
      *error = "error setting certificate verify locations: CAfile: " +
               (c.ca_file.empty() ? std::string("none") : c.ca_file) +
               " CApath: " + (c.ca_dir.empty() ? std::string("none") : c.ca_dir);
      ERR_clear_error();
      // With verify_peer off a failed load does not stop the setup. *error then keeps its text
      // even if the result is kTlsOk, so callers must go by the code.
      if (c.verify_peer) return kTlsCaFileError;
    }
  }
  // The system's default locations serve when no file or directory is named; with kOptNativeCa
  // they are added to the named ones.
  if ((c.ca_file.empty() && c.ca_dir.empty()) || (c.options & kOptNativeCa))
    SSL_CTX_set_default_verify_paths(ctx);
  ERR_clear_error();
  if (!c.crl_file.empty()) {
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    X509_LOOKUP *lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (!lookup || X509_load_crl_file(lookup, c.crl_file.c_str(), X509_FILETYPE_PEM) <= 0) {
      *error = "error loading CRL file: " + c.crl_file;
      ERR_clear_error();
      return kTlsCrlFileError;
    }
    // CRL_CHECK alone covers only the leaf; CRL_CHECK_ALL extends it to the whole chain, so the
    // file needs a CRL from each issuer in it.
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  }
  // With SSL_VERIFY_NONE a client still checks the chain and records the result, but the handshake
  // goes on whatever it is.
  SSL_CTX_set_verify(ctx, c.verify_peer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

  if (!c.cert.empty()) {
    // Takes cfg, not c: the caller's configuration may be gone when the password callback's
    // pointer is next used.
    std::string err = load_client_identity(ctx, cfg);
    if (!err.empty()) {
      *error = err;
      ERR_clear_error();
      return kTlsClientCertError;
    }
  }
  if (c.alpn_enabled && !c.alpn.empty()) {
    // The wire form puts one length byte before each name, which is why a name must have 1 to 255
    // bytes. "h2" and "http/1.1" become 3 + 9 = 12 bytes, in the order of preference.
    std::string wire;
    for (const auto &p : c.alpn) {
      if (p.empty() || p.size() > 255) {
        *error = "bad ALPN protocol name";
        return kTlsBadArgument;
      }
      wire += static_cast<char>(p.size());
      wire += p;
    }
    // Unlike most OpenSSL setters, this one returns 0 for success.
    if (SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char *>(wire.data()),
                                static_cast<unsigned>(wire.size())) != 0) {
      *error = "could not set ALPN protocols";
      return kTlsOutOfMemory;
    }
  }
  if (c.session_reuse) {
    // Client sessions are not stored inside the context; each new one is passed to on_new_session
    // instead. Both settings are needed, since the callback runs only with client caching on.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, TlsSession::Engine::on_new_session);
  } else {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Turning the cache off does not stop session tickets, so they are declined separately.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  }
  *out = std::move(t);
  return kTlsOk;
}

}  // namespace vorp::tls
