// Moving a share's TLS sessions out and back in (the session file).
#include <ctime>

#include "core/handles.h"
#include "engine/tls_link.h"
#include "vorp/vorp.h"

namespace {

// Resolves an easy handle to the TLS session store of its share, then either walks that store
// through a C callback or feeds one serialized session back into it. Both calls need a handle
// whose share has TLS session sharing turned on, and otherwise answer VORP_BAD_FUNCTION_ARGUMENT.
vorp::tls::TlsSessionStore *store_of(VorpEasy *h) {
  if (!h) return nullptr;
  vorp::share::ShareState *share = h->xfer.set.share;
  if (!share || !share->share_tls_sessions) return nullptr;
  return &vorp::engine::share_sessions(share);
}

}  // namespace

int vorp_easy_tls_sessions_export(VorpEasy *h, VorpTlsSessionFunction fn, void *user) {
  vorp::tls::TlsSessionStore *store = store_of(h);
  if (!store || !fn) return VORP_BAD_FUNCTION_ARGUMENT;
  return store->export_all(
      [fn, user](const vorp::tls::ExportedSession &s) {
        // The struct owns nothing and only points into `s`, so the callback has to copy whatever
        // it needs after it returns.
        VorpTlsSession out = {
            s.peer.c_str(), reinterpret_cast<const unsigned char *>(s.hash.data()), s.hash.size(),
            reinterpret_cast<const unsigned char *>(s.data.data()), s.data.size()};
        return fn(user, &out);
      },
      time(nullptr));
}

int vorp_easy_tls_session_import(VorpEasy *h, const char *, const unsigned char *hash,
                                 size_t hash_len, const unsigned char *data, size_t data_len) {
  vorp::tls::TlsSessionStore *store = store_of(h);
  // A null pointer passes only with length 0, which makes a valid empty string_view below.
  if (!store || (!hash && hash_len) || (!data && data_len)) return VORP_BAD_FUNCTION_ARGUMENT;
  return store->import(std::string_view(reinterpret_cast<const char *>(hash), hash_len),
                       std::string_view(reinterpret_cast<const char *>(data), data_len),
                       time(nullptr));
}
