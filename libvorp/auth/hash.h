// Digests for authentication (OpenSSL's EVP interface underneath).
#pragma once

#include <string>
#include <string_view>

namespace vorp::auth {

enum class Hash { kMd5, kSha256 };

// Raw digest bytes; empty when the build has no crypto library.
std::string digest(Hash h, std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string to_hex(std::string_view bytes);  // lower case
inline std::string hex_digest(Hash h, std::string_view data) { return to_hex(digest(h, data)); }

// Fills `out` with n random bytes; false when no random source works.
bool random_bytes(unsigned char *out, size_t n);

std::string base64_encode(std::string_view bytes);

}  // namespace vorp::auth
