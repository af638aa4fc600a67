// libvorp multi handle: many transfers driven together on one event loop.
//
// Add transfer handles, then alternate vorp_multi_poll (waits for activity,
// at most the given time) and vorp_multi_perform (moves every transfer on as
// far as it can without blocking). Finished transfers are announced by
// vorp_multi_info_read; remove them before destroying or re-adding them.
#pragma once

#include "vorp/easy.h"

struct VorpMulti;

// Multi-handle results.
enum VorpMultiCode : int {
  VORPM_OK = 0,
  VORPM_BAD_HANDLE = 1,
  VORPM_BAD_EASY_HANDLE = 2,
  VORPM_OUT_OF_MEMORY = 3,
  VORPM_INTERNAL_ERROR = 4,
  VORPM_ADDED_ALREADY = 5,
  VORPM_RECURSIVE_API_CALL = 6,
  VORPM_UNKNOWN_OPTION = 7,
  VORPM_BAD_FUNCTION_ARGUMENT = 8,
};

enum VorpMultiOpt : int {
  VORPMOPT_MAX_TOTAL_CONNECTIONS = 1,  // 0: no limit
  VORPMOPT_MAX_HOST_CONNECTIONS = 2,
  VORPMOPT_MAX_CONNECTS = 3,  // size of the connection cache
};

enum : int { VORPMSG_DONE = 1 };

struct VorpMsg {
  int kind;          // VORPMSG_DONE
  VorpEasy *handle;  // the finished transfer
  int result;        // its result code
};

VorpMulti *vorp_multi_init();
// Removes what is still added, then releases the handle.
int vorp_multi_cleanup(VorpMulti *multi);
int vorp_multi_setopt(VorpMulti *multi, VorpMultiOpt role, long value);
int vorp_multi_add_handle(VorpMulti *multi, VorpEasy *handle);
int vorp_multi_remove_handle(VorpMulti *multi, VorpEasy *handle);
// Waits at most `timeout_ms` for socket activity or a timer; `activity` (may
// be null) gets the number of ready descriptors.
int vorp_multi_poll(VorpMulti *multi, int timeout_ms, int *activity);
// Interrupts a running vorp_multi_poll from anywhere (also a signal handler).
int vorp_multi_wakeup(VorpMulti *multi);
// Does all pending work; `running` gets the number of unfinished transfers.
int vorp_multi_perform(VorpMulti *multi, int *running);
// The next completion message, or null; `remaining` (may be null) gets how
// many are still queued. A message lives until the handle is removed.
VorpMsg *vorp_multi_info_read(VorpMulti *multi, int *remaining);
const char *vorp_multi_strerror(int code);
