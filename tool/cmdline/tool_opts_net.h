// Handlers of the options for FTP, SSH, mail, TELNET, TFTP and GSS-API, the
// allowed protocols, the network settings and the time, speed, size and
// retry limits.
#pragma once

#include <cstdint>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_options.h"

struct ToolConfig;

// Options without argument; `toggle` is false for --no-. PARAM_NOT_BUILT for
// options of other groups.
ParamResult net_option_flag(OptionCode code, bool toggle, ToolConfig *config);
// Options with an argument.
ParamResult net_option_arg(OptionCode code, const char *arg, ToolConfig *config);

// The value of a type-of-service name ("EF", "CS1", ...; exact case), or -1.
int ip_tos_value(const char *name);
