// Request signing in the provider "v4" scheme (HMAC-SHA256 over a canonical
// request). The setting reads "provider1[:provider2[:region[:service]]]":
// provider1 names the algorithm ("PROVIDER14-HMAC-SHA256") and the key and
// scope strings, provider2 (default: provider1) the date and content-hash
// headers ("X-Provider2-Date", and "x-provider2-content-sha256" for the
// service "s3"). Region and service, when not given, come from the host
// name: its first label is the service and its second the region
// ("s3.eu-west-1.example.com"); a name of fewer than three labels or an
// address literal cannot say them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorp::auth {

struct SigV4Params {
  std::string provider1, provider2, region, service;
};

// False when the text is malformed (empty parts, too many parts, a part
// that is not a plain token). An empty text means provider "aws".
bool parse_sigv4_setting(std::string_view text, SigV4Params *out);

struct SigV4Request {
  std::string_view method;
  std::string_view host;   // Host header value (with ":port" when not default)
  std::string_view path;   // already percent-encoded, "" means "/"
  std::string_view query;  // without "?"
  // Further headers to sign, as they go out. A date or content-hash header
  // among them is used as it is instead of the one made here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view payload;
  int64_t now;  // seconds since the epoch
  // When not empty, the body's hash as it stands (e.g. "UNSIGNED-PAYLOAD"
  // for a body streamed from a callback); `payload` is then not hashed.
  std::string_view payload_hash = {};
};

// The content-hash value for a body that is not hashed.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

enum class SigV4Result { kOk, kBadSetting, kNoRegion, kBadDate, kNoCrypto };

// Adds to `out` the headers to send: the date header, the content hash
// (service "s3", or an unsigned payload) and Authorization; headers the
// caller already sends are not added again.
SigV4Result sigv4_sign(const SigV4Params &params, std::string_view key_id, std::string_view secret,
                       const SigV4Request &req,
                       std::vector<std::pair<std::string, std::string>> *out);

// Wall-clock seconds for the date header; tests put in a fixed clock
// (nullptr restores the real one).
using SigV4Clock = int64_t (*)();
void sigv4_set_clock(SigV4Clock clock);
int64_t sigv4_now();

}  // namespace vorp::auth
