// What the OpenSSL build tells about itself, and its primitives for the
// library-neutral parts.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "tls/backend.h"
#include "tls/openssl/native.h"

namespace vorp::tls {

std::string verify_result_text(long result) {
  return result == X509_V_OK ? "ok" : X509_verify_cert_error_string(result);
}

std::string backend_version() {
  // "Name x.y.z date" -> "Name/x.y.z"
  std::string v = OpenSSL_version(OPENSSL_VERSION);
  size_t sp = v.find(' ');
  if (sp == std::string::npos) return v;
  size_t end = v.find(' ', sp + 1);
  return v.substr(0, sp) + "/" + v.substr(sp + 1, end == std::string::npos ? end : end - sp - 1);
}

unsigned unsupported_options(unsigned options) {
  // This engine has no revocation-source handling of its own, no OS
  // certificate store selection and no early data yet.
  return options & (kOptNoRevoke | kOptRevokeBestEffort | kOptAutoClientCert | kOptEarlyData);
}

bool supports(Feature) { return true; }

namespace ossl {

std::string errors() {
  std::string out;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "unknown error" : out;
}

}  // namespace ossl

namespace backend {

std::string sha256(std::string_view a, std::string_view b) {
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

bool random_bytes(uint8_t *out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

std::string_view session_magic() { return "VTS1"; }

bool session_valid(std::string_view data, bool *single_use) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
  SSL_SESSION *s = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(data.size()));
  if (!s) {
    ERR_clear_error();
    return false;
  }
  bool whole = p == reinterpret_cast<const unsigned char *>(data.data()) + data.size();
  *single_use = SSL_SESSION_get_protocol_version(s) >= TLS1_3_VERSION;
  SSL_SESSION_free(s);
  return whole;
}

}  // namespace backend

}  // namespace vorp::tls
