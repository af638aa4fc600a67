// Share handles: what transfers attached to one handle have in common.
#include <new>

#include "core/handles.h"
#include "engine/tls_link.h"

VorpShare *vorp_share_init() { return new (std::nothrow) VorpShare; }

namespace {

int toggle(VorpShare *s, VorpShareData what, bool on) {
  if (!s) return VORPSH_INVALID;
  if (s->state.users > 0) return VORPSH_IN_USE;
  auto &st = s->state;
  switch (what) {
    case VORP_SHARE_CONNECTIONS: st.share_connections = on; break;
    case VORP_SHARE_DNS: st.share_dns = on; break;
    // Held for the features that use them (cookies, TLS, HSTS come later);
    // keeping the flag lets callers set up the handle the same way today.
    case VORP_SHARE_COOKIES: st.share_cookies = on; break;
    case VORP_SHARE_TLS_SESSIONS: st.share_tls_sessions = on; break;
    case VORP_SHARE_PSL: st.share_psl = on; break;
    case VORP_SHARE_HSTS: st.share_hsts = on; break;
    default: return VORPSH_BAD_OPTION;
  }
  if (!on && what == VORP_SHARE_CONNECTIONS) st.pool.clear();
  return VORP_OK;
}

}  // namespace

int vorp_share_share(VorpShare *s, VorpShareData what) { return toggle(s, what, true); }
int vorp_share_unshare(VorpShare *s, VorpShareData what) { return toggle(s, what, false); }

int vorp_share_cleanup(VorpShare *s) {
  if (!s) return VORPSH_INVALID;
  if (s->state.users > 0) return VORPSH_IN_USE;
  vorp::engine::forget_share_sessions(&s->state);
  delete s;
  return VORP_OK;
}

const char *vorp_share_strerror(int code) {
  switch (code) {
    case VORP_OK: return "No error";
    case VORPSH_BAD_OPTION: return "Unknown share setting";
    case VORPSH_IN_USE: return "Share handle is in use";
    case VORPSH_INVALID: return "Invalid share handle";
    case VORPSH_NOT_BUILT_IN: return "Feature not built into this libvorp";
    default: return "Unknown error";
  }
}
