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

