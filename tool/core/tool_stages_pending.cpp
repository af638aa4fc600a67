// Stand-ins for stages whose modules are not built yet. Each one fails or
// does nothing visibly; none pretends to have done work. Delete a stand-in
// when its real definition lands.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/tool_callbacks.h"
#include "core/tool_cfgable.h"
#include "core/tool_setopt.h"
#include "core/tool_stages.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

// The groups after HTTP: until they land, only what resuming, timeouts,
// limits and file times need.
int config2setopts_groups(ToolConfig *config, PerTransfer *per, VorpEasy *handle,
                          const char *scheme) {
  (void)per;
  (void)scheme;
  vorp_easy_setopt(handle, VORPOPT_LOW_SPEED_LIMIT, static_cast<long>(config->speed_limit));
  vorp_easy_setopt(handle, VORPOPT_LOW_SPEED_TIME, static_cast<long>(config->speed_time));
  vorp_easy_setopt(handle, VORPOPT_MAX_SEND_SPEED, static_cast<long long>(config->limit_rate_send));
  vorp_easy_setopt(handle, VORPOPT_MAX_RECV_SPEED, static_cast<long long>(config->limit_rate_recv));
  vorp_easy_setopt(handle, VORPOPT_RESUME_FROM,
                   static_cast<long long>(config->continue_at_set ? config->continue_at : 0));
  if (config->remote_time || config->no_body) vorp_easy_setopt(handle, VORPOPT_FILE_TIME, true);
  vorp_easy_setopt(handle, VORPOPT_TIME_CONDITION, static_cast<long>(config->time_cond));
  vorp_easy_setopt(handle, VORPOPT_TIME_VALUE, static_cast<long long>(config->time_cond_value));
  vorp_easy_setopt(handle, VORPOPT_CONNECT_TIMEOUT_MS, static_cast<long>(config->connect_timeout));
  if (config->max_filesize)
    vorp_easy_setopt(handle, VORPOPT_MAX_FILE_SIZE, static_cast<long long>(config->max_filesize));
  return VORP_OK;
}
