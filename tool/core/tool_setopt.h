#pragma once

// Helpers shared by the groups of option setup.

#include "core/tool_cfgable.h"
#include "vorp/easy.h"

struct PerTransfer;

// Passes `list` as a library string list that lives as long as the
// transfer; an empty list passes null. 0 or the library's answer, 27 when
// the list cannot be built.
int setopt_list(PerTransfer *per, VorpOpt role, const StringList &list);

// A text setting that is passed even when unset (null resets the role).
inline int setopt_str(VorpEasy *handle, VorpOpt role, const OptString &value) {
  return vorp_easy_setopt(handle, role,
                          value ? value->c_str() : static_cast<const char *>(nullptr));
}

// The groups after HTTP (FTP, limits and resume, SSH, TLS, network, mail),
// given the scheme token of the transfer's URL ("?" when it did not parse).
int config2setopts_groups(ToolConfig *config, PerTransfer *per, VorpEasy *handle,
                          const char *scheme);
