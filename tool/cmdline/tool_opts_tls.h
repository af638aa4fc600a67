// Handlers of the TLS options (server, proxy and DNS-over-HTTPS connections),
// the proxy choices and the proxy authentication options.
#pragma once

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_options.h"

struct ToolConfig;

// Options without argument; `toggle` is false for --no-. PARAM_NOT_BUILT for
// options of other groups.
ParamResult tls_option_flag(OptionCode code, bool toggle, ToolConfig *config);
// Options with an argument.
ParamResult tls_option_arg(OptionCode code, const char *arg, ToolConfig *config);
