// The SSH library's AES-CTR against OpenSSL's own, which is the oracle:
// random keys, IVs and call lengths, re-keying, copies.
#ifdef VORP_HAVE_SSH_BATCH_CTR
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "engine/ssh_cipher.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char *name_of(int key_bytes) {
  return key_bytes == 16 ? "AES-128-CTR" : key_bytes == 24 ? "AES-192-CTR" : "AES-256-CTR";
}

struct Ctx {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(c); }
};

// OpenSSL's cipher, or ours.
struct Side {
  Ctx ctx;
  EVP_CIPHER *fetched = nullptr;
  Side(bool ours, int key_bytes, const Bytes &key, const Bytes &iv, int enc = 1) {
    const EVP_CIPHER *c = nullptr;
    if (ours) {
      c = vorp::engine::batch_ctr_cipher(key_bytes);
    } else {
      fetched = EVP_CIPHER_fetch(nullptr, name_of(key_bytes), nullptr);
      c = fetched;
    }
    EXPECT_TRUE(c);
    EXPECT_EQ(EVP_CipherInit_ex(ctx.c, c, nullptr, key.data(), iv.data(), enc), 1);
  }
  ~Side() { EVP_CIPHER_free(fetched); }
  Bytes run(const Bytes &in) {
    Bytes out(in.size());
    int n = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.c, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(static_cast<size_t>(n), in.size());
    return out;
  }
};

Bytes random_bytes(std::mt19937 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// Call lengths as the SSH library makes them (16 bytes, packet heads), odd
// ones, none, and runs longer than the batch.
size_t call_length(std::mt19937 &rng) {
  switch (rng() % 6) {
    case 0: return 16;
    case 1: return 0;
    case 2: return rng() % 40;
    case 3: return 4000 + rng() % 12000;
    default: return rng() % 300;
  }
}

TEST(SshCtrCipher, MatchesOpenSslForRandomKeysIvsAndCallLengths) {
  for (int key_bytes : {16, 24, 32}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("key bytes " + std::to_string(key_bytes) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed * 977 + key_bytes);
      Bytes key = random_bytes(rng, key_bytes), iv = random_bytes(rng, 16);
      // Counters that carry across the 32-bit and 64-bit boundaries soon.
      if (seed == 2) std::fill(iv.begin() + 12, iv.end(), 0xff);
      if (seed == 3) std::fill(iv.begin() + 4, iv.end(), 0xff);
      if (seed == 4) std::fill(iv.begin(), iv.end(), 0xff);
      Bytes plain = random_bytes(rng, 150000);
      Side ref(false, key_bytes, key, iv), ours(true, key_bytes, key, iv);
      Bytes want = ref.run(plain), got;
      for (size_t at = 0; at < plain.size();) {
        size_t n = std::min(call_length(rng), plain.size() - at);
        Bytes part = ours.run(Bytes(plain.begin() + at, plain.begin() + at + n));
        got.insert(got.end(), part.begin(), part.end());
        at += n;
      }
      ASSERT_EQ(got, want);
      // Decrypting, in place, gives the text back.
      Side back(true, key_bytes, key, iv, 0);
      Bytes buf = want;
      int n = 0;
      ASSERT_EQ(EVP_CipherUpdate(back.ctx.c, buf.data(), &n, buf.data(), static_cast<int>(buf.size())), 1);
      EXPECT_EQ(buf, plain);
    }
  }
}

// One call of the SSH library's shape: EVP_Cipher on one block.
TEST(SshCtrCipher, BlockCallsLikeTheSshLibrary) {
  std::mt19937 rng(7);
  Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16), plain = random_bytes(rng, 16 * 1000);
  Side ref(false, 16, key, iv), ours(true, 16, key, iv);
  Bytes want = ref.run(plain), got(plain.size());
  for (size_t at = 0; at < plain.size(); at += 16)
    ASSERT_EQ(EVP_Cipher(ours.ctx.c, got.data() + at, plain.data() + at, 16), 1);
  EXPECT_EQ(got, want);
}

// New IVs, new keys alone and copies mid-stream, on both sides alike.
TEST(SshCtrCipher, ReKeyingAndCopiesMidStream) {
  for (size_t cut : {size_t{0}, size_t{16}, size_t{37}, size_t{4096}, size_t{5000}}) {
    SCOPED_TRACE("after " + std::to_string(cut) + " bytes");
    std::mt19937 rng(static_cast<unsigned>(cut) + 11);
    Bytes key = random_bytes(rng, 32), key2 = random_bytes(rng, 32);
    Bytes iv = random_bytes(rng, 16), iv2 = random_bytes(rng, 16);
    iv[14] = iv[15] = 0xff;  // going on after the new key carries
    Bytes a = random_bytes(rng, cut), b = random_bytes(rng, 777), c = random_bytes(rng, 9000);
    Side ref(false, 32, key, iv), ours(true, 32, key, iv);
    EXPECT_EQ(ours.run(a), ref.run(a));
    // A new key, the counter going on.
    ASSERT_EQ(EVP_CipherInit_ex(ref.ctx.c, nullptr, nullptr, key2.data(), nullptr, 1), 1);
    ASSERT_EQ(EVP_CipherInit_ex(ours.ctx.c, nullptr, nullptr, key2.data(), nullptr, 1), 1);
    EXPECT_EQ(ours.run(b), ref.run(b));
    // A copy goes on exactly where the original is, on its own.
    Ctx copy;
    ASSERT_EQ(EVP_CIPHER_CTX_copy(copy.c, ours.ctx.c), 1);
    Bytes want = ref.run(c);
    EXPECT_EQ(ours.run(c), want);
    Bytes out(c.size());
    int n = 0;
    ASSERT_EQ(EVP_CipherUpdate(copy.c, out.data(), &n, c.data(), static_cast<int>(c.size())), 1);
    EXPECT_EQ(out, want);
    // A new IV alone starts the stream again under the current key.
    ASSERT_EQ(EVP_CipherInit_ex(ref.ctx.c, nullptr, nullptr, nullptr, iv2.data(), 1), 1);
    ASSERT_EQ(EVP_CipherInit_ex(ours.ctx.c, nullptr, nullptr, nullptr, iv2.data(), 1), 1);
    EXPECT_EQ(ours.run(b), ref.run(b));
  }
}

// What the SSH library and OpenSSL's own name table reach is ours.
TEST(SshCtrCipher, TheConstructorsAnswerWithOurs) {
  EXPECT_EQ(EVP_aes_128_ctr(), vorp::engine::batch_ctr_cipher(16));
  EXPECT_EQ(EVP_aes_192_ctr(), vorp::engine::batch_ctr_cipher(24));
  EXPECT_EQ(EVP_aes_256_ctr(), vorp::engine::batch_ctr_cipher(32));
  EXPECT_EQ(vorp::engine::batch_ctr_cipher(20), nullptr);
#ifndef VORP_HAVE_SSH_CTR_WRAP
  // Shared libraries look the name up: the program's definition comes first.
  using Ctor = const EVP_CIPHER *(*)();
  auto found = reinterpret_cast<Ctor>(dlsym(RTLD_DEFAULT, "EVP_aes_256_ctr"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found(), vorp::engine::batch_ctr_cipher(32));
#endif
}

}  // namespace
#endif
