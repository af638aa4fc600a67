/*
 * Wraps the OpenSSL digests, HMAC and PBKDF2 behind string functions, with stubs that return empty
 * strings in a build without OpenSSL. Callers ask have_crypto first or treat an empty result as
 * failure. same_bytes and random_nonce do real work in both builds.
 */
#include "proto/sasl/crypto.h"

#include "auth/hash.h"
#include "proto/sasl/base64.h"

#ifdef VORP_HAVE_OPENSSL
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace vorp::sasl {

#ifdef VORP_HAVE_OPENSSL
namespace {
const EVP_MD *md_of(Digest d) {
  switch (d) {
    case Digest::kMd5: return EVP_md5();
    case Digest::kSha1: return EVP_sha1();
    case Digest::kSha256: return EVP_sha256();
  }
  return nullptr;
}
}  // namespace

bool have_crypto() { return true; }

// The result is the raw digest, 16 bytes for MD5 and 32 for SHA-256, not hex.
std::string hash(Digest d, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, md_of(d), nullptr)) return {};
  return std::string(reinterpret_cast<char *>(md), len);
}

std::string hmac(Digest d, std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(md_of(d), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
            data.size(), md, &len))
    return {};
  return std::string(reinterpret_cast<char *>(md), len);
}

std::string pbkdf2(Digest d, std::string_view password, std::string_view salt, uint32_t iterations) {
  const EVP_MD *md = md_of(d);
  std::string out(size_t(EVP_MD_get_size(md)), '\0');
  // OpenSSL takes the count as an int, so a larger value would not survive the cast below; zero
  // rounds are refused too.
  if (iterations == 0 || iterations > 0x7fffffffu) return {};
  if (!PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                         reinterpret_cast<const unsigned char *>(salt.data()), int(salt.size()),
                         int(iterations), md, int(out.size()), reinterpret_cast<unsigned char *>(out.data())))
    return {};
  return out;
}

// Only a difference in length returns early. Two empty strings compare equal, so a caller must
// rule out an empty expected value itself.
bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
#else
bool have_crypto() { return false; }
std::string hash(Digest, std::string_view) { return {}; }
std::string hmac(Digest, std::string_view, std::string_view) { return {}; }
std::string pbkdf2(Digest, std::string_view, std::string_view, uint32_t) { return {}; }
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the full length instead of stopping at the first, so the time
  // taken does not tell where it lies.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
#endif

// Base64 turns 3 bytes into 4 characters, so 18 bytes give a nonce of 24 characters without
// padding.
std::string random_nonce(size_t bytes) {
  std::string raw(bytes, '\0');
  if (!auth::random_bytes(reinterpret_cast<unsigned char *>(raw.data()), raw.size())) return {};
  return base64_encode(raw);
}

}  // namespace vorp::sasl
