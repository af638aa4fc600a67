#pragma once

// The run's share handle: cookies, resolver cache, TLS sessions,
// public-suffix data and HSTS state shared by every transfer of the run, and
// connections too unless transfers run in parallel. A tool-side wrapper so
// that operate and option setup do not depend on how the library spells it.

struct ToolShare;

// Null when memory runs out.
ToolShare *tool_share_create(bool share_connections);
void tool_share_free(ToolShare *share);
bool tool_share_connections(const ToolShare *share);

struct VorpShare;
// The library's share handle inside; null for a null wrapper.
VorpShare *tool_share_handle(const ToolShare *share);
