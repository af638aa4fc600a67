// The cookie jar and the HSTS and alt-svc caches: read once, written at the end.

#include "engine/transfer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>

#include "auth/netrc.h"
#include "engine/clock.h"
#include "engine/http_handler.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "proto/http1/request.h"
#include "proxy/haproxy.h"
#include "util/ascii.h"
#include "vorp/date.h"
#include "vorp/url.h"

namespace vorp::engine {

// Picks where cookies and HSTS entries live, the share or the transfer itself, and moves them and
// the alt-svc entries between memory and the files named in the settings. cookie_store() and
// hsts_cache() make that choice for loading, lookup and saving alike, so what was read into a
// share is also written back from it. Alt-svc entries stay with the transfer. load_caches() has to
// run before hsts_upgrade() can find a host known only from the file, and save_caches() comes
// last.
cookie::CookieStore *Transfer::cookie_store() {
  if (set.share && set.share->share_cookies) return &set.share->cookies;
  return &own_cookies_;
}

// An empty path counts as "/", so a URL that ends at the host still has a path to match cookies
// against. host_ and path_ are filled in by plan_route(), which must have run for the current URL.
cookie::Origin Transfer::cookie_origin() const {
  cookie::Origin o;
  o.host = host_;
  o.path = path_.empty() ? std::string_view("/") : std::string_view(path_);
  o.secure = cookie::is_secure_origin(scheme_, host_);
  return o;
}

// The list of files already read must belong to the same place as the store: the share's list for
// the share's cookies, else the transfer's own. Otherwise a second transfer on a share would load
// the file again.
void Transfer::load_cookie_files() {
  // Each file is read once into its store, so cookies set by earlier
  // transfers are not overwritten by the file's older copy.
  std::vector<std::string> &done =
      set.share && set.share->share_cookies ? set.share->cookie_files_read : own_cookie_files_read_;
  cookie::CookieStore *store = cookie_store();
  int64_t now = static_cast<int64_t>(time(nullptr));
  for (const std::string &path : set.cookie_files) {
    if (path.empty() || std::find(done.begin(), done.end(), path) != done.end()) continue;
    // Recorded before the read, so a file that fails is reported once and not tried again.
    done.push_back(path);
    int err = 0;
    if (path == "-") {
      // Standard input, as for other file arguments.
      std::string text;
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, n);
      store->load_text(text, set.cookie_session, now);
    } else {
      err = cookie::load_file(store, path, set.cookie_session, now);
    }
    // Session cookies of this run stay; only the files' ones are junked.
    if (err != 0) note("Could not read cookies from " + path + ": " + strerror(err) + "\n");
  }
}

hsts::Cache *Transfer::hsts_cache() {
  if (set.share && set.share->share_hsts) return &set.share->hsts;
  return &own_hsts_;
}

void Transfer::load_caches() {
  int64_t now = static_cast<int64_t>(time(nullptr));
  if (set.hsts_set && !set.hsts_file.empty()) {
    std::vector<std::string> &done =
        set.share && set.share->share_hsts ? set.share->hsts_files_read : own_hsts_read_;
    if (std::find(done.begin(), done.end(), set.hsts_file) == done.end()) {
      done.push_back(set.hsts_file);
      int err = hsts_cache()->load_file(set.hsts_file, now);
      // A missing file is normal on a first run, since save_caches() is what writes it, so ENOENT
      // passes without a note.
      if (err != 0 && err != ENOENT)
        note("Could not read the HSTS file " + set.hsts_file + ": " + strerror(err) + "\n");
    }
  }
  // Only the last file name is remembered here, not a list: naming a, then b, then a again reads a
  // twice, where the HSTS list above would skip the second a.
  if (set.altsvc_set && !set.altsvc_file.empty() &&
      (!altsvc_loaded_ || altsvc_read_ != set.altsvc_file)) {
    altsvc_loaded_ = true;
    altsvc_read_ = set.altsvc_file;
    int err = altsvc_.load_file(set.altsvc_file, now);
    if (err != 0 && err != ENOENT)
      note("Could not read the alt-svc file " + set.altsvc_file + ": " + strerror(err) + "\n");
  }
}

int Transfer::hsts_upgrade() {
  std::string host;
  // The cache is asked for the ASCII, lower-case form of the name. A URL whose host cannot be read
  // is let through here, because plan_route() reports it.
  if (vorp_url_get(url_, VORP_UPART_HOST, &host, VORP_UF_PUNYCODE) != VORP_URL_OK) return VORP_OK;
  if (!hsts_cache()->should_upgrade(ascii::lowered(host), static_cast<int64_t>(time(nullptr))))
    return VORP_OK;
  // Only the scheme changes; an explicit port other than 80 stays.
  std::string port;
  // Flag 0 asks only for a port written in the URL; VORP_UF_DEFAULT_PORT, which plan_route() uses,
  // would make every URL seem to have one.
  bool explicit_port = vorp_url_get(url_, VORP_UPART_PORT, &port, 0) == VORP_URL_OK;
  if (vorp_url_set(url_, VORP_UPART_SCHEME, "https", 0) != VORP_URL_OK)
    return fail(VORP_URL_MALFORMAT, "Could not switch the URL to https");
  if (explicit_port && port == "80") vorp_url_set(url_, VORP_UPART_PORT, nullptr, 0);
  std::string url;
  vorp_url_get(url_, VORP_UPART_URL, &url, 0);
  note("Switched from HTTP to HTTPS due to HSTS => " + url + "\n");
  return begin_request();
}

void Transfer::save_caches() {
  // Without a transfer nothing was read: writing would empty the files.
  if (!ran_) return;
  int64_t now = static_cast<int64_t>(time(nullptr));
  FILE *warn = set.err_stream ? set.err_stream : stderr;
  if (set.hsts_set && !set.hsts_file.empty()) {
    int err = hsts_cache()->save_file(set.hsts_file, now);
    if (err != 0)
      fprintf(warn, "Warning: failed to save the HSTS cache in %s: %s\n", set.hsts_file.c_str(),
              strerror(err));
  }
  if (set.altsvc_set && !set.altsvc_file.empty()) {
    int err = altsvc_.save_file(set.altsvc_file, now);
    if (err != 0)
      fprintf(warn, "Warning: failed to save the alt-svc cache in %s: %s\n",
              set.altsvc_file.c_str(), strerror(err));
  }
  // This return leaves the whole function, so anything else to be saved has to go above it.
  if (set.cookie_jar.empty()) return;
  cookie::CookieStore *store = cookie_store();
  int err = 0;
  if (set.cookie_jar == "-") {
    std::string text = store->save_text(now);
    // A short fwrite() need not set errno, so EIO stands in to give the warning below a reason.
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size()) err = EIO;
    fflush(stdout);
  } else {
    err = cookie::save_file(*store, set.cookie_jar, now);
  }
  if (err != 0) {
    // Losing the jar quietly would lose the session: say so.
    FILE *f = set.err_stream ? set.err_stream : stderr;
    fprintf(f, "Warning: failed to save cookies in %s: %s\n", set.cookie_jar.c_str(),
            strerror(err));
  }
}

}  // namespace vorp::engine
