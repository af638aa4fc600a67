// The exported names of OpenSSL's AES-CTR constructors, for a program that
// loads the SSH library as a shared object: its lookups find these first and
// reach our cipher. Kept out of the library's archive (a program that links
// OpenSSL's archive has the same names there) and linked only into programs
// that use the shared libraries.
#include <openssl/evp.h>

#include "engine/ssh_cipher.h"

extern "C" {
__attribute__((visibility("default"))) const EVP_CIPHER *EVP_aes_128_ctr(void) {
  return vorp::engine::batch_ctr_cipher(16);
}
__attribute__((visibility("default"))) const EVP_CIPHER *EVP_aes_192_ctr(void) {
  return vorp::engine::batch_ctr_cipher(24);
}
__attribute__((visibility("default"))) const EVP_CIPHER *EVP_aes_256_ctr(void) {
  return vorp::engine::batch_ctr_cipher(32);
}
}
