/*
 * Turns the tool's own numbers and flags for HTTP version, proxy kind, authentication, time
 * condition and netrc into the values the library expects. The functions are lookups without
 * state, and they differ in what unmatched input gives: an error mark, a default or nothing.
 */
#include "core/tool_setopt_values.h"

#include "vorp/easy.h"

long library_http_version(int32_t tool_version) {
  switch (tool_version) {
    case 0: return VORP_HTTP_VERSION_ANY;
    case 1: return VORP_HTTP_VERSION_1_0;
    case 2: return VORP_HTTP_VERSION_1_1;
    case 3: return VORP_HTTP_VERSION_2;
    case 5: return VORP_HTTP_VERSION_2_PRIOR;
    case 30: return VORP_HTTP_VERSION_3;
    case 31: return VORP_HTTP_VERSION_3_ONLY;
    default: return -1;
  }
}

long library_proxy_type(ProxyKind kind) {
  switch (kind) {
    case PROXY_HTTP: return VORP_PROXY_HTTP;
    case PROXY_HTTP_1_0: return VORP_PROXY_HTTP_1_0;
    case PROXY_HTTPS: return VORP_PROXY_HTTPS;
    case PROXY_HTTPS_HTTP2: return VORP_PROXY_HTTPS2;
    case PROXY_SOCKS4: return VORP_PROXY_SOCKS4;
    case PROXY_SOCKS5: return VORP_PROXY_SOCKS5;
    case PROXY_SOCKS4A: return VORP_PROXY_SOCKS4A;
    case PROXY_SOCKS5_HOSTNAME: return VORP_PROXY_SOCKS5_HOSTNAME;
  }
  return VORP_PROXY_HTTP;
}

long library_auth_bits(uint32_t tool_bits) {
  // AUTH_ANY goes through as it is, because the table below would cut it down to the six listed
  // methods.
  if (tool_bits == AUTH_ANY) return static_cast<long>(AUTH_ANY);
  const struct {
    uint32_t tool;
    long library;
  } bits[] = {{AUTH_BASIC, VORP_AUTH_BASIC},         {AUTH_DIGEST, VORP_AUTH_DIGEST},
              {AUTH_NEGOTIATE, VORP_AUTH_NEGOTIATE}, {AUTH_NTLM, VORP_AUTH_NTLM},
              {AUTH_BEARER, VORP_AUTH_BEARER},       {AUTH_AWS_SIGV4, VORP_AUTH_AWS_SIGV4}};
  long out = 0;
  // Bits outside the table are dropped, so input with none of the six gives 0.
  for (const auto &b : bits)
    if (tool_bits & b.tool) out |= b.library;
  return out;
}

long library_time_condition(int32_t tool_cond) {
  switch (tool_cond) {
    case 1: return VORP_TIMECOND_IF_MODIFIED_SINCE;
    case 2: return VORP_TIMECOND_IF_UNMODIFIED_SINCE;
    case 3: return VORP_TIMECOND_LAST_MODIFIED;
    default: return VORP_TIMECOND_NONE;
  }
}

long library_netrc_mode(const ToolConfig *config) {
  // Optional is tested first and so wins when netrc or netrc_file is set as well.
  if (config->netrc_optional) return VORP_NETRC_OPTIONAL;
  if (config->netrc || config->netrc_file) return VORP_NETRC_REQUIRED;
  return VORP_NETRC_IGNORED;
}
