// Which proxy a URL goes through: the no-proxy list, the proxy environment
// variables and proxy address texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorp::proxy {

// True when `host` is covered by the no-proxy `list`: entries separated by
// commas or blanks, each a host name (matching itself and every name under
// it, with or without a leading dot), an IPv4 or IPv6 address, an address
// range in CIDR form ("10.0.0.0/8", "fe80::/10"), or "*" for every host.
bool noproxy_match(std::string_view list, std::string_view host);

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char *name)>;

// The proxy the environment asks for, for a URL's scheme and host; empty
// for none. NO_PROXY / no_proxy are checked first. The scheme's own
// variable comes next ("https_proxy", then "HTTPS_PROXY"; for http only the
// lower-case "http_proxy", since HTTP_PROXY can be set by a web server's
// CGI environment from a request header), then "all_proxy" / "ALL_PROXY".
// Empty values count as unset.
std::string proxy_from_env(std::string_view scheme, std::string_view host, const EnvLookup &env);

// Proxy kinds, numbered as the tool's proxy type setting.
enum class ProxyType : int {
  kHttp = 0,
  kHttp10 = 1,
  kHttps = 2,
  kHttps2 = 3,
  kSocks4 = 4,
  kSocks5 = 5,
  kSocks4a = 6,
  kSocks5h = 7,
};

struct ProxyAddress {
  ProxyType type = ProxyType::kHttp;
  std::string host;  // IPv6 without brackets
  int port = 0;
  std::string user, password;  // percent-decoded
  bool has_user = false;
};

enum class ProxyParse { kOk, kBadScheme, kMalformed };

// Parses "[scheme://][user[:password]@]host[:port][/]". Without a scheme
// `fallback` is used. The port defaults to 1080, 443 for https.
ProxyParse parse_proxy(std::string_view text, ProxyType fallback, ProxyAddress *out);

}  // namespace vorp::proxy
