// Digests for authentication and handshakes, on the build's TLS library.
#pragma once

#include <string>
#include <string_view>

namespace vorp::auth {

enum class Hash { kMd5, kSha1, kSha256 };

// Raw digest bytes; empty when the build has no crypto library.
std::string digest(Hash h, std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string to_hex(std::string_view bytes);  // lower case
inline std::string hex_digest(Hash h, std::string_view data) { return to_hex(digest(h, data)); }

// SHA-256 over data given in pieces (a body read in chunks).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream &) = delete;
  Sha256Stream &operator=(const Sha256Stream &) = delete;
  void update(std::string_view data);
  // Lower-case hex of the digest; empty when the build has no crypto library
  // or it failed.
  std::string hex_final();

 private:
  void *ctx_ = nullptr;
  bool ok_ = false;
};

// Fills `out` with n random bytes; false when no random source works.
bool random_bytes(unsigned char *out, size_t n);

std::string base64_encode(std::string_view bytes);

}  // namespace vorp::auth
