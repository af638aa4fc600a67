// The digests SASL mechanisms compute, on the crypto library. Every call
// returns an empty string when the build has none or it failed; callers treat
// that as a failed mechanism.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorp::sasl {

enum class Digest { kMd5, kSha1, kSha256 };

bool have_crypto();
std::string hash(Digest d, std::string_view data);
std::string hmac(Digest d, std::string_view key, std::string_view data);
std::string pbkdf2(Digest d, std::string_view password, std::string_view salt, uint32_t iterations);
// Compares in time independent of where the bytes differ.
bool same_bytes(std::string_view a, std::string_view b);
// A printable nonce of `bytes` random bytes (base64), empty on failure.
std::string random_nonce(size_t bytes);

}  // namespace vorp::sasl
