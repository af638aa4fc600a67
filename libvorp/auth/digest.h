// Digest access authentication: MD5, SHA-256 and their -sess forms, qop
// auth and auth-int, nonce counts, stale nonces and hashed user names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "auth/hash.h"

namespace vorp::auth {

struct DigestChallenge {
  std::string realm, nonce, opaque, algorithm;  // algorithm as the server spelled it
  Hash hash = Hash::kMd5;
  bool sess = false;
  bool qop_auth = false, qop_auth_int = false;  // offered qop values
  bool stale = false;
  bool userhash = false;
};

enum class DigestResult {
  kOk,
  kMalformed,    // no nonce or realm, or a parameter we cannot quote back
  kUnsupported,  // algorithm or qop values we do not know
  kRejected,     // the server refused the credentials (new nonce, not stale)
};

DigestResult parse_digest(const Challenge &ch, DigestChallenge *out);

struct DigestRequest {
  std::string_view method;  // "GET"
  std::string_view uri;     // request target as sent
  std::string_view user;
  std::string_view password;
  std::string_view body;    // for qop auth-int
  std::string_view cnonce;  // empty: a random one is made
};

// One server's Digest state across requests of a transfer.
class DigestSession {
 public:
  // Takes a challenge from a 401/407. A second challenge after we answered
  // is a refusal unless it says stale=true.
  DigestResult on_challenge(const Challenge &ch);
  // Authorization value for the next request; empty when nothing was
  // challenged yet or no random cnonce could be made.
  std::string authorize(const DigestRequest &req);
  uint32_t nonce_count() const { return nc_; }

 private:
  DigestChallenge ch_;
  bool have_ = false;
  bool answered_ = false;
  uint32_t nc_ = 0;
  std::string sess_ha1_;  // -sess HA1 depends on the first cnonce of a nonce
};

}  // namespace vorp::auth
