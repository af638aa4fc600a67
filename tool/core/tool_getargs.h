#pragma once

// Per-section preparation after all options are read: JSON request headers,
// passwords asked for on the terminal, the default user agent.
// int get_args(ToolConfig *config, size_t index) is declared in
// core/tool_stages.h.

#include <cstddef>

#include "core/tool_cfgable.h"
#include "core/tool_stages.h"

// True when an entry of `headers` starts with `name` (any case) followed
// directly by ':' or ';'.
bool header_present(const StringList &headers, const char *name);

// Asks for the password of a "user" credential that has none (no ':' in it
// and not starting with ';') and appends ":password" to it. `kind` is
// "host" or "proxy"; `index` counts sections from 0. 0, or 27.
int prompt_password(const char *kind, size_t index, bool last, OptString *credential);

// Shows `prompt` on the error stream and reads one line from the
// controlling terminal (standard input when there is none) with echo off.
// Returns `buffer`, holding the line without its line feed.
char *getpass_r(const char *prompt, char *buffer, size_t size);
