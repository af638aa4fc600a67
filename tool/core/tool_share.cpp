/*
 * Wraps one library share handle together with the flag that says whether connections are shared
 * through it. Creation gives back a complete wrapper or null, and freeing cleans up the handle
 * before the wrapper.
 */
#include "core/tool_share.h"

#include <new>

#include "vorp/share.h"

struct ToolShare {
  VorpShare *handle = nullptr;
  bool share_connections = false;
};

ToolShare *tool_share_create(bool share_connections) {
  ToolShare *share = new (std::nothrow) ToolShare;
  if (!share) return nullptr;
  share->handle = vorp_share_init();
  if (!share->handle) {
    delete share;
    return nullptr;
  }
  share->share_connections = share_connections;
  // A kind this build cannot share is simply kept per transfer.
  vorp_share_share(share->handle, VORP_SHARE_COOKIES);
  vorp_share_share(share->handle, VORP_SHARE_DNS);
  vorp_share_share(share->handle, VORP_SHARE_TLS_SESSIONS);
  vorp_share_share(share->handle, VORP_SHARE_PSL);
  vorp_share_share(share->handle, VORP_SHARE_HSTS);
  if (share_connections) vorp_share_share(share->handle, VORP_SHARE_CONNECTIONS);
  return share;
}

void tool_share_free(ToolShare *share) {
  if (!share) return;
  vorp_share_cleanup(share->handle);
  delete share;
}

// Reads through the pointer without a test, so share must not be null here, unlike in
// tool_share_free and tool_share_handle.
bool tool_share_connections(const ToolShare *share) { return share->share_connections; }

VorpShare *tool_share_handle(const ToolShare *share) { return share ? share->handle : nullptr; }
