// Credentials for the server and the choice of proxy.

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

namespace {

// Splits proxies in two groups for pick_proxy: a pre-proxy must pass this test, and a main proxy
// that fails it is treated as one that speaks HTTP.
bool is_socks(proxy::ProxyType t) {
  return t == proxy::ProxyType::kSocks4 || t == proxy::ProxyType::kSocks4a ||
         t == proxy::ProxyType::kSocks5 || t == proxy::ProxyType::kSocks5h;
}

// A colon in the host marks an IPv6 literal, which gets brackets so that the port stays distinct:
// "::1" and 1080 give "[::1]:1080". The host must come without brackets, or they would be doubled.
std::string host_port(const std::string &host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

// Gathers a user and password from the option, the URL or .netrc, then sets up either sigv4_ or
// auth_, not both. With nothing usable it returns VORP_OK with auth_ null.
int Transfer::setup_auth() {
  auth_.reset();
  auth::Credentials cred;
  bool have_user = false;
  std::string url_user, url_pass;
  bool url_has_user = vorp_url_get(url_, VORP_UPART_USER, &url_user, VORP_UF_DECODE) == VORP_URL_OK;
  bool url_has_pass =
      vorp_url_get(url_, VORP_UPART_PASSWORD, &url_pass, VORP_UF_DECODE) == VORP_URL_OK;
  if (set.userpwd_set) {
    // The first colon splits, so a password may hold colons: "me:a:b" gives user "me" and password
    // "a:b". Without a colon the whole text is the user and the password stays empty.
    size_t colon = set.userpwd.find(':');
    cred.user = set.userpwd.substr(0, colon);
    if (colon != std::string::npos) cred.password = set.userpwd.substr(colon + 1);
    have_user = true;
  } else if (url_has_user && set.netrc != 2) {
    cred.user = url_user;
    cred.password = url_pass;
    have_user = true;
  }
  // An explicit user option rules .netrc out. In mode 1 a URL with both user and password wins
  // too, but "user@host" still gets its password looked up here. In mode 2 the file is read
  // whatever the URL holds.
  if (set.netrc != 0 && !set.userpwd_set && !(have_user && url_has_pass && set.netrc == 1)) {
    std::string path =
        set.netrc_file.empty() ? auth::netrc_default_path(getenv("HOME")) : set.netrc_file;
    std::string text, host;
    vorp_url_get(url_, VORP_UPART_HOST, &host, VORP_UF_PUNYCODE);
    auth::NetrcResult r = auth::netrc_read_file(path, &text);
    // An unreadable file only leaves a trace note and the credentials found so far stand, whereas
    // a malformed one ends the transfer below.
    if (r == auth::NetrcResult::kFileError) {
      note("Could not read the .netrc file " + path + "\n");
    } else {
      auth::NetrcEntry e;
      size_t line = 0;
      r = auth::netrc_lookup(text, host, url_has_user ? url_user : std::string(), &e, &line);
      if (r == auth::NetrcResult::kSyntaxError)
        return fail(VORP_NETRC_MALFORMED,
                    ".netrc parser error in " + path + " line " + std::to_string(line));
      if (r == auth::NetrcResult::kFound) {
        // An entry may lack a login; then the URL's user is kept and only the password comes from
        // the file.
        if (e.has_login)
          cred.user = e.login;
        else if (url_has_user)
          cred.user = url_user;
        cred.password = e.password;
        have_user = true;
      }
    }
  }
  cred.bearer = set.bearer;
  uint32_t allowed = static_cast<uint32_t>(set.http_auth);
  // Signing is asked for by its setting; the method bit alone (as "any
  // method" sets it) does not sign.
  sigv4_.reset();
  if (set.aws_sigv4_set && (allowed == 0 || (allowed & auth::kAwsSigV4))) {
    if (!have_user) {
      note("Request signing needs a user (key) and password (secret); requests go unsigned\n");
    } else {
      auth::SigV4Params p;
      if (!auth::parse_sigv4_setting(set.aws_sigv4, &p))
        return fail(VORP_BAD_FUNCTION_ARGUMENT, "Bad request signing setting: " + set.aws_sigv4);
      sigv4_ = std::move(p);
      // The user serves as signing key and the password as secret. Returning here leaves auth_
      // null, so no challenge method runs beside the signature.
      sigv4_key_ = cred.user;
      sigv4_secret_ = cred.password;
      return VORP_OK;
    }
  }
  // A bearer token alone, with no method chosen, implies the bearer method. If methods were chosen
  // without it, the token goes unused and no flow is made.
  if (allowed == 0 && !have_user && !set.bearer.empty()) allowed = auth::kBearer;
  if (!have_user && set.bearer.empty()) return VORP_OK;
  if (!have_user && !(allowed & auth::kBearer)) return VORP_OK;
  auth_ = std::make_unique<auth::AuthFlow>(allowed, std::move(cred));
  return VORP_OK;
}

// Weighs the first request's endpoint against the current one, so the answer can change after a
// redirect. It must be asked anew for each request.
bool Transfer::may_authorize() const {
  auth::Endpoint from{origin_scheme_, origin_host_, origin_port_};
  std::string h = ascii::lowered(host_);
  auth::Endpoint to{scheme_, h, port_};
  return auth::may_send_credentials(from, to, set.unrestricted_auth);
}

// Settles the route in order: Unix socket, no-proxy list, pre-proxy, then main proxy. The flags
// are cleared first, so each early VORP_OK means a direct connection unless a pre-proxy was
// already accepted.
int Transfer::pick_proxy(const std::string &target_host) {
  use_proxy_ = http_proxy_ = use_pre_ = false;
  if (!set.unix_socket.empty()) return VORP_OK;
  // The no-proxy list is asked for here and again by proxy_from_env: each
  // name is read from the environment once per transfer.
  const char *no_lower = nullptr, *no_upper = nullptr;
  bool read_lower = false, read_upper = false;
  // The done flag is separate from the value because null is a valid answer: an unset variable
  // would otherwise be looked up again.
  auto read = [](const char *name, const char **value, bool *done) {
    if (!*done) *value = getenv(name);
    *done = true;
    return *value;
  };
  auto env = [&](const char *name) -> std::optional<std::string> {
    // The option answers for both spellings, so the environment's lists are not consulted once it
    // is set.
    if (set.no_proxy_set && strcasecmp(name, "no_proxy") == 0) return set.no_proxy;
    const char *v = std::strcmp(name, "no_proxy") == 0   ? read(name, &no_lower, &read_lower)
                    : std::strcmp(name, "NO_PROXY") == 0 ? read(name, &no_upper, &read_upper)
                                                          : getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  // A host on the no-proxy list is reached directly, past the pre-proxy too.
  std::optional<std::string> list = env("no_proxy");
  // The upper-case name counts only when the lower-case one is unset; a variable that is set but
  // empty still counts as an answer.
  if (!list) list = env("NO_PROXY");
  if (list && proxy::noproxy_match(*list, target_host)) return VORP_OK;
  // An explicit proxy setting replaces the environment even when it is empty, which then means no
  // main proxy.
  std::string text = set.proxy_set ? set.proxy : proxy::proxy_from_env(scheme_, target_host, env);
  if (!set.pre_proxy.empty()) {
    // SOCKS only: it opens the way to the proxy (or to the server).
    proxy::ProxyAddress pre;
    proxy::ProxyParse pr = proxy::parse_proxy(set.pre_proxy, proxy::ProxyType::kSocks4, &pre);
    // An address that parses but is not SOCKS is turned into a scheme error, so both cases share
    // one message. Parsing into a local leaves pre_ untouched on failure.
    if (pr == proxy::ProxyParse::kOk && !is_socks(pre.type)) pr = proxy::ProxyParse::kBadScheme;
    if (pr == proxy::ProxyParse::kBadScheme)
      return fail(VORP_COULDNT_RESOLVE_PROXY,
                  "Unsupported pre-proxy scheme in '" + set.pre_proxy + "'");
    if (pr != proxy::ProxyParse::kOk)
      return fail(VORP_COULDNT_RESOLVE_PROXY,
                  "Malformed pre-proxy address '" + set.pre_proxy + "'");
    pre_ = std::move(pre);
    use_pre_ = true;
    info.proxy_used = 1;
  }
  // Without a main proxy use_proxy_ stays false, and a pre-proxy, if given, leads straight to the
  // server.
  if (text.empty()) {
    if (use_pre_) note("Uses pre-proxy " + host_port(pre_.host, pre_.port) + "\n");
    return VORP_OK;
  }
  proxy::ProxyAddress addr;
  proxy::ProxyParse pr =
      proxy::parse_proxy(text, static_cast<proxy::ProxyType>(set.proxy_type), &addr);
  if (pr == proxy::ProxyParse::kBadScheme)
    return fail(VORP_COULDNT_RESOLVE_PROXY, "Unsupported proxy scheme in '" + text + "'");
  if (pr != proxy::ProxyParse::kOk)
    return fail(VORP_COULDNT_RESOLVE_PROXY, "Malformed proxy address '" + text + "'");
  // The separate option overrides any user and password written in the proxy address.
  if (set.proxy_userpwd_set) {
    size_t colon = set.proxy_userpwd.find(':');
    addr.user = set.proxy_userpwd.substr(0, colon);
    addr.password = colon == std::string::npos ? "" : set.proxy_userpwd.substr(colon + 1);
    addr.has_user = true;
  }
  proxy_ = std::move(addr);
  use_proxy_ = true;
  info.proxy_used = 1;
  // https:// always goes through a tunnel: TLS runs end to end inside it.
  http_proxy_ = !is_socks(proxy_.type) && !set.proxy_tunnel && scheme_ != "https";
  // An existing flow is kept when this runs again for a later request, so its progress is not
  // lost. SOCKS credentials stay in proxy_ and get no flow.
  if (!is_socks(proxy_.type) && proxy_.has_user && !proxy_auth_) {
    auth::Credentials cred{proxy_.user, proxy_.password, {}};
    proxy_auth_ =
        std::make_unique<auth::AuthFlow>(static_cast<uint32_t>(set.proxy_auth), std::move(cred));
  }
  if (use_pre_) note("Uses pre-proxy " + host_port(pre_.host, pre_.port) + "\n");
  note("Uses proxy " + host_port(proxy_.host, proxy_.port) + "\n");
  return VORP_OK;
}

}  // namespace vorp::engine
