// HTTP authentication: challenge parsing, Basic, Bearer, choosing a method
// from a 401/407, and whether credentials may follow a redirect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::auth {

// Method bits, as the tool's authentication-method setting carries them.
enum Method : uint32_t {
  kBasic = 1,
  kDigest = 2,
  kNegotiate = 4,
  kNtlm = 8,
  kBearer = 64,
  kAwsSigV4 = 128,
};

// Methods this library can answer a challenge with.
constexpr uint32_t kAnswerable = kBasic | kDigest | kBearer;

constexpr size_t kMaxChallengeHeader = 16384;  // one header value
constexpr size_t kMaxChallenges = 32;          // over all headers of a response

struct Param {
  std::string name;   // lower case
  std::string value;  // unquoted
};

struct Challenge {
  std::string scheme;   // lower case
  std::string token68;  // when the challenge carries one instead of parameters
  std::vector<Param> params;
  // The parameter's value, or null.
  const std::string *param(std::string_view name) const;
};

// Parses one WWW-Authenticate / Proxy-Authenticate value and appends its
// challenges to `out` (call once per header). Returns false on a syntax
// error or when a limit is passed; challenges before the error are kept.
bool parse_challenges(std::string_view value, std::vector<Challenge> *out);

// Authorization header values (without the header name).
std::string basic_value(std::string_view user, std::string_view password);
std::string bearer_value(std::string_view token);

// True when a credential can go into a header as it is (no CR, LF or NUL).
bool header_safe(std::string_view text);

struct Choice {
  uint32_t method = 0;                   // 0: nothing we can answer
  const Challenge *challenge = nullptr;  // the challenge to answer
};

// Picks the strongest method offered that `allowed` permits and this
// library can answer: Digest (SHA-256 before MD5), then Bearer, then Basic.
Choice pick_method(const std::vector<Challenge> &offered, uint32_t allowed);

struct Endpoint {
  std::string_view scheme;
  std::string_view host;
  int port;
};

// Whether credentials given for `origin` may be sent to `target` (a
// redirect): only to the same scheme, host and port, unless trusted.
bool may_send_credentials(const Endpoint &origin, const Endpoint &target, bool trusted);

// A sent header block as a trace may show it: the credentials of
// Authorization and Proxy-Authorization lines become "[redacted]" and the
// scheme stays ("Authorization: Basic [redacted]"). Other lines and the line
// ends are kept byte for byte.
std::string redact_credentials(std::string_view head);

}  // namespace vorp::auth
