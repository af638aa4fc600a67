/*
 * Computes digests, HMACs and random bytes through the TLS library picked at compile time, OpenSSL
 * first and wolfSSL second; the hex and base64 encoders need no library. Failure comes back as an
 * empty string or false, with no error code. Sha256Stream opens a context in its constructor,
 * takes pieces through update() and ends in hex_final(), while ok_ carries an earlier failure
 * along to the end.
 */
#include "auth/hash.h"

#include <cstdint>

#ifdef VORP_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#elif defined(VORP_HAVE_WOLFSSL)
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/hmac.h>
#include <wolfssl/wolfcrypt/md5.h>
#include <wolfssl/wolfcrypt/sha.h>
#include <wolfssl/wolfcrypt/sha256.h>

#include "tls/backend.h"
#endif

namespace vorp::auth {

std::string digest(Hash h, std::string_view data) {
#ifdef VORP_HAVE_OPENSSL
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Whatever is neither MD5 nor SHA-1 ends up as SHA-256, so a new Hash value needs its own case
  // here.
  const EVP_MD *type = h == Hash::kMd5 ? EVP_md5() : h == Hash::kSha1 ? EVP_sha1() : EVP_sha256();
  if (!EVP_Digest(data.data(), data.size(), md, &len, type, nullptr)) return {};
  // The digest may contain zero bytes, so the string is built from pointer and length.
  return std::string(reinterpret_cast<char *>(md), len);
#elif defined(VORP_HAVE_WOLFSSL)
  if (h == Hash::kSha256) return vorp::tls::backend::sha256(data);
  if (h == Hash::kSha1) {
    unsigned char md[WC_SHA_DIGEST_SIZE];
    if (wc_ShaHash(reinterpret_cast<const byte *>(data.data()), static_cast<word32>(data.size()),
                   md) != 0)
      return {};
    return std::string(reinterpret_cast<char *>(md), sizeof md);
  }
  // The two SHA cases have returned by now, which leaves MD5.
  unsigned char md[WC_MD5_DIGEST_SIZE];
  if (wc_Md5Hash(reinterpret_cast<const byte *>(data.data()), static_cast<word32>(data.size()),
                 md) != 0)
    return {};
  return std::string(reinterpret_cast<char *>(md), sizeof md);
#else
  (void)h;
  (void)data;
  return {};
#endif
}

// Returns raw bytes, not hex, so a result can directly be the key of the next call, as sigv4_sign
// does.
std::string hmac_sha256(std::string_view key, std::string_view data) {
#ifdef VORP_HAVE_OPENSSL
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
            reinterpret_cast<const unsigned char *>(data.data()), data.size(), md, &len))
    return {};
  return std::string(reinterpret_cast<char *>(md), len);
#elif defined(VORP_HAVE_WOLFSSL)
  Hmac mac;
  unsigned char md[WC_SHA256_DIGEST_SIZE];
  bool ok = wc_HmacInit(&mac, nullptr, INVALID_DEVID) == 0;
  // The && chain stops at the first failing step, but the free below runs either way.
  ok = ok &&
       wc_HmacSetKey(&mac, WC_SHA256, reinterpret_cast<const byte *>(key.data()),
                     static_cast<word32>(key.size())) == 0 &&
       wc_HmacUpdate(&mac, reinterpret_cast<const byte *>(data.data()),
                     static_cast<word32>(data.size())) == 0 &&
       wc_HmacFinal(&mac, md) == 0;
  wc_HmacFree(&mac);
  return ok ? std::string(reinterpret_cast<char *>(md), sizeof md) : std::string();
#else
  (void)key;
  (void)data;
  return {};
#endif
}

Sha256Stream::Sha256Stream() {
#ifdef VORP_HAVE_OPENSSL
  EVP_MD_CTX *c = EVP_MD_CTX_new();
  ctx_ = c;
  // A failed allocation leaves ok_ false, which turns update() into a no-op and hex_final() into
  // an empty string.
  ok_ = c && EVP_DigestInit_ex(c, EVP_sha256(), nullptr) == 1;
#elif defined(VORP_HAVE_WOLFSSL)
  auto *c = new wc_Sha256;
  ctx_ = c;
  ok_ = wc_InitSha256(c) == 0;
#endif
}

Sha256Stream::~Sha256Stream() {
#ifdef VORP_HAVE_OPENSSL
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx_));
#elif defined(VORP_HAVE_WOLFSSL)
  // ctx_ is a void pointer, so it needs its real type back before it can be freed and deleted.
  auto *c = static_cast<wc_Sha256 *>(ctx_);
  if (c) wc_Sha256Free(c);
  delete c;
#endif
}

// The first failure sticks in ok_: later pieces are skipped, so a digest with a gap in its input
// is not reported as good.
void Sha256Stream::update(std::string_view data) {
#ifdef VORP_HAVE_OPENSSL
  if (ok_) ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx_), data.data(), data.size()) == 1;
#elif defined(VORP_HAVE_WOLFSSL)
  if (ok_)
    ok_ = wc_Sha256Update(static_cast<wc_Sha256 *>(ctx_),
                          reinterpret_cast<const byte *>(data.data()),
                          static_cast<word32>(data.size())) == 0;
#else
  (void)data;
#endif
}

std::string Sha256Stream::hex_final() {
#ifdef VORP_HAVE_OPENSSL
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx_), md, &len) != 1) return {};
  // The context is finished, so a second hex_final() returns empty and further updates do nothing.
  ok_ = false;
  return to_hex(std::string_view(reinterpret_cast<char *>(md), len));
#elif defined(VORP_HAVE_WOLFSSL)
  unsigned char md[WC_SHA256_DIGEST_SIZE];
  if (!ok_ || wc_Sha256Final(static_cast<wc_Sha256 *>(ctx_), md) != 0) return {};
  ok_ = false;
  return to_hex(std::string_view(reinterpret_cast<char *>(md), sizeof md));
#else
  return {};
#endif
}

std::string to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading the bytes as unsigned keeps the table index in range where char is signed: 0xAF gives
  // 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool random_bytes(unsigned char *out, size_t n) {
#ifdef VORP_HAVE_OPENSSL
  // RAND_bytes can also fail with a negative value, so the test is for exactly 1.
  return RAND_bytes(out, int(n)) == 1;
#elif defined(VORP_HAVE_WOLFSSL)
  return vorp::tls::backend::random_bytes(out, n);
#else
  (void)out;
  (void)n;
  return false;
#endif
}

std::string base64_encode(std::string_view in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four: 4 input bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v =
        uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. "Ma" gives v = 0x4D6100 and the indexes 19, 22 and 4, so "TWE"
  // and one "="; a lone "M" gives "TQ==".
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vorp::auth
