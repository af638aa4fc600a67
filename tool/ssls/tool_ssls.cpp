// Stand-ins until the session file is built; operate only calls these when
// the library reports that it can export sessions.
#include "ssls/tool_ssls.h"

#include "core/tool_cfgable.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

int tool_ssls_load(ToolConfig *config, ToolShare *share, const char *filename) {
  (void)share;
  errorf(config->global, "cannot load TLS sessions from '%s': not built yet", filename);
  return VORP_NOT_BUILT_IN;
}

int tool_ssls_save(ToolConfig *config, ToolShare *share, const char *filename) {
  (void)share;
  errorf(config->global, "cannot save TLS sessions to '%s': not built yet", filename);
  return VORP_NOT_BUILT_IN;
}
