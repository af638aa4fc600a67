// DIGEST-MD5 (client side, "auth" quality of protection only) and the
// decoder of its challenge.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "proto/sasl/mechanism.h"

namespace vorp::sasl {

struct DigestChallenge {
  std::string realm;  // the first realm offered, or empty
  std::string nonce;
  bool qop_auth = false;  // "auth" is among the offered qop values
  bool utf8 = false;      // charset=utf-8
};

// Comma-separated key=value and key="quoted" pairs. Needs a nonce,
// algorithm=md5-sess and "auth" among the qop values (or no qop at all).
int parse_digest_challenge(std::string_view text, DigestChallenge *out);

std::unique_ptr<Mechanism> make_digest_md5(const Credentials &c, std::string_view cnonce);

}  // namespace vorp::sasl
