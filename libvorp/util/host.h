// Host names as the cookie, HSTS and no-proxy rules compare them.
#pragma once

#include <string_view>

namespace vorp::util {

// `host` without IPv6 brackets and without the trailing dot of a fully
// qualified name: "[::1]" is "::1", "example.com." is "example.com".
inline std::string_view bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

}  // namespace vorp::util
