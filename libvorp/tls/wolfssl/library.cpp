// What the wolfSSL build tells about itself, and its primitives for the
// library-neutral parts.
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/random.h>
#include <wolfssl/wolfcrypt/sha256.h>

#include <mutex>

#include "tls/backend.h"
#include "tls/wolfssl/native.h"

namespace vorp::tls {

// The small builds carry no table of verification texts.
std::string verify_result_text(long result) {
  return result == 0 ? "ok" : "certificate verification failed (code " + std::to_string(result) + ")";
}

std::string backend_version() { return std::string("wolfSSL/") + wolfSSL_lib_version(); }

unsigned unsupported_options(unsigned options) {
  // No revocation-source handling, no OS client certificates, no early
  // data; records are never split, so "allow BEAST" has nothing to relax.
  return options & (kOptNoRevoke | kOptRevokeBestEffort | kOptAutoClientCert | kOptEarlyData);
}

bool supports(Feature f) {
  switch (f) {
    case Feature::kCrl:
#ifdef HAVE_CRL
      return true;
#else
      return false;
#endif
    case Feature::kOcspStaple:
#ifdef HAVE_CERTIFICATE_STATUS_REQUEST
      return true;
#else
      return false;
#endif
    case Feature::kP12:
#if !defined(NO_PKCS12) && defined(HAVE_PKCS12)
      return true;
#else
      return false;
#endif
    case Feature::kCertInfo:
#ifdef SESSION_CERTS
      return true;
#else
      return false;
#endif
    default: return true;
  }
}

namespace wolf {

std::string error_text(int code) {
  char buf[WOLFSSL_MAX_ERROR_SZ];
  wolfSSL_ERR_error_string_n(static_cast<unsigned long>(code), buf, sizeof buf);
  return buf;
}

}  // namespace wolf

namespace backend {

std::string sha256(std::string_view a, std::string_view b) {
  wc_Sha256 c;
  unsigned char md[WC_SHA256_DIGEST_SIZE];
  wc_InitSha256(&c);
  wc_Sha256Update(&c, reinterpret_cast<const byte *>(a.data()), static_cast<word32>(a.size()));
  wc_Sha256Update(&c, reinterpret_cast<const byte *>(b.data()), static_cast<word32>(b.size()));
  wc_Sha256Final(&c, md);
  wc_Sha256Free(&c);
  return std::string(reinterpret_cast<char *>(md), sizeof md);
}

bool random_bytes(uint8_t *out, size_t n) {
  static std::mutex lock;
  static WC_RNG rng;
  static bool ready = wc_InitRng(&rng) == 0;
  std::lock_guard<std::mutex> g(lock);
  return ready && wc_RNG_GenerateBlock(&rng, out, static_cast<word32>(n)) == 0;
}

// A flag byte (1: a TLS 1.3 ticket, used once) before the library's DER.
std::string_view session_magic() { return "VTW1"; }

bool session_valid(std::string_view data, bool *single_use) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) > 1) return false;
  *single_use = data[0] == 1;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data()) + 1;
  WOLFSSL_SESSION *s = wolfSSL_d2i_SSL_SESSION(nullptr, &p, static_cast<long>(data.size() - 1));
  if (!s) return false;
  bool whole = p == reinterpret_cast<const unsigned char *>(data.data()) + data.size();
  wolfSSL_SESSION_free(s);
  return whole;
}

}  // namespace backend

}  // namespace vorp::tls
