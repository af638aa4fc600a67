// Request signing in the provider "v4" scheme (HMAC-SHA256 over a canonical
// request). The setting reads "provider1[:provider2[:region[:service]]]":
// provider1 names the algorithm ("PROVIDER14-HMAC-SHA256") and the key and
// scope strings, provider2 (default: provider1) the date and content-hash
// headers ("X-Provider2-Date", and "x-provider2-content-sha256" for the
// service "s3"). Region and
// service, when not given, come from the host name "service.region.…".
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
// that is not a plain token).
bool parse_sigv4_setting(std::string_view text, SigV4Params *out);

struct SigV4Request {
  std::string_view method;
  std::string_view host;   // Host header value (with ":port" when not default)
  std::string_view path;   // already percent-encoded, "" means "/"
  std::string_view query;  // without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers to sign
  std::string_view payload;
  int64_t now;  // seconds since the epoch
};

enum class SigV4Result { kOk, kBadSetting, kNoRegion, kNoCrypto };

// Adds to `out` the headers to send: the date header, the content hash
// (service "s3") and Authorization.
SigV4Result sigv4_sign(const SigV4Params &params, std::string_view key_id, std::string_view secret,
                       const SigV4Request &req,
                       std::vector<std::pair<std::string, std::string>> *out);

}  // namespace vorp::auth
