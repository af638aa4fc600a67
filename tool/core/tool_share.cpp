#include "core/tool_share.h"

#include <new>

// The library has no share handle yet; until it does, this record only
// remembers what is to be shared, and option setup attaches nothing.
struct ToolShare {
  bool share_connections = false;
};

ToolShare *tool_share_create(bool share_connections) {
  ToolShare *share = new (std::nothrow) ToolShare;
  if (share) share->share_connections = share_connections;
  return share;
}

void tool_share_free(ToolShare *share) { delete share; }

bool tool_share_connections(const ToolShare *share) { return share->share_connections; }
