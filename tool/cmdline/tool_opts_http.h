// Handlers of the options that shape an HTTP request: method, body, query,
// headers, cookies, redirects, versions, conditions and authentication.
#pragma once

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_options.h"
#include "core/tool_cfgable.h"

// Options without argument; `toggle` is false for --no-. PARAM_NOT_BUILT for
// options of other groups.
ParamResult http_option_flag(OptionCode code, bool toggle, ToolConfig *config);
// Options with an argument.
ParamResult http_option_arg(OptionCode code, const char *arg, ToolConfig *config);

// Stores `req` into *store unless *store already holds another kind; then
// warns, naming both, and returns 1 (callers turn that into PARAM_BAD_USE).
int SetHTTPrequest(ToolConfig *config, HttpRequestKind req, HttpRequestKind *store);

// Comments on a custom method (-X) that the request kind makes pointless or
// that is unlikely to work (HEAD). A null method does nothing.
void customrequest_helper(ToolConfig *config, HttpRequestKind req, const char *method);
