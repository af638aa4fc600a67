// The peer's certificates as text.
#include <arpa/inet.h>
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/wolfcrypt/asn_public.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "tls/wolfssl/native.h"

namespace vorp::tls {

namespace {

// X509Ptr holds certificates the caller must free, so every return path releases them. Helpers
// that take a raw WOLFSSL_X509 pointer only borrow it.
struct X509Free {
  void operator()(WOLFSSL_X509 *x) const { wolfSSL_X509_free(x); }
};
using X509Ptr = std::unique_ptr<WOLFSSL_X509, X509Free>;

// "/CN=a/O=b" -> "CN = a, O = b", the form the other back end prints.
std::string name_text(WOLFSSL_X509_NAME *name) {
  char buf[1024];
  // A null name and a failed conversion both end as an empty text. The result lies in buf, so
  // there is nothing to free.
  const char *one = name ? wolfSSL_X509_NAME_oneline(name, buf, sizeof buf) : nullptr;
  std::string in = one ? one : "", out;
  size_t i = in.empty() || in[0] != '/' ? 0 : 1;
  while (i < in.size()) {
    size_t eq = in.find('=', i);
    // Text without a further "=" is no KEY=value pair and is dropped.
    if (eq == std::string::npos) break;
    // The value runs to the next "/KEY=" (a slash inside a value stays).
    size_t end = eq + 1;
    // A slash ends the value only if an "=" follows before the next slash. In "/O=a/b/CN=c" the
    // slash before "b" meets another slash first and stays; the one before "CN" ends the value,
    // giving "O = a/b, CN = c".
    for (;;) {
      end = in.find('/', end);
      if (end == std::string::npos) break;
      size_t next_eq = in.find('=', end);
      size_t next_slash = in.find('/', end + 1);
      if (next_eq != std::string::npos && (next_slash == std::string::npos || next_eq < next_slash))
        break;
      end++;
    }
    if (!out.empty()) out += ", ";
    out += in.substr(i, eq - i) + " = " +
           in.substr(eq + 1, (end == std::string::npos ? in.size() : end) - eq - 1);
    i = end == std::string::npos ? in.size() : end + 1;
  }
  return out;
}

// Prints the time through a memory BIO; a null time or a failed print gives an empty string.
std::string time_text(const WOLFSSL_ASN1_TIME *t) {
  std::string s;
  WOLFSSL_BIO *b = wolfSSL_BIO_new(wolfSSL_BIO_s_mem());
  if (b && t && wolfSSL_ASN1_TIME_print(b, t) == WOLFSSL_SUCCESS) {
    char *p = nullptr;
    int n = wolfSSL_BIO_get_mem_data(b, &p);
    // The bytes belong to the BIO and carry no terminator, so they are copied by length before the
    // BIO is freed.
    if (p && n > 0) s.assign(p, static_cast<size_t>(n));
  }
  wolfSSL_BIO_free(b);
  return s;
}

// Copies the encoding out, since the pointer belongs to the certificate and dies with it. Empty on
// failure.
std::string der_of(WOLFSSL_X509 *x) {
  int n = 0;
  const unsigned char *p = wolfSSL_X509_get_der(x, &n);
  return p && n > 0 ? std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(n))
                    : std::string();
}

// The standard long names where the library has its own.
const char *signature_name(int nid) {
  const char *name = wolfSSL_OBJ_nid2ln(nid);
  if (!name) return "unknown";
  static const char *const kNames[][2] = {
      {"sha256WithECDSA", "ecdsa-with-SHA256"}, {"sha384WithECDSA", "ecdsa-with-SHA384"},
      {"sha512WithECDSA", "ecdsa-with-SHA512"}, {"sha224WithECDSA", "ecdsa-with-SHA224"},
      {"sha1WithECDSA", "ecdsa-with-SHA1"},
  };
  // Only exact matches are replaced; names not in the table, such as those of RSA signatures, pass
  // unchanged.
  for (const auto &n : kNames)
    if (std::strcmp(name, n[0]) == 0) return n[1];
  return name;
}

// An alternative name as "IP Address:..." when it is an address (IPv6 in
// groups without leading zeros), else as "DNS:...".
std::string alt_name_text(const std::string &name) {
  // Large enough for either family: IPv4 fills 4 bytes, IPv6 all 16.
  unsigned char a[16];
  if (inet_pton(AF_INET, name.c_str(), a) == 1) return "IP Address:" + name;
  if (inet_pton(AF_INET6, name.c_str(), a) != 1) return "DNS:" + name;
  std::string out = "IP Address:";
  char buf[8];
  for (int i = 0; i < 16; i += 2) {
    // Two bytes in network order make one group, and runs of zeros are not shortened:
    // "2001:db8::1" becomes "2001:DB8:0:0:0:0:0:1". The longest piece, a colon and four digits,
    // fits buf with its terminator.
    std::snprintf(buf, sizeof buf, "%s%X", i ? ":" : "", (a[i] << 8) | a[i + 1]);
    out += buf;
  }
  return out;
}

}  // namespace

namespace wolf {

std::string peer_der(WOLFSSL *ssl) {
  X509Ptr x(wolfSSL_get_peer_certificate(ssl));
  return x ? der_of(x.get()) : std::string();
}

// The order of the lines is fixed, and a value that cannot be read still leaves its label, as in
// "Serial Number:" with nothing after it.
std::vector<std::string> cert_lines(WOLFSSL_X509 *x) {
  std::vector<std::string> out;
  out.push_back("Subject:" + name_text(wolfSSL_X509_get_subject_name(x)));
  out.push_back("Issuer:" + name_text(wolfSSL_X509_get_issuer_name(x)));
  // X.509 counts versions from zero, so a v3 certificate holds 2.
  out.push_back("Version:" + std::to_string(wolfSSL_X509_get_version(x) + 1));
  unsigned char serial[64];
  // Goes in as the buffer's capacity and comes back as the serial's length.
  int len = sizeof serial;
  std::string hex;
  if (wolfSSL_X509_get_serial_number(x, serial, &len) == WOLFSSL_SUCCESS) {
    // The last byte is kept even when it is zero: 00 8F prints as "8F", a lone 00 as "00".
    int i = 0;
    while (i + 1 < len && serial[i] == 0) i++;  // as a number: no leading zeros
    for (; i < len; i++) {
      char b[3];
      std::snprintf(b, sizeof b, "%02X", serial[i]);
      hex += b;
    }
  }
  out.push_back("Serial Number:" + hex);
  out.push_back(std::string("Signature Algorithm:") +
                signature_name(wolfSSL_X509_get_signature_nid(x)));
  out.push_back("Start date:" + time_text(wolfSSL_X509_get_notBefore(x)));
  out.push_back("Expire date:" + time_text(wolfSSL_X509_get_notAfter(x)));
  std::string alg = "unknown";
  if (WOLFSSL_EVP_PKEY *pk = wolfSSL_X509_get_pubkey(x)) {
    const char *name = wolfSSL_OBJ_nid2ln(wolfSSL_EVP_PKEY_base_id(pk));
    alg = std::string(name ? name : "unknown") + " (" + std::to_string(wolfSSL_EVP_PKEY_bits(pk)) +
          " bits)";
    wolfSSL_EVP_PKEY_free(pk);
  }
  out.push_back("Public Key Algorithm:" + alg);
  std::string der = der_of(x);
  // Base64 grows data by a third, plus line ends and the two marker lines. A 900-byte certificate
  // needs about 1273 bytes and gets 1928.
  std::string pem(der.size() * 2 + 128, '\0');
  int n =
      wc_DerToPem(reinterpret_cast<const byte *>(der.data()), static_cast<word32>(der.size()),
                  reinterpret_cast<byte *>(pem.data()), static_cast<word32>(pem.size()), CERT_TYPE);
  // Cuts the unused zero bytes; a failed conversion leaves an empty text.
  pem.resize(n > 0 ? static_cast<size_t>(n) : 0);
  out.push_back("Cert:" + pem);
  return out;
}

}  // namespace wolf

// Clears first, so a repeated call replaces the chain instead of adding to it.
void TlsSession::Engine::collect_chain(TlsSession &s) {
  s.certs_.clear();
#ifdef SESSION_CERTS
  WOLFSSL_X509_CHAIN *chain = wolfSSL_get_peer_chain(s.engine_->ssl);
  int count = chain ? wolfSSL_get_chain_count(chain) : 0;
  for (int i = 0; i < count; i++) {
    X509Ptr x(wolfSSL_get_chain_X509(chain, i));
    if (x) s.certs_.push_back(wolf::cert_lines(x.get()));
  }
#endif
  // Without a recorded chain, or in a build without SESSION_CERTS, the peer's own certificate
  // stands alone.
  if (s.certs_.empty()) {
    X509Ptr leaf(wolfSSL_get_peer_certificate(s.engine_->ssl));
    if (leaf) s.certs_.push_back(wolf::cert_lines(leaf.get()));
  }
}

// On false, *out is left untouched; a connection that has no library object yet counts as having
// no certificate.
bool TlsSession::peer_certificate(CertSummary *out) const {
  X509Ptr x(engine_->ssl ? wolfSSL_get_peer_certificate(engine_->ssl) : nullptr);
  if (!x) return false;
  out->subject = name_text(wolfSSL_X509_get_subject_name(x.get()));
  out->issuer = name_text(wolfSSL_X509_get_issuer_name(x.get()));
  out->not_before = time_text(wolfSSL_X509_get_notBefore(x.get()));
  out->not_after = time_text(wolfSSL_X509_get_notAfter(x.get()));
  out->alt_names.clear();
  // Each call yields the next name, and null ends the list.
  while (char *name = wolfSSL_X509_get_next_altname(x.get()))
    out->alt_names.push_back(alt_name_text(name));
  return true;
}

}  // namespace vorp::tls
