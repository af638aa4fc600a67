#include "proto/sasl/crypto.h"

#include "auth/hash.h"
#include "proto/sasl/base64.h"

#ifdef VORP_HAVE_OPENSSL
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#elif defined(VORP_HAVE_WOLFSSL)
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/hmac.h>
#include <wolfssl/wolfcrypt/md5.h>
#include <wolfssl/wolfcrypt/pwdbased.h>
#include <wolfssl/wolfcrypt/sha.h>
#include <wolfssl/wolfcrypt/sha256.h>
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
  if (iterations == 0 || iterations > 0x7fffffffu) return {};
  if (!PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                         reinterpret_cast<const unsigned char *>(salt.data()), int(salt.size()),
                         int(iterations), md, int(out.size()), reinterpret_cast<unsigned char *>(out.data())))
    return {};
  return out;
}

bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
#elif defined(VORP_HAVE_WOLFSSL)
namespace {
int type_of(Digest d) {
  switch (d) {
    case Digest::kMd5: return WC_MD5;
    case Digest::kSha1: return WC_SHA;
    case Digest::kSha256: return WC_SHA256;
  }
  return WC_SHA256;
}
size_t size_of(Digest d) {
  switch (d) {
    case Digest::kMd5: return WC_MD5_DIGEST_SIZE;
    case Digest::kSha1: return WC_SHA_DIGEST_SIZE;
    case Digest::kSha256: return WC_SHA256_DIGEST_SIZE;
  }
  return WC_SHA256_DIGEST_SIZE;
}
const byte *bytes(std::string_view v) { return reinterpret_cast<const byte *>(v.data()); }
}  // namespace

bool have_crypto() { return true; }

std::string hash(Digest d, std::string_view data) {
  std::string out(size_of(d), '\0');
  byte *md = reinterpret_cast<byte *>(out.data());
  word32 n = static_cast<word32>(data.size());
  int rc = d == Digest::kMd5    ? wc_Md5Hash(bytes(data), n, md)
           : d == Digest::kSha1 ? wc_ShaHash(bytes(data), n, md)
                                : wc_Sha256Hash(bytes(data), n, md);
  return rc == 0 ? out : std::string();
}

std::string hmac(Digest d, std::string_view key, std::string_view data) {
  Hmac mac;
  std::string out(size_of(d), '\0');
  bool ok = wc_HmacInit(&mac, nullptr, INVALID_DEVID) == 0;
  ok = ok && wc_HmacSetKey(&mac, type_of(d), bytes(key), static_cast<word32>(key.size())) == 0 &&
       wc_HmacUpdate(&mac, bytes(data), static_cast<word32>(data.size())) == 0 &&
       wc_HmacFinal(&mac, reinterpret_cast<byte *>(out.data())) == 0;
  wc_HmacFree(&mac);
  return ok ? out : std::string();
}

std::string pbkdf2(Digest d, std::string_view password, std::string_view salt, uint32_t iterations) {
  if (iterations == 0 || iterations > 0x7fffffffu) return {};
  std::string out(size_of(d), '\0');
  if (wc_PBKDF2(reinterpret_cast<byte *>(out.data()), bytes(password), int(password.size()),
                bytes(salt), int(salt.size()), int(iterations), int(out.size()), type_of(d)) != 0)
    return {};
  return out;
}
#else
bool have_crypto() { return false; }
std::string hash(Digest, std::string_view) { return {}; }
std::string hmac(Digest, std::string_view, std::string_view) { return {}; }
std::string pbkdf2(Digest, std::string_view, std::string_view, uint32_t) { return {}; }
#endif

#ifndef VORP_HAVE_OPENSSL
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}
#endif

std::string random_nonce(size_t bytes) {
  std::string raw(bytes, '\0');
  if (!auth::random_bytes(reinterpret_cast<unsigned char *>(raw.data()), raw.size())) return {};
  return base64_encode(raw);
}

}  // namespace vorp::sasl
