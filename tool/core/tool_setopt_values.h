// The tool keeps its own numbers for enumerated settings (the HTTP version
// options store 1, 2, 3, 5, 30, 31); the library names its values in
// vorp/easy.h. These turn one into the other at the seam, and nothing else
// passes such a number across.
#pragma once

#include <cstdint>

#include "core/tool_cfgable.h"

// HTTP version option number (0 none) -> VORP_HTTP_VERSION_*; -1 unknown.
long library_http_version(int32_t tool_version);
// Proxy kind -> VORP_PROXY_*.
long library_proxy_type(ProxyKind kind);
// AUTH_* bits -> VORP_AUTH_* bits (AUTH_ANY stays every bit but 16).
long library_auth_bits(uint32_t tool_bits);
// Time condition (0 none, 1 modified since, 2 unmodified since, 3 last
// modified) -> VORP_TIMECOND_*.
long library_time_condition(int32_t tool_cond);
// The netrc options -> VORP_NETRC_*.
long library_netrc_mode(const ToolConfig *config);
