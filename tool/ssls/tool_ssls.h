#pragma once

// The TLS session file: sessions loaded into the run's share handle before
// the first transfer and saved from it after the last.

struct ToolConfig;
struct ToolShare;

int tool_ssls_load(ToolConfig *config, ToolShare *share, const char *filename);
int tool_ssls_save(ToolConfig *config, ToolShare *share, const char *filename);
