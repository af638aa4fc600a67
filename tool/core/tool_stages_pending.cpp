// Stand-ins for stages whose modules are not built yet. Each one fails or
// does nothing visibly; none pretends to have done work. Delete a stand-in
// when its real definition lands.
#include "core/tool_cfgable.h"
#include "core/tool_stages.h"
#include "core/tool_transfer.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

int serial_transfers(GlobalSettings *global, ToolShare *share) {
  (void)share;
  errorf(global, "transfers are not built yet");
  return VORP_FAILED_INIT;
}

int parallel_transfers(GlobalSettings *global, ToolShare *share) {
  (void)share;
  errorf(global, "parallel transfers are not built yet");
  return VORP_FAILED_INIT;
}

// No transfer can be planned yet, so none reaches this step.
int finish_transfer(GlobalSettings *global, PerTransfer *per, int result, bool *retry,
                    int64_t *delay_ms) {
  (void)global;
  (void)per;
  *retry = false;
  *delay_ms = 0;
  return result;
}

