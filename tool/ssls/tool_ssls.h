#pragma once

// The TLS session file: sessions loaded into the run's share handle before
// the first transfer and saved from it after the last.
//
// File format: optional "#" comment lines, then one line per session,
// "<base64 lookup hash>:<base64 session data>\n".

#include <cstddef>

struct ToolConfig;
struct ToolShare;

int tool_ssls_load(ToolConfig *config, ToolShare *share, const char *filename);
int tool_ssls_save(ToolConfig *config, ToolShare *share, const char *filename);

// One session as the library exports it. `key` names the peer; the tool only
// uses it in messages.
struct SslsSession {
  const char *key;
  const unsigned char *hash;  // the library's salted hash of the peer identity
  size_t hash_len;
  const unsigned char *data;
  size_t data_len;
};

// Called once per exported session; a non-zero result stops the export and
// becomes its result.
using SslsExportCallback = int (*)(void *user, const SslsSession *session);

// What the session file needs from the transfer library, as calls on an
// auxiliary handle attached to the share. The default set uses libvorp;
// tests substitute their own.
struct SslsLibrary {
  // A new auxiliary handle; null with *rc set when it cannot be made.
  void *(*open)(ToolConfig *config, ToolShare *share, int *rc);
  void (*close)(void *handle);
  // 0, or the library's reason for rejecting the session.
  int (*import_session)(void *handle, const unsigned char *hash, size_t hash_len,
                        const unsigned char *data, size_t data_len);
  // Calls `cb` for every session of the share; the first non-zero callback
  // result, or the walk's own result.
  int (*export_sessions)(void *handle, SslsExportCallback cb, void *user);
};

extern const SslsLibrary ssls_libvorp;

// Longest session line, line feed excluded.
constexpr size_t kSslsLineMax = 65535;

int tool_ssls_load_with(const SslsLibrary *lib, ToolConfig *config, ToolShare *share,
                        const char *filename);
int tool_ssls_save_with(const SslsLibrary *lib, ToolConfig *config, ToolShare *share,
                        const char *filename);
