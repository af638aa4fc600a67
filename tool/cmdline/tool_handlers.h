// Option handlers, grouped by area. Each group returns PARAM_NOT_BUILT for an
// option it does not handle, so the dispatcher can ask the next group.
#pragma once

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_options.h"

struct ToolConfig;

// Run control, output, progress and tracing.
// Options without argument (kinds 0 and 1); `toggle` is false for --no-.
ParamResult run_option_flag(OptionCode code, bool toggle, ToolConfig *config);
// Options with an argument.
ParamResult run_option_arg(OptionCode code, const char *arg, ToolConfig *config);

// The trace configuration list of --trace-config and -v: "ids,-time,+all".
int apply_trace_config(GlobalSettings *global, const char *list);
