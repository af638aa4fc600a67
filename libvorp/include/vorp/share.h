// libvorp share handle: state shared by the transfers attached to it.
#pragma once

#include <cstddef>

#include "vorp/vorp.h"

struct VorpShare;

// What a share handle holds, one role per kind of state.
enum VorpShareData : int {
  VORP_SHARE_COOKIES = 1,
  VORP_SHARE_DNS = 2,  // the resolver cache
  VORP_SHARE_TLS_SESSIONS = 3,
  VORP_SHARE_CONNECTIONS = 4,
  VORP_SHARE_PSL = 5,
  VORP_SHARE_HSTS = 6,
};

// Results besides VORP_OK.
enum : int {
  VORPSH_BAD_OPTION = 1,
  VORPSH_IN_USE = 2,
  VORPSH_INVALID = 3,
  VORPSH_NOT_BUILT_IN = 5
};

VorpShare *vorp_share_init();
// Starts or stops sharing one kind of state. Refused while transfers use
// the handle.
int vorp_share_share(VorpShare *share, VorpShareData what);
int vorp_share_unshare(VorpShare *share, VorpShareData what);
// Refused (VORPSH_IN_USE) while a transfer still uses it.
int vorp_share_cleanup(VorpShare *share);
const char *vorp_share_strerror(int code);
