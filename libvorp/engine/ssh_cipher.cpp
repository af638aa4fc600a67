#ifdef VORP_HAVE_SSH_BATCH_CTR
// A cipher with code of its own can only be made with the method calls
// OpenSSL 3 marks as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "engine/ssh_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace vorp::engine {

namespace {

constexpr int kBatch = 4096;  // keystream made per call of OpenSSL
constexpr int kBlock = 16;
const unsigned char kZeros[kBatch] = {};

struct CtrState {
  EVP_CIPHER_CTX *real;         // OpenSSL's AES-CTR, ahead of us by `have`
  unsigned char iv[kBlock];     // the counter block the stream started at
  uint64_t used;                // keystream bytes used since then
  int have;                     // unused keystream, at the end of `stream`
  unsigned char stream[kBatch];
};

CtrState *state_of(EVP_CIPHER_CTX *ctx) {
  return static_cast<CtrState *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

const char *real_name(int key_bytes) {
  switch (key_bytes) {
    case 16: return "AES-128-CTR";
    case 24: return "AES-192-CTR";
    case 32: return "AES-256-CTR";
    default: return nullptr;
  }
}

// Adds `blocks` to a big-endian 128-bit counter, as CTR counts.
void advance(unsigned char *ctr, uint64_t blocks) {
  for (int i = kBlock - 1; i >= 0 && blocks; --i) {
    uint64_t sum = ctr[i] + (blocks & 0xff);
    ctr[i] = static_cast<unsigned char>(sum);
    blocks = (blocks >> 8) + (sum >> 8);
  }
}

int ctr_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int) {
  CtrState *s = state_of(ctx);
  if (!key && !iv) return 1;
  if (!s->real) {
    const char *name = real_name(EVP_CIPHER_CTX_get_key_length(ctx));
    EVP_CIPHER *real = name ? EVP_CIPHER_fetch(nullptr, name, nullptr) : nullptr;
    s->real = real ? EVP_CIPHER_CTX_new() : nullptr;
    int ok = s->real && EVP_EncryptInit_ex(s->real, real, nullptr, nullptr, nullptr);
    EVP_CIPHER_free(real);
    if (!ok) return 0;
  }
  if (iv) {
    std::memcpy(s->iv, iv, kBlock);
  } else {
    // A new key alone goes on from the next whole block, as OpenSSL's
    // own CTR does; the prefetched keystream is not where that is.
    advance(s->iv, (s->used + kBlock - 1) / kBlock);
  }
  s->used = 0;
  s->have = 0;
  return EVP_EncryptInit_ex(s->real, nullptr, nullptr, key, s->iv);
}

// Whole blocks are XORed as one 16-byte value and stored at once: the
// SSH library copies each block on right after, and a load that spans
// two smaller stores stalls waiting for them.
using Block = unsigned char __attribute__((vector_size(kBlock)));

void xor_into(unsigned char *out, const unsigned char *in, const unsigned char *key, size_t n) {
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    Block a, b;
    std::memcpy(&a, in + i, kBlock);
    std::memcpy(&b, key + i, kBlock);
    a ^= b;
    std::memcpy(out + i, &a, kBlock);
  }
  for (; i < n; ++i) out[i] = in[i] ^ key[i];
}

// Kept out of line: the one-block path stays a few instructions.
[[gnu::noinline]] int ctr_refill(CtrState *s, unsigned char *out, const unsigned char *in, size_t len) {
  if (!s->real) return 0;
  while (len) {
    if (s->have == 0 && len >= kBatch) {
      // Long runs go through OpenSSL directly.
      int n = static_cast<int>(std::min<size_t>(len, INT_MAX & ~(kBlock - 1)));
      int outl = 0;
      if (!EVP_EncryptUpdate(s->real, out, &outl, in, n) || outl != n) return 0;
      out += n;
      in += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (s->have == 0) {
      int outl = 0;
      if (!EVP_EncryptUpdate(s->real, s->stream, &outl, kZeros, kBatch) || outl != kBatch)
        return 0;
      s->have = kBatch;
    }
    size_t take = std::min<size_t>(len, static_cast<size_t>(s->have));
    xor_into(out, in, s->stream + (kBatch - s->have), take);
    s->have -= static_cast<int>(take);
    out += take;
    in += take;
    len -= take;
  }
  return 1;
}

int ctr_cipher(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t len) {
  CtrState *s = state_of(ctx);
  s->used += len;
  // The SSH library's calls: one block, from the keystream at hand.
  if (len == kBlock && s->have >= kBlock) {
    xor_into(out, in, s->stream + (kBatch - s->have), kBlock);
    s->have -= kBlock;
    return 1;
  }
  return ctr_refill(s, out, in, len);
}

int ctr_cleanup(EVP_CIPHER_CTX *ctx) {
  if (CtrState *s = state_of(ctx)) {
    EVP_CIPHER_CTX_free(s->real);
    s->real = nullptr;
  }
  return 1;
}

// A copied context has our state byte for byte; it needs its own OpenSSL
// context.
int ctr_ctrl(EVP_CIPHER_CTX *, int type, int, void *ptr) {
  if (type != EVP_CTRL_COPY) return -1;
  CtrState *d = state_of(static_cast<EVP_CIPHER_CTX *>(ptr));
  if (!d || !d->real) return 1;
  EVP_CIPHER_CTX *from = d->real;
  d->real = EVP_CIPHER_CTX_new();
  return d->real && EVP_CIPHER_CTX_copy(d->real, from);
}

const EVP_CIPHER *build(int nid, int key_bytes) {
  EVP_CIPHER *c = EVP_CIPHER_meth_new(nid, 1, key_bytes);
  if (c && EVP_CIPHER_meth_set_iv_length(c, kBlock) &&
      EVP_CIPHER_meth_set_flags(c, EVP_CIPH_CTR_MODE | EVP_CIPH_ALWAYS_CALL_INIT |
                                       EVP_CIPH_CUSTOM_COPY | EVP_CIPH_FLAG_DEFAULT_ASN1) &&
      EVP_CIPHER_meth_set_init(c, ctr_init) && EVP_CIPHER_meth_set_do_cipher(c, ctr_cipher) &&
      EVP_CIPHER_meth_set_cleanup(c, ctr_cleanup) && EVP_CIPHER_meth_set_ctrl(c, ctr_ctrl) &&
      EVP_CIPHER_meth_set_impl_ctx_size(c, sizeof(CtrState)))
    return c;
  EVP_CIPHER_meth_free(c);
  // Without ours, OpenSSL's own.
  return EVP_CIPHER_fetch(nullptr, real_name(key_bytes), nullptr);
}

}  // namespace

const evp_cipher_st *batch_ctr_cipher(int key_bytes) {
  static const EVP_CIPHER *const c128 = build(NID_aes_128_ctr, 16);
  static const EVP_CIPHER *const c192 = build(NID_aes_192_ctr, 24);
  static const EVP_CIPHER *const c256 = build(NID_aes_256_ctr, 32);
  switch (key_bytes) {
    case 16: return c128;
    case 24: return c192;
    case 32: return c256;
    default: return nullptr;
  }
}

void prepare_batch_ctr() { batch_ctr_cipher(16); }

}  // namespace vorp::engine

// What the SSH library's references to OpenSSL's constructors reach when the
// linker wraps them (the library linked in); engine/ssh_ctr_export.cpp has
// the exported names for a program that loads it as a shared object.
extern "C" {
const EVP_CIPHER *__wrap_EVP_aes_128_ctr(void) { return vorp::engine::batch_ctr_cipher(16); }
const EVP_CIPHER *__wrap_EVP_aes_192_ctr(void) { return vorp::engine::batch_ctr_cipher(24); }
const EVP_CIPHER *__wrap_EVP_aes_256_ctr(void) { return vorp::engine::batch_ctr_cipher(32); }
}

#endif
