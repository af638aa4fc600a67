/*
 * Runs the client side of TLS on OpenSSL without touching a socket: the caller pushes received
 * bytes in with feed_in and drains bytes to send with take_out. A TlsConfig is turned into a
 * TlsContext, which TlsContextCache shares between equal configurations, and each TlsSession is
 * created from one context. read and write run the handshake first if it has not finished, and
 * kTlsAgain asks the caller to exchange more bytes and call again. The first failure goes through
 * fail, is remembered, and is what later reads and writes return. TlsSessionStore keeps serialized
 * sessions for resumption, found by a salted hash of peer and configuration.
 */
#include "tls/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vorp::tls {

namespace {

// Session blob: magic, big-endian 64-bit expiry, DER session.
constexpr char kBlobMagic[4] = {'V', 'T', 'S', '1'};
// A stored hash is 16 salt bytes followed by a 32-byte SHA-256 digest, 48 bytes in all.
// hash_matches and import refuse any other length before they look inside.
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = kSaltLen + 32;

// Returns the 32 raw digest bytes, not hex, so the result may contain NULs. The two inputs are
// hashed back to back with no separator: ("ab", "c") and ("a", "bc") give the same digest. Callers
// that pass two parts put a salt of fixed length first, which keeps the split unambiguous.
std::string sha256(std::string_view a, std::string_view b = {}) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_MD_CTX *c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  EVP_DigestUpdate(c, a.data(), a.size());
  EVP_DigestUpdate(c, b.data(), b.size());
  EVP_DigestFinal_ex(c, md, &n);
  EVP_MD_CTX_free(c);
  return std::string(reinterpret_cast<char *>(md), n);
}

// The queued OpenSSL errors as one line, and the queue emptied.
std::string openssl_errors() {
  std::string out;
  unsigned long e;
  // ERR_get_error removes the oldest entry each time, so the text lists errors in the order they
  // were raised, joined by "; ".
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

// kDefault maps to 0, which OpenSSL's minimum and maximum version setters take as "no bound", and
// which create also reads as "not given".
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

// Lets OpenSSL's own parser decide whether the text is an IPv4 or IPv6 address. For an ordinary
// host name that parse fails and may queue an error, so the queue is cleared here to keep it from
// being blamed on a later call.
bool is_ip_literal(std::string_view host) {
  std::string h(host);
  ASN1_OCTET_STRING *ip = a2i_IPADDRESS(h.c_str());
  ERR_clear_error();
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

// ok becomes true only if the file opened and was read to its end without error. An empty but
// readable file therefore gives "" with ok true, so callers must test ok and not the text.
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

// OpenSSL callback that copies the pass phrase into a buffer of size bytes and returns its length;
// no NUL is added. A phrase that would fill the buffer is refused with 0 instead of being cut
// short: with size 1024, the longest accepted is 1023 bytes.
int password_cb(char *buf, int size, int, void *user) {
  const std::string *pw = static_cast<const std::string *>(user);
  if (!pw || static_cast<int>(pw->size()) >= size) return 0;
  std::memcpy(buf, pw->data(), pw->size());
  return static_cast<int>(pw->size());
}

// Loads the client certificate and key into ctx; returns an error text or "".
std::string load_client_identity(SSL_CTX *ctx, const TlsConfig &c) {
  // ctx keeps this bare pointer, so c must live as long as ctx does. That is why create passes the
  // configuration held inside the TlsContext and not its own argument.
  void *pw = const_cast<std::string *>(&c.key_password);
  SSL_CTX_set_default_passwd_cb(ctx, password_cb);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, pw);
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
    // The same pass phrase opens the container and yields the key, the matching certificate and
    // any further certificates. A container lacking either the key or the certificate is treated
    // like a failed parse, since both are needed to authenticate.
    int parsed = PKCS12_parse(p12, c.key_password.c_str(), &pkey, &x, &extra);
    PKCS12_free(p12);
    std::string err;
    if (!parsed || !x || !pkey) {
      err = "could not parse PKCS#12 file " + c.cert + " (wrong pass phrase?)";
    } else if (SSL_CTX_use_certificate(ctx, x) != 1 || SSL_CTX_use_PrivateKey(ctx, pkey) != 1) {
      err = "could not use PKCS#12 certificate: " + openssl_errors();
    } else {
      // SSL_CTX_add_extra_chain_cert takes over the caller's reference when it succeeds, while the
      // stack still owns its own and is freed below. The extra reference pays for that transfer;
      // without it the certificate would be freed twice. On failure the reference is given back.
      for (int i = 0; extra && i < sk_X509_num(extra); i++) {
        X509 *e = sk_X509_value(extra, i);
        X509_up_ref(e);
        if (SSL_CTX_add_extra_chain_cert(ctx, e) != 1) X509_free(e);
      }
    }
    // The context took its own references to the key and certificate, so the local ones are
    // released on success and failure alike. These free functions accept null.
    EVP_PKEY_free(pkey);
    X509_free(x);
    sk_X509_pop_free(extra, X509_free);
    if (!err.empty()) return err;
  } else {
    // The PEM call also loads intermediate certificates that follow the leaf in the file; the
    // ASN.1 call reads a single certificate.
    int ok = c.cert_format == KeyFormat::kPem
                 ? SSL_CTX_use_certificate_chain_file(ctx, c.cert.c_str())
                 : SSL_CTX_use_certificate_file(ctx, c.cert.c_str(), SSL_FILETYPE_ASN1);
    if (ok != 1) return "could not load client certificate " + c.cert + ": " + openssl_errors();
    // With no separate key file, the key is read from the certificate file in the certificate's
    // format. For example cert "me.pem" with an empty key loads both from me.pem, and key_format
    // is ignored.
    const std::string &key = c.key.empty() ? c.cert : c.key;
    KeyFormat kf = c.key.empty() ? c.cert_format : c.key_format;
    if (kf == KeyFormat::kP12) return "a private key cannot be of type P12";
    ok = SSL_CTX_use_PrivateKey_file(ctx, key.c_str(),
                                     kf == KeyFormat::kPem ? SSL_FILETYPE_PEM : SSL_FILETYPE_ASN1);
    if (ok != 1) return "could not load private key " + key + ": " + openssl_errors();
  }
  // Catches a key that belongs to another certificate while the context is built, so that it is
  // reported as a local setup error and not as a failed handshake later.
  if (SSL_CTX_check_private_key(ctx) != 1)
    return "private key does not match the client certificate: " + openssl_errors();
  return "";
}

// Prints into a memory BIO and copies the text out before the BIO is freed, because
// BIO_get_mem_data returns a pointer into the BIO's own buffer. Clearing ASN1_STRFLGS_ESC_MSB
// leaves bytes above 127 as they are instead of turning them into backslash escapes.
std::string name_text(X509_NAME *name) {
  BIO *b = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(b, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char *p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string time_text(const ASN1_TIME *t) {
  BIO *b = BIO_new(BIO_s_mem());
  ASN1_TIME_print(b, t);
  char *p;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

// Describes one certificate as "Label:value" strings in a fixed order, ending with the certificate
// itself in PEM.
std::vector<std::string> cert_lines(X509 *x) {
  std::vector<std::string> out;
  out.push_back("Subject:" + name_text(X509_get_subject_name(x)));
  out.push_back("Issuer:" + name_text(X509_get_issuer_name(x)));
  // The encoded version counts from zero, so a v3 certificate stores 2 and is shown as 3.
  out.push_back("Version:" + std::to_string(X509_get_version(x) + 1));
  std::string serial;
  if (BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr)) {
    if (char *hex = BN_bn2hex(bn)) {
      serial = hex;
      OPENSSL_free(hex);
    }
    BN_free(bn);
  }
  out.push_back("Serial Number:" + serial);
  out.push_back(std::string("Signature Algorithm:") + OBJ_nid2ln(X509_get_signature_nid(x)));
  out.push_back("Start date:" + time_text(X509_get0_notBefore(x)));
  out.push_back("Expire date:" + time_text(X509_get0_notAfter(x)));
  // The key pointer is borrowed from the certificate and must not be freed. It is null when the
  // key cannot be decoded; the line then reads "unknown" with no bit count.
  EVP_PKEY *pk = X509_get0_pubkey(x);
  std::string alg = pk ? OBJ_nid2ln(EVP_PKEY_get_base_id(pk)) : "unknown";
  if (pk) alg += " (" + std::to_string(EVP_PKEY_get_bits(pk)) + " bits)";
  out.push_back("Public Key Algorithm:" + alg);
  BIO *b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char *p;
  long n = BIO_get_mem_data(b, &p);
  out.push_back("Cert:" + std::string(p, static_cast<size_t>(n)));
  BIO_free(b);
  return out;
}

// Reserves one application-data slot for SSL objects, once per process. create stores the
// TlsSession pointer in that slot and on_new_session reads it back, so both must go through this
// function to use the same index.
int session_ex_index() {
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

}  // namespace

// Returns string literals, so the caller must not free them. Codes without a case here get the
// generic text at the end.
const char *tls_code_text(int code) {
  switch (code) {
    case kTlsOk: return "No error";
    case kTlsNotBuiltIn: return "A requested TLS feature is not built in";
    case kTlsBadArgument: return "A TLS setting has a bad value";
    case kTlsOutOfMemory: return "Out of memory";
    case kTlsPeerFailedVerification: return "TLS peer certificate or host name failed verification";
    case kTlsSendError: return "Failed sending TLS data";
    case kTlsRecvError: return "Failed receiving TLS data";
    case kTlsConnectError: return "TLS connect error";
    case kTlsClientCertError: return "Problem with the local client certificate";
    case kTlsClientCertRefused: return "The peer refused the client certificate";
    case kTlsPinnedKeyMismatch: return "Peer public key does not match the pinned public key";
    case kTlsCaFileError: return "Problem with the CA certificate (path?)";
    case kTlsCrlFileError: return "Failed to load the CRL file";
    case kTlsOcspFailed: return "Invalid OCSP response or certificate status";
    case kTlsCipherError: return "Could not use the given ciphers, groups or signature algorithms";
    case kTlsEngineInitError: return "Failed to initialise the TLS engine";
  }
  return "Unknown TLS error";
}

// Builds the text that decides whether two configurations are the same, for both context sharing
// and session resumption. Each field is preceded by its length so neighbours cannot run together:
// "ab","c" becomes "2:ab1:c" while "a","bc" becomes "1:a2:bc". A new setting must be added here,
// or configurations that differ in it would share contexts and sessions.
std::string TlsConfig::context_key() const {
  std::string k;
  auto add = [&k](std::string_view s) {
    k += std::to_string(s.size());
    k += ':';
    k += s;
  };
  add(verify_peer ? "1" : "0");
  add(verify_host ? "1" : "0");
  add(ca_file);
  add(ca_dir);
  add(crl_file);
  add(cert);
  add(std::to_string(static_cast<int>(cert_format)));
  add(key);
  add(std::to_string(static_cast<int>(key_format)));
  // The pass phrase goes in as a digest, so the key tells different phrases apart without holding
  // the phrase itself.
  add(key_password.empty() ? "" : sha256(key_password));
  add(std::to_string(static_cast<int>(min_version)));
  add(std::to_string(static_cast<int>(max_version)));
  add(ciphers);
  add(tls13_ciphers);
  add(curves);
  add(sigalgs);
  add(alpn_enabled ? "1" : "0");
  // The list needs no count of its own: the number of fields before and after it is fixed, so the
  // total number of fields shows how many protocols there are.
  for (const auto &a : alpn) add(a);
  add(sni ? "1" : "0");
  add(require_ocsp_staple ? "1" : "0");
  add(pinned_key);
  add(session_reuse ? "1" : "0");
  add(collect_certs ? "1" : "0");
  add(std::to_string(options));
  return k;
}

std::string backend_version() {
  // "Name x.y.z date" -> "Name/x.y.z"
  std::string v = OpenSSL_version(OPENSSL_VERSION);
  size_t sp = v.find(' ');
  // A string without a space is returned unchanged. If there is a first space but no second, the
  // rest of the string counts as the version: "Name 1.2" gives "Name/1.2".
  if (sp == std::string::npos) return v;
  size_t end = v.find(' ', sp + 1);
  return v.substr(0, sp) + "/" + v.substr(sp + 1, end == std::string::npos ? end : end - sp - 1);
}

unsigned unsupported_options(unsigned options) {
  // This engine has no revocation-source handling of its own, no OS
  // certificate store selection and no early data yet.
  return options & (kOptNoRevoke | kOptRevokeBestEffort | kOptAutoClientCert | kOptEarlyData);
}

// A single unsupported bit is enough for kTlsNotBuiltIn, whatever other bits are set;
// unsupported_options tells which bits caused it.
int check_options(unsigned options) {
  return unsupported_options(options) ? kTlsNotBuiltIn : kTlsOk;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

// Builds a context from the settings, and sets *out only when each step has passed. On an early
// return the half-built TlsContext goes out of scope and frees its SSL_CTX, so the error paths
// need no cleanup of their own.
int TlsContext::create(const TlsConfig &c, std::shared_ptr<TlsContext> *out, std::string *error) {
  ERR_clear_error();
  // Option bits this build cannot honour were already answered "not built
  // in" when set (check_options); each only relaxes or adds a feature, so
  // going on without it is safe.
  std::shared_ptr<TlsContext> t(new TlsContext);
  t->config_ = c;
  t->ctx_ = SSL_CTX_new(TLS_client_method());
  if (!t->ctx_) {
    *error = "could not create TLS context: " + openssl_errors();
    return kTlsEngineInitError;
  }
  SSL_CTX *ctx = t->ctx_;
  // A copy the password callback can point at for the context's lifetime.
  const TlsConfig &cfg = t->config_;

  // Zero means no bound, so the two are compared only when both are given. A minimum of 1.3 with a
  // default maximum goes through, while a minimum of 1.3 with a maximum of 1.2 is refused.
  int minv = version_number(c.min_version), maxv = version_number(c.max_version);
  if ((minv && maxv && minv > maxv) || !SSL_CTX_set_min_proto_version(ctx, minv) ||
      !SSL_CTX_set_max_proto_version(ctx, maxv)) {
    *error = "unsupported TLS version range";
    return kTlsVersionError;
  }
  // OpenSSL keeps separate lists: this one governs TLS 1.2 and older, and the suites set next
  // apply to TLS 1.3. Setting one leaves the other at its default.
  if (!c.ciphers.empty() && SSL_CTX_set_cipher_list(ctx, c.ciphers.c_str()) != 1) {
    *error = "failed setting cipher list: " + c.ciphers;
    ERR_clear_error();
    return kTlsCipherError;
  }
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
      if (c.verify_peer) return kTlsCaFileError;
    }
  }
  // The platform's default trust locations are used when no CA file or directory is given. With
  // kOptNativeCa they are added to the given ones and do not replace them.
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
    // CRL_CHECK covers the leaf certificate and CRL_CHECK_ALL extends the check to the whole
    // chain. The file therefore has to supply a CRL for each issuer in the chain, as a missing one
    // makes verification fail.
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  }
  // With SSL_VERIFY_PEER a bad chain ends the handshake inside OpenSSL, and map_error then reports
  // the reason. With SSL_VERIFY_NONE the handshake goes on and the result is merely recorded.
  SSL_CTX_set_verify(ctx, c.verify_peer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

  if (!c.cert.empty()) {
    std::string err = load_client_identity(ctx, cfg);
    if (!err.empty()) {
      *error = err;
      ERR_clear_error();
      return kTlsClientCertError;
    }
  }
  if (c.alpn_enabled && !c.alpn.empty()) {
    std::string wire;
    for (const auto &p : c.alpn) {
      // The wire format gives each name a one-byte length, so a name must have 1 to 255 bytes.
      // "h2" and "http/1.1" become the byte 2, "h2", the byte 8, "http/1.1": 12 bytes in all.
      if (p.empty() || p.size() > 255) {
        *error = "bad ALPN protocol name";
        return kTlsBadArgument;
      }
      wire += static_cast<char>(p.size());
      wire += p;
    }
    // Unlike most OpenSSL setters, this one returns 0 on success.
    if (SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char *>(wire.data()),
                                static_cast<unsigned>(wire.size())) != 0) {
      *error = "could not set ALPN protocols";
      return kTlsOutOfMemory;
    }
  }
  // Client cache mode is what makes OpenSSL call on_new_session; NO_INTERNAL_STORE stops it from
  // also keeping the sessions in the context, since TlsSessionStore holds them. Without reuse, the
  // cache is off and session tickets are declined too.
  if (c.session_reuse) {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, TlsSession::on_new_session);
  } else {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  }
  *out = std::move(t);
  return kTlsOk;
}

// Looks the context up by a digest of its settings and builds it on a miss. A failed build is not
// remembered, so the next call with the same settings tries again. The key covers file paths, not
// file contents: a cached context keeps the certificates and CRLs it loaded when it was created.
int TlsContextCache::get(const TlsConfig &config, std::shared_ptr<TlsContext> *out,
                         std::string *error) {
  std::string key = sha256(config.context_key());
  auto it = contexts_.find(key);
  if (it != contexts_.end()) {
    *out = it->second;
    return kTlsOk;
  }
  int rc = TlsContext::create(config, out, error);
  if (rc == kTlsOk) contexts_.emplace(std::move(key), *out);
  return rc;
}

// ---- session store ----

TlsSessionStore::TlsSessionStore(size_t max_entries)
    : max_entries_(max_entries ? max_entries : 1) {}

// Returns the salt followed by the digest of salt and identity. Because of the salt, two hashes of
// one identity normally differ, so entries cannot be found by comparing hashes; hash_matches has
// to recompute the digest for each candidate.
std::string TlsSessionStore::make_hash(std::string_view identity) const {
  unsigned char salt[kSaltLen];
  if (RAND_bytes(salt, sizeof salt) != 1) std::memset(salt, 0, sizeof salt);
  std::string s(reinterpret_cast<char *>(salt), sizeof salt);
  return s + sha256(s, identity);
}

// Repeats the digest with the salt stored at the front of the hash and compares the remaining 32
// bytes in constant time. The length check comes first because the slices below rely on it.
bool TlsSessionStore::hash_matches(const std::string &hash, std::string_view identity) {
  if (hash.size() != kHashLen) return false;
  std::string_view salt(hash.data(), kSaltLen);
  std::string d = sha256(salt, identity);
  return CRYPTO_memcmp(d.data(), hash.data() + kSaltLen, d.size()) == 0;
}

void TlsSessionStore::drop_expired(time_t now) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [now](const Entry &e) { return e.expires <= now; }),
                 entries_.end());
}

// Finds a session to resume; the caller owns the result and must free it. Null means that nothing
// matched or that the matching blob did not decode.
SSL_SESSION *TlsSessionStore::take(std::string_view identity, time_t now) {
  drop_expired(now);
  // Entries are appended, so walking backwards tries the newest first. A reverse iterator's base()
  // points one element further on, which is why the erase below uses std::next(it).base() to hit
  // the matched entry itself. The erase invalidates the iterator, and the function returns right
  // after it.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!hash_matches(it->hash, identity)) continue;
    // The DER session starts after 12 bytes of header: 4 of magic and 8 of expiry.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(it->data.data()) + 12;
    SSL_SESSION *s = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(it->data.size() - 12));
    // TLS 1.3 tickets are single use; older sessions stay resumable, and a
    // resumed 1.2 connection often brings no new ticket to replace them.
    if (!s || SSL_SESSION_get_protocol_version(s) >= TLS1_3_VERSION)
      entries_.erase(std::next(it).base());
    return s;
  }
  return nullptr;
}

// Stores a serialized copy, so the caller keeps its own reference to session. Sessions that cannot
// be resumed or serialized are dropped silently.
void TlsSessionStore::put(std::string_view identity, std::string_view peer, SSL_SESSION *session) {
  if (!SSL_SESSION_is_resumable(session)) return;
  int len = i2d_SSL_SESSION(session, nullptr);
  if (len <= 0) return;
  std::string data(kBlobMagic, sizeof kBlobMagic);
  // The expiry is the session's start time plus its lifetime in seconds: started at 1000 with a
  // timeout of 300, it expires at 1300. The loop writes it with the highest byte first, the order
  // import reads it in.
  uint64_t exp = static_cast<uint64_t>(SSL_SESSION_get_time(session)) +
                 static_cast<uint64_t>(SSL_SESSION_get_timeout(session));
  for (int i = 7; i >= 0; i--) data += static_cast<char>((exp >> (i * 8)) & 0xff);
  size_t off = data.size();
  data.resize(off + static_cast<size_t>(len));
  // i2d_SSL_SESSION moves the pointer it is given past the bytes written, so it gets a separate
  // one. The first call, with null, only measured the length.
  unsigned char *p = reinterpret_cast<unsigned char *>(&data[off]);
  i2d_SSL_SESSION(session, &p);
  // One live session per peer: the newest ticket replaces older ones.
  remove(identity);
  // Eviction comes after the removal above, so that replacing a peer's session in a full store
  // does not push out another peer's. The oldest entry sits at the front, and since max_entries_
  // is at least 1, a full store is never empty here.
  if (entries_.size() >= max_entries_) entries_.erase(entries_.begin());
  entries_.push_back(
      Entry{make_hash(identity), std::string(peer), std::move(data), static_cast<time_t>(exp)});
}

// Drops each entry that matches, not just the first, because import can add several for one
// identity. Every entry costs one digest.
void TlsSessionStore::remove(std::string_view identity) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry &e) { return hash_matches(e.hash, identity); }),
                 entries_.end());
}

// Hands the unexpired entries to fn, oldest first. A nonzero result from fn stops the walk and is
// returned as is. Expired entries are skipped but stay in place, as the method is const. fn must
// not add to or remove from this store, because the loop iterates over entries_ directly.
int TlsSessionStore::export_all(const std::function<int(const ExportedSession &)> &fn,
                                time_t now) const {
  for (const auto &e : entries_) {
    if (e.expires <= now) continue;
    int rc = fn(ExportedSession{e.peer, e.hash, e.data, e.expires});
    if (rc != 0) return rc;
  }
  return kTlsOk;
}

// Takes back what export_all gave out. The blob must have the right lengths and magic and must
// decode as a session before it is stored; otherwise the answer is kTlsSessionRejected and the
// store is unchanged.
int TlsSessionStore::import(std::string_view hash, std::string_view data, time_t now) {
  if (hash.size() != kHashLen || data.size() <= 12 ||
      std::memcmp(data.data(), kBlobMagic, sizeof kBlobMagic) != 0)
    return kTlsSessionRejected;
  uint64_t exp = 0;
  for (size_t i = 4; i < 12; i++) exp = (exp << 8) | static_cast<unsigned char>(data[i]);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data()) + 12;
  SSL_SESSION *s = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(data.size() - 12));
  if (!s) {
    ERR_clear_error();
    return kTlsSessionRejected;
  }
  // The decoder leaves p just past what it consumed. If that is not the end of the blob, extra
  // bytes follow the session and the blob is rejected.
  bool whole = p == reinterpret_cast<const unsigned char *>(data.data()) + data.size();
  SSL_SESSION_free(s);
  if (!whole) return kTlsSessionRejected;
  // An expired session is well formed, so it counts as success, but it is not stored.
  if (static_cast<time_t>(exp) <= now) return kTlsOk;
  // Only the hash is known here, not the identity, so older entries for the same peer cannot be
  // removed as put does. take still prefers the import, because it is appended last.
  if (entries_.size() >= max_entries_) entries_.erase(entries_.begin());
  entries_.push_back(Entry{std::string(hash), "", std::string(data), static_cast<time_t>(exp)});
  return kTlsOk;
}

// ---- session ----

TlsSession::~TlsSession() { SSL_free(ssl_); }

// Prepares a connection without sending anything; the first handshake call produces output. store
// is kept as a bare pointer and must outlive the session. *out is set only on success.
int TlsSession::create(std::shared_ptr<TlsContext> ctx, std::string_view host, int port,
                       TlsSessionStore *store, std::unique_ptr<TlsSession> *out,
                       std::string *error) {
  ERR_clear_error();
  std::unique_ptr<TlsSession> s(new TlsSession);
  const TlsConfig &c = ctx->config();
  s->ssl_ = SSL_new(ctx->native());
  s->in_ = BIO_new(input_bio_method());
  s->out_ = BIO_new(BIO_s_mem());
  if (!s->ssl_ || !s->in_ || !s->out_) {
    // Until SSL_set_bio runs, the two BIOs belong to this function and must be freed by hand,
    // while ssl_ is freed by the TlsSession destructor. After that call the SSL owns both BIOs and
    // SSL_free releases them.
    BIO_free(s->in_);
    BIO_free(s->out_);
    *error = "could not create TLS connection: " + openssl_errors();
    return kTlsOutOfMemory;
  }
  if (s->in_) {
    // The BIO finds its TlsSession through this pointer, which stays valid when the unique_ptr is
    // moved to the caller, as the object itself does not move. OpenSSL refuses to read from a
    // custom BIO until its init flag is set.
    BIO_set_data(s->in_, s.get());
    BIO_set_init(s->in_, 1);
  }
  SSL_set_bio(s->ssl_, s->in_, s->out_);
  SSL_set_connect_state(s->ssl_);
  SSL_set_ex_data(s->ssl_, session_ex_index(), s.get());
  SSL_set_msg_callback(s->ssl_, on_message);
  SSL_set_msg_callback_arg(s->ssl_, s.get());
  // c still refers to a live configuration after this move, because s->ctx_ now holds the same
  // context.
  s->ctx_ = std::move(ctx);

  std::string h(host);
  // Decides two things below: server name indication carries DNS names only, so it is left out for
  // an address, and the certificate is checked against its IP entries instead of its host names.
  bool ip = is_ip_literal(h);
  if (c.sni && !ip && !h.empty() && SSL_set_tlsext_host_name(s->ssl_, h.c_str()) != 1) {
    *error = "could not set SNI host name";
    return kTlsBadArgument;
  }
  if (c.verify_peer && c.verify_host) {
    X509_VERIFY_PARAM *param = SSL_get0_param(s->ssl_);
    // A wildcard must be a whole label: "*.example.com" can match, "w*.example.com" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, h.c_str())
                : X509_VERIFY_PARAM_set1_host(param, h.c_str(), h.size());
    if (ok != 1) {
      *error = "could not set the host name to verify";
      return kTlsBadArgument;
    }
  }
  if (c.require_ocsp_staple) SSL_set_tlsext_status_type(s->ssl_, TLSEXT_STATUSTYPE_ocsp);

  s->peer_ = h + ":" + std::to_string(port);
  // Everything that decides whether a resumed session may stand in for a
  // full handshake: the peer and the whole configuration.
  s->identity_ = s->peer_ + "\n" + sha256(c.context_key());
  if (c.session_reuse && store) {
    s->store_ = store;
    if (SSL_SESSION *old = store->take(s->identity_, time(nullptr))) {
      // SSL_set_session takes its own reference, so the one received from take is released right
      // after.
      SSL_set_session(s->ssl_, old);
      SSL_SESSION_free(old);
    }
  }
  *out = std::move(s);
  return kTlsOk;
}

// Returns room for want bytes behind the unread ones, which lie between in_head_ and in_len_.
// Unread data moves to the front only when the tail is too short: with a 100-byte buffer, head 60,
// length 90 and want 30, the 30 unread bytes move to offset 0 and the new space starts at 30,
// without growing. The pointer is good until the next in_space call, and commit_in must follow to
// make the bytes count.
uint8_t *TlsSession::in_space(size_t want) {
  if (in_head_ == in_len_) {
    in_head_ = in_len_ = 0;
  } else if (in_head_ > 0 && in_len_ + want > in_buf_.size()) {
    std::memmove(in_buf_.data(), in_buf_.data() + in_head_, in_len_ - in_head_);
    in_len_ -= in_head_;
    in_head_ = 0;
  }
  if (in_buf_.size() < in_len_ + want) in_buf_.resize(in_len_ + want);
  return in_buf_.data() + in_len_;
}

// Never counts past the end of the buffer, even if n is larger than the space handed out. New
// input also ends the wait recorded in want_read_.
void TlsSession::commit_in(size_t n) {
  in_len_ += std::min(n, in_buf_.size() - in_len_);
  want_read_ = false;
}

void TlsSession::feed_in(const uint8_t *data, size_t len) {
  if (len == 0) return;
  std::memcpy(in_space(len), data, len);
  commit_in(len);
}

// Bytes already buffered are still delivered; bio_read reports the end only once they are used up.
void TlsSession::feed_eof() { eof_ = true; }

// Called by OpenSSL when it needs input. Returning -1 with the retry flag becomes
// SSL_ERROR_WANT_READ and then kTlsAgain in map_error, while 0 without the flag means the stream
// has ended.
int TlsSession::bio_read(BIO *b, char *out, int len) {
  auto *self = static_cast<TlsSession *>(BIO_get_data(b));
  // Flags left from an earlier empty read would make this result look like "try again", so they
  // are cleared first.
  BIO_clear_retry_flags(b);
  size_t avail = self->in_len_ - self->in_head_;
  if (avail == 0) {
    // Nothing buffered: "try again" until the lower layer has ended.
    if (self->eof_) return 0;
    BIO_set_retry_read(b);
    return -1;
  }
  size_t n = std::min(avail, static_cast<size_t>(len > 0 ? len : 0));
  std::memcpy(out, self->in_buf_.data() + self->in_head_, n);
  self->in_head_ += n;
  return static_cast<int>(n);
}

long TlsSession::bio_ctrl(BIO *b, int cmd, long, void *) {
  auto *self = static_cast<TlsSession *>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_PENDING: return static_cast<long>(self->in_len_ - self->in_head_);
    case BIO_CTRL_EOF: return self->eof_ && self->in_len_ == self->in_head_;
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

// The method table is created on first use and shared by all sessions for the life of the process.
// It has no write function, since OpenSSL's output goes to the separate memory BIO out_.
BIO_METHOD *TlsSession::input_bio_method() {
  static BIO_METHOD *m = [] {
    BIO_METHOD *bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vorp tls input");
    BIO_meth_set_read(bm, bio_read);
    BIO_meth_set_ctrl(bm, bio_ctrl);
    return bm;
  }();
  return m;
}

size_t TlsSession::pending_out() const { return BIO_ctrl_pending(out_); }

// BIO_read takes an int, so one call hands out at most 2^30 bytes, and callers should repeat until
// pending_out is 0. An empty memory BIO answers with a negative value, which becomes 0 here.
size_t TlsSession::take_out(uint8_t *buf, size_t cap) {
  int n = BIO_read(out_, buf, static_cast<int>(std::min<size_t>(cap, 1 << 30)));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::string TlsSession::take_out() {
  std::string s(pending_out(), '\0');
  s.resize(take_out(reinterpret_cast<uint8_t *>(s.data()), s.size()));
  return s;
}

// Records the failure that later calls return, and hands code back so that callers can write
// "return fail(...)". In TLS 1.2 on_new_session may have stored the session before after_handshake
// ran its checks, and the removal below takes it out again.
int TlsSession::fail(int code, std::string text) {
  failed_ = code;
  error_ = std::move(text);
  // A session from a connection that failed its checks is never offered again.
  if (store_) store_->remove(identity_);
  note(error_);
  return code;
}

void TlsSession::note(const std::string &text) {
  if (debug_) debug_(DebugKind::kText, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

namespace {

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
  // The library expects the alert level in the high byte and the description in the low byte.
  // Codes it cannot name are shown as numbers, so 200 gives "alert 200".
  std::string name = SSL_alert_desc_string_long((SSL3_AL_FATAL << 8) | alert);
  return name == "unknown" ? "alert " + std::to_string(alert) : name;
}

}  // namespace

// Turns a failed OpenSSL call into a result code. It must directly follow that call, and the error
// queue must have been cleared before it, because SSL_get_error also looks at the queue. kTlsAgain
// and kTlsClosed leave the session usable; the other outcomes go through fail. Causes are tried
// from the most specific to the least: verification result, the peer's alert, OpenSSL's reason
// code, then a general error.
int TlsSession::map_error(int ret, const char *what) {
  int e = SSL_get_error(ssl_, ret);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    want_read_ = e == SSL_ERROR_WANT_READ;
    ERR_clear_error();
    return kTlsAgain;
  }
  if (e == SSL_ERROR_ZERO_RETURN) return kTlsClosed;
  bool handshaking = !done_;
  if (handshaking && ctx_->config().verify_peer) {
    long vr = SSL_get_verify_result(ssl_);
    if (vr != X509_V_OK) {
      verify_result_ = vr;
      ERR_clear_error();
      return fail(kTlsPeerFailedVerification,
                  std::string("TLS certificate problem: ") + X509_verify_cert_error_string(vr));
    }
  }
  // Peeks, so that the reason survives for the switch below; openssl_errors then empties the queue
  // to build the text.
  unsigned long err = ERR_peek_error();
  int reason = ERR_GET_REASON(err);
  std::string detail;
  if (e == SSL_ERROR_SYSCALL && err == 0) {
    detail = eof_ ? "connection closed by peer" : "unexpected state";
  } else {
    detail = openssl_errors();
  }
  std::string text = std::string(what) + ": " + detail;
  // on_message noted this alert when it arrived. A certificate refusal is decided here, before the
  // reason codes, and other alerts just replace the text by naming the alert.
  if (peer_alert_ >= 0) {
    if (refuses_client_cert(peer_alert_))
      return fail(kTlsClientCertRefused,
                  "TLS alert: " + alert_name(peer_alert_) + " (client certificate refused)");
    text = std::string(what) + ": TLS alert: " + alert_name(peer_alert_);
  }
  if (e == SSL_ERROR_SSL || err != 0) {
    switch (reason) {
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_UNSUPPORTED_SSL_VERSION: return fail(kTlsVersionError, text);
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_NO_CIPHERS_AVAILABLE:
      case SSL_R_NO_SUITABLE_KEY_SHARE:
      case SSL_R_NO_SHARED_GROUPS: return fail(kTlsCipherError, text);
      case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
      case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
      case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
      case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        // The peer refused the certificate we sent (or the lack of one).
        return fail(kTlsClientCertRefused, text);
      default: break;
    }
  }
  if (handshaking) return fail(kTlsConnectError, text);
  return fail(kTlsRecvError, text);
}

// Can be called repeatedly: a finished handshake returns kTlsOk at once and a failed one returns
// its stored code. On kTlsAgain the caller sends what take_out yields, feeds the reply and calls
// again.
int TlsSession::handshake() {
  if (failed_) return failed_;
  if (done_) return kTlsOk;
  ERR_clear_error();
  int r = SSL_do_handshake(ssl_);
  if (r != 1) return map_error(r, "TLS handshake failed");
  // Set before the checks run, so the handshake is not repeated if one fails. The failure still
  // reaches later calls, because they test failed_ before done_.
  done_ = true;
  return after_handshake();
}

int TlsSession::after_handshake() {
  const TlsConfig &c = ctx_->config();
  verify_result_ = SSL_get_verify_result(ssl_);
  if (c.verify_peer && verify_result_ != X509_V_OK)
    return fail(kTlsPeerFailedVerification, std::string("TLS certificate problem: ") +
                                                X509_verify_cert_error_string(verify_result_));
  // OpenSSL reports X509_V_OK when the peer sent no certificate at all, so the verify result alone
  // would not reveal this case.
  if (c.verify_peer && !SSL_get0_peer_certificate(ssl_))
    return fail(kTlsPeerFailedVerification, "TLS peer sent no certificate");
  note("TLS connection using " + version() + " / " + cipher() + (resumed() ? " (resumed)" : ""));
  if (c.alpn_enabled && !c.alpn.empty()) {
    std::string a = alpn();
    note(a.empty() ? "ALPN: server did not agree on a protocol" : "ALPN: server accepted " + a);
  }
  // The pin is checked on resumed connections too, as a session carries the peer's certificate.
  // The staple check below is skipped for them, because a resumed handshake has no certificate
  // message and so brings no staple.
  if (int rc = check_pin()) return rc;
  if (c.require_ocsp_staple && !resumed()) {
    if (int rc = check_ocsp()) return rc;
  }
  if (c.collect_certs) collect_chain();
  return kTlsOk;
}

void TlsSession::collect_chain() {
  certs_.clear();
  STACK_OF(X509) *chain = SSL_get_peer_cert_chain(ssl_);
  for (int i = 0; chain && i < sk_X509_num(chain); i++)
    certs_.push_back(cert_lines(sk_X509_value(chain, i)));
  // A session restored from its serialized form holds the peer's certificate but not the chain, so
  // a resumed connection lists the leaf alone.
  if (certs_.empty())
    if (X509 *leaf = SSL_get0_peer_certificate(ssl_)) certs_.push_back(cert_lines(leaf));
}

// The pin is either a list of "sha256//" hashes or the path of a key file. Both are compared with
// the DER form of the public key and not of the certificate, so a renewed certificate with the
// same key still matches. A missing key or an unreadable file fails the connection.
int TlsSession::check_pin() {
  const std::string &pin = ctx_->config().pinned_key;
  if (pin.empty()) return kTlsOk;
  X509 *leaf = SSL_get0_peer_certificate(ssl_);
  EVP_PKEY *pk = leaf ? X509_get0_pubkey(leaf) : nullptr;
  int len = pk ? i2d_PUBKEY(pk, nullptr) : -1;
  if (len <= 0) return fail(kTlsPinnedKeyMismatch, "TLS peer has no public key to check");
  std::string der(static_cast<size_t>(len), '\0');
  unsigned char *p = reinterpret_cast<unsigned char *>(der.data());
  i2d_PUBKEY(pk, &p);

  if (pin.rfind("sha256//", 0) == 0) {
    std::string digest = sha256(der);
    // 32 bytes encode to 44 base64 characters plus a NUL, so 45 of the 64 bytes are used and n is
    // 44.
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, reinterpret_cast<const unsigned char *>(digest.data()), 32);
    std::string_view want(reinterpret_cast<char *>(b64), static_cast<size_t>(n));
    std::string_view rest(pin);
    // Takes one item per round, split at ';', and a single match is enough: "sha256//A; sha256//B"
    // accepts key A or key B. Blanks before an item are skipped, and items without the prefix are
    // ignored.
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      if (item.rfind("sha256//", 0) == 0 && item.substr(8) == want) return kTlsOk;
    }
    return fail(kTlsPinnedKeyMismatch, "TLS public key does not match any pinned sha256 hash");
  }
  bool ok;
  std::string file = read_file(pin, &ok);
  if (!ok) return fail(kTlsPinnedKeyMismatch, "could not read pinned public key file " + pin);
  // The file holds the key in PEM or DER form.
  std::string want_der = file;
  if (file.find("-----BEGIN") != std::string::npos) {
    BIO *b = BIO_new_mem_buf(file.data(), static_cast<int>(file.size()));
    EVP_PKEY *k = PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    // Emptied first, so a PEM file that holds no readable public key leaves want_der empty. That
    // cannot equal der, which has at least one byte, so the pin fails.
    want_der.clear();
    if (k) {
      int kl = i2d_PUBKEY(k, nullptr);
      if (kl > 0) {
        want_der.resize(static_cast<size_t>(kl));
        unsigned char *q = reinterpret_cast<unsigned char *>(want_der.data());
        i2d_PUBKEY(k, &q);
      }
      EVP_PKEY_free(k);
    }
    ERR_clear_error();
  }
  if (want_der == der) return kTlsOk;
  return fail(kTlsPinnedKeyMismatch, "TLS public key does not match the pinned public key");
}

// Checks the stapled OCSP response for the peer's certificate. Once the response is decoded, the
// first trouble found is kept in problem instead of returning at once, so each path reaches the
// frees at the end.
int TlsSession::check_ocsp() {
  const unsigned char *resp = nullptr;
  // resp points into memory owned by the SSL object and must not be freed.
  long len = SSL_get_tlsext_status_ocsp_resp(ssl_, &resp);
  if (!resp || len <= 0) return fail(kTlsOcspFailed, "no OCSP response received");
  OCSP_RESPONSE *r = d2i_OCSP_RESPONSE(nullptr, &resp, len);
  if (!r) return fail(kTlsOcspFailed, "invalid OCSP response");
  std::string problem;
  OCSP_BASICRESP *basic = nullptr;
  // This is the responder's verdict on the request itself. Whether the certificate is good or
  // revoked is a separate status, read further down.
  if (OCSP_response_status(r) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    problem =
        std::string("OCSP response error: ") + OCSP_response_status_str(OCSP_response_status(r));
  } else if (!(basic = OCSP_response_get1_basic(r))) {
    problem = "invalid OCSP response";
  } else {
    STACK_OF(X509) *chain = SSL_get_peer_cert_chain(ssl_);
    X509_STORE *store = SSL_CTX_get_cert_store(ctx_->native());
    X509 *leaf = SSL_get0_peer_certificate(ssl_);
    X509 *issuer = nullptr;
    // An OCSP certificate ID is built from the issuer's name and key plus the leaf's serial
    // number, so the issuer's certificate has to be found first.
    for (int i = 0; chain && i < sk_X509_num(chain); i++) {
      X509 *cand = sk_X509_value(chain, i);
      if (leaf && X509_check_issued(cand, leaf) == X509_V_OK) issuer = cand;
    }
    if (!issuer && leaf) {
      // The issuer may be a trust anchor the server did not send.
      X509_STORE_CTX *sc = X509_STORE_CTX_new();
      if (sc && X509_STORE_CTX_init(sc, store, leaf, chain) == 1)
        X509_STORE_CTX_get1_issuer(&issuer, sc, leaf);
      X509_STORE_CTX_free(sc);
      if (issuer) X509_free(issuer);  // store keeps a reference
    }
    if (OCSP_basic_verify(basic, chain, store, 0) <= 0) {
      problem = "OCSP response verification failed";
    } else if (!leaf || !issuer) {
      problem = "no issuer for the OCSP check";
    } else {
      OCSP_CERTID *id = OCSP_cert_to_id(nullptr, leaf, issuer);
      int status = -1, reason = 0;
      ASN1_GENERALIZEDTIME *thisupd = nullptr, *nextupd = nullptr;
      // The times are tested with 300 seconds of allowed clock difference and, through -1, no
      // limit on age: a response whose next update was due 200 seconds ago still passes, one 400
      // seconds late does not. The certificate status counts only after that.
      if (!id || !OCSP_resp_find_status(basic, id, &status, &reason, nullptr, &thisupd, &nextupd)) {
        problem = "no OCSP status for the peer certificate";
      } else if (!OCSP_check_validity(thisupd, nextupd, 300, -1)) {
        problem = "OCSP response has expired";
      } else if (status != V_OCSP_CERTSTATUS_GOOD) {
        problem = std::string("OCSP certificate status: ") + OCSP_cert_status_str(status);
      }
      OCSP_CERTID_free(id);
    }
  }
  OCSP_BASICRESP_free(basic);
  OCSP_RESPONSE_free(r);
  ERR_clear_error();
  if (!problem.empty()) return fail(kTlsOcspFailed, problem);
  return kTlsOk;
}

// kTlsOk means that all len bytes were encrypted into the output BIO, and the caller still has to
// send them with take_out. kTlsAgain can only come from the handshake, before any data is taken,
// so the same data must be passed again.
int TlsSession::write(const uint8_t *data, size_t len) {
  if (failed_) return failed_;
  if (!done_) {
    int rc = handshake();
    if (rc != kTlsOk) return rc;
  }
  ERR_clear_error();
  while (len > 0) {
    size_t n = 0;
    int r = SSL_write_ex(ssl_, data, len, &n);
    if (r != 1) {
      int rc = map_error(r, "TLS send failed");
      // Memory BIOs grow, so "again" here cannot happen; treat it as a failure.
      return rc == kTlsAgain || rc == kTlsClosed ? fail(kTlsSendError, "TLS send failed") : rc;
    }
    data += n;
    len -= n;
  }
  return kTlsOk;
}

// Returns at least one byte with kTlsOk, kTlsAgain when more input is needed, or kTlsClosed after
// the peer's close_notify. got is 0 unless the result is kTlsOk.
int TlsSession::read(uint8_t *buf, size_t cap, size_t *got) {
  *got = 0;
  if (failed_) return failed_;
  if (!done_) {
    int rc = handshake();
    if (rc != kTlsOk) return rc;
  }
  ERR_clear_error();
  int r = SSL_read_ex(ssl_, buf, cap, got);
  if (r == 1) {
    got_data_ = true;
    return kTlsOk;
  }
  int rc = map_error(r, "TLS receive failed");
  if (rc == kTlsAgain && eof_) {
    // The lower layer ended without close_notify: the data may be cut short.
    return fail(kTlsRecvError, "TLS connection closed without close_notify");
  }
  return rc;
}

// Makes OpenSSL process buffered input such as tickets, alerts or a close without consuming
// application data: the peeked byte is still there for the next read. If the handshake was
// unfinished, the result is the handshake's, so kTlsOk then does not mean that data is waiting.
int TlsSession::check_incoming() {
  if (failed_) return failed_;
  if (!done_) return handshake();
  ERR_clear_error();
  uint8_t b;
  size_t n = 0;
  if (SSL_peek_ex(ssl_, &b, 1, &n) == 1) return kTlsOk;
  int rc = map_error(0, "TLS receive failed");
  if (rc == kTlsAgain && eof_) return fail(kTlsRecvError, "TLS connection closed by peer");
  return rc;
}

// Puts a close_notify into the output BIO, so take_out has to be called once more afterwards. It
// does not wait for the peer's reply, and errors, for example when the handshake never finished,
// are discarded. After a failure nothing is sent, as OpenSSL forbids a shutdown following a fatal
// error.
int TlsSession::close() {
  if (!ssl_ || failed_) return kTlsOk;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
  return kTlsOk;
}

std::string TlsSession::alpn() const {
  const unsigned char *p = nullptr;
  unsigned n = 0;
  SSL_get0_alpn_selected(ssl_, &p, &n);
  // The selected name is not NUL-terminated, so its length must be used. The result is empty if no
  // protocol was agreed.
  return p ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

std::string TlsSession::version() const { return SSL_get_version(ssl_); }

std::string TlsSession::cipher() const {
  const char *c = SSL_get_cipher_name(ssl_);
  return c ? c : "";
}

bool TlsSession::resumed() const { return SSL_session_reused(ssl_) == 1; }

// The pointer is borrowed: the caller must not free it or use it after this session is gone.
X509 *TlsSession::peer_certificate() const {
  return ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
}

int TlsSession::on_new_session(SSL *ssl, SSL_SESSION *session) {
  auto *self = static_cast<TlsSession *>(SSL_get_ex_data(ssl, session_ex_index()));
  if (self && self->store_ && !self->failed_) {
    self->store_->put(self->identity_, self->peer_, session);
    // A server may hand out several tickets for one handshake.
    if (!self->session_noted_) self->note("TLS session stored for " + self->peer_);
    self->session_noted_ = true;
  }
  return 0;  // we keep our own serialized copy
}

// Sees each protocol message in both directions. It keeps the peer's fatal alert for map_error and
// passes messages to the debug callback if one is set.
void TlsSession::on_message(int write_p, int, int content_type, const void *buf, size_t len, SSL *,
                            void *arg) {
  auto *self = static_cast<TlsSession *>(arg);
  // An alert is two bytes, level and description: a received {2, 42} is fatal and sets peer_alert_
  // to 42, bad certificate. Warnings and our own alerts are not recorded.
  if (!write_p && content_type == SSL3_RT_ALERT && len == 2) {
    const auto *a = static_cast<const uint8_t *>(buf);
    if (a[0] == SSL3_AL_FATAL) self->peer_alert_ = a[1];
  }
  // OpenSSL also reports record headers and TLS 1.3 inner content types through this callback.
  // They are left out, so the debug output holds the messages themselves.
  if (!self->debug_ || content_type == SSL3_RT_HEADER || content_type == SSL3_RT_INNER_CONTENT_TYPE)
    return;
  self->debug_(write_p ? DebugKind::kDataOut : DebugKind::kDataIn,
               static_cast<const uint8_t *>(buf), len);
}

}  // namespace vorp::tls
