// Transfer handles: settings by role, blocking perform, information items
// and response headers.
#include <climits>
#include <cstring>
#include <new>

#include "auth/auth.h"
#include "auth/sigv4.h"
#include "cookie/cookie.h"
#include "core/handles.h"
#include "engine/clock.h"
#include "engine/tls_link.h"
#include "util/ascii.h"
#include "vorp/mime.h"
#include "vorp/slist.h"

namespace {

using vorp::engine::Settings;

enum class Kind {
  kLong,
  kString,
  kPointer,
  kErrorBuffer,
  kSlist,
  kMime,
  kShare,
  kDataFn,
  kSeekFn,
  kProgressFn,
  kDebugFn,
  kSockoptFn,
  kOpenSocketFn,
};

struct Role {
  VorpOpt id;
  Kind kind;
  bool built;
};

// Every role this library knows; `built` is false where it is not
// implemented yet (setting it to anything but zero or null answers 4).
constexpr Role kRoles[] = {
    {VORPOPT_URL, Kind::kString, true},
    {VORPOPT_SHARE, Kind::kShare, true},
    {VORPOPT_QUICK_EXIT, Kind::kLong, true},
    {VORPOPT_VERBOSE, Kind::kLong, true},
    {VORPOPT_DEBUG_FUNCTION, Kind::kDebugFn, true},
    {VORPOPT_DEBUG_DATA, Kind::kPointer, true},
    {VORPOPT_BUFFER_SIZE, Kind::kLong, true},
    {VORPOPT_NO_PROGRESS, Kind::kLong, true},
    {VORPOPT_WRITE_FUNCTION, Kind::kDataFn, true},
    {VORPOPT_WRITE_DATA, Kind::kPointer, true},
    {VORPOPT_INTERLEAVE_DATA, Kind::kPointer, true},
    {VORPOPT_READ_FUNCTION, Kind::kDataFn, true},
    {VORPOPT_READ_DATA, Kind::kPointer, true},
    {VORPOPT_SEEK_FUNCTION, Kind::kSeekFn, true},
    {VORPOPT_SEEK_DATA, Kind::kPointer, true},
    {VORPOPT_PROGRESS_FUNCTION, Kind::kProgressFn, true},
    {VORPOPT_PROGRESS_DATA, Kind::kPointer, true},
    {VORPOPT_HEADER_FUNCTION, Kind::kDataFn, true},
    {VORPOPT_HEADER_DATA, Kind::kPointer, true},
    {VORPOPT_NO_BODY, Kind::kLong, true},
    {VORPOPT_ERROR_BUFFER, Kind::kErrorBuffer, true},
    {VORPOPT_PRIVATE, Kind::kPointer, true},
    {VORPOPT_STDERR, Kind::kPointer, true},
    {VORPOPT_UPLOAD, Kind::kLong, true},
    {VORPOPT_UPLOAD_SIZE, Kind::kLong, true},
    {VORPOPT_FAIL_ON_ERROR, Kind::kLong, true},
    {VORPOPT_TIMEOUT_MS, Kind::kLong, true},
    {VORPOPT_CONNECT_TIMEOUT_MS, Kind::kLong, true},
    {VORPOPT_LOW_SPEED_LIMIT, Kind::kLong, true},
    {VORPOPT_LOW_SPEED_TIME, Kind::kLong, true},
    {VORPOPT_MAX_SEND_SPEED, Kind::kLong, true},
    {VORPOPT_MAX_RECV_SPEED, Kind::kLong, true},
    {VORPOPT_RESUME_FROM, Kind::kLong, true},
    {VORPOPT_RANGE, Kind::kString, true},
    {VORPOPT_MAX_FILE_SIZE, Kind::kLong, true},
    {VORPOPT_FILE_TIME, Kind::kLong, true},
    {VORPOPT_TIME_CONDITION, Kind::kLong, true},
    {VORPOPT_TIME_VALUE, Kind::kLong, true},
    {VORPOPT_ALLOWED_PROTOCOLS, Kind::kString, true},
    {VORPOPT_REDIR_PROTOCOLS, Kind::kString, true},
    {VORPOPT_DEFAULT_PROTOCOL, Kind::kString, true},
    {VORPOPT_PATH_AS_IS, Kind::kLong, true},
    {VORPOPT_CRLF, Kind::kLong, false},
    {VORPOPT_TRANSFER_TEXT, Kind::kLong, false},
    {VORPOPT_APPEND, Kind::kLong, true},
    {VORPOPT_LIST_ONLY, Kind::kLong, false},
    {VORPOPT_NEW_FILE_PERMS, Kind::kLong, true},
    {VORPOPT_DISALLOW_USERNAME_IN_URL, Kind::kLong, true},
    {VORPOPT_WAIT_FOR_REUSE, Kind::kLong, true},
    {VORPOPT_FRESH_CONNECT, Kind::kLong, true},
    {VORPOPT_FORBID_REUSE, Kind::kLong, true},
    {VORPOPT_CUSTOM_REQUEST, Kind::kString, true},
    {VORPOPT_REQUEST_TARGET, Kind::kString, true},
    {VORPOPT_HTTP_HEADERS, Kind::kSlist, true},
    {VORPOPT_POST_FIELDS, Kind::kString, true},
    {VORPOPT_POST_FIELD_SIZE, Kind::kLong, true},
    {VORPOPT_POST, Kind::kLong, true},
    {VORPOPT_MIME_POST, Kind::kMime, true},
    {VORPOPT_MIME_OPTIONS, Kind::kLong, false},
    {VORPOPT_REFERER, Kind::kString, true},
    {VORPOPT_USER_AGENT, Kind::kString, true},
    {VORPOPT_FOLLOW_LOCATION, Kind::kLong, true},
    {VORPOPT_MAX_REDIRS, Kind::kLong, true},
    {VORPOPT_POST_REDIR, Kind::kLong, true},
    {VORPOPT_AUTO_REFERER, Kind::kLong, true},
    {VORPOPT_HTTP_VERSION, Kind::kLong, true},
    {VORPOPT_ACCEPT_ENCODING, Kind::kString, true},
    {VORPOPT_TRANSFER_ENCODING, Kind::kLong, true},
    {VORPOPT_CONTENT_DECODING, Kind::kLong, true},
    {VORPOPT_TRANSFER_DECODING, Kind::kLong, true},
    {VORPOPT_HTTP09_ALLOWED, Kind::kLong, true},
    {VORPOPT_EXPECT_100_TIMEOUT_MS, Kind::kLong, true},
    {VORPOPT_IGNORE_CONTENT_LENGTH, Kind::kLong, true},
    {VORPOPT_UNRESTRICTED_AUTH, Kind::kLong, true},
    {VORPOPT_PROXY_HEADERS, Kind::kSlist, true},
    {VORPOPT_HEADER_SEPARATE, Kind::kLong, true},
    {VORPOPT_HTTP_AUTH, Kind::kLong, true},
    {VORPOPT_USERPWD, Kind::kString, true},
    {VORPOPT_LOGIN_OPTIONS, Kind::kString, false},
    {VORPOPT_BEARER_TOKEN, Kind::kString, true},
    {VORPOPT_AWS_SIGV4, Kind::kString, true},
    {VORPOPT_NETRC, Kind::kLong, true},
    {VORPOPT_NETRC_FILE, Kind::kString, true},
    {VORPOPT_COOKIE, Kind::kString, true},
    {VORPOPT_COOKIE_FILE, Kind::kString, true},
    {VORPOPT_COOKIE_JAR, Kind::kString, true},
    {VORPOPT_COOKIE_SESSION, Kind::kLong, true},
    {VORPOPT_ALTSVC, Kind::kString, true},
    {VORPOPT_HSTS, Kind::kString, true},
    {VORPOPT_IP_RESOLVE, Kind::kLong, true},
    {VORPOPT_RESOLVE, Kind::kSlist, true},
    {VORPOPT_CONNECT_TO, Kind::kSlist, true},
    {VORPOPT_INTERFACE, Kind::kString, true},
    {VORPOPT_LOCAL_PORT, Kind::kLong, true},
    {VORPOPT_LOCAL_PORT_RANGE, Kind::kLong, true},
    {VORPOPT_TCP_NODELAY, Kind::kLong, true},
    {VORPOPT_TCP_FASTOPEN, Kind::kLong, false},
    {VORPOPT_TCP_KEEPALIVE, Kind::kLong, true},
    {VORPOPT_TCP_KEEPIDLE, Kind::kLong, true},
    {VORPOPT_TCP_KEEPINTVL, Kind::kLong, true},
    {VORPOPT_TCP_KEEPCNT, Kind::kLong, true},
    {VORPOPT_SOCKOPT_FUNCTION, Kind::kSockoptFn, true},
    {VORPOPT_SOCKOPT_DATA, Kind::kPointer, true},
    {VORPOPT_OPENSOCKET_FUNCTION, Kind::kOpenSocketFn, true},
    {VORPOPT_OPENSOCKET_DATA, Kind::kPointer, true},
    {VORPOPT_HAPPY_EYEBALLS_TIMEOUT_MS, Kind::kLong, true},
    {VORPOPT_UNIX_SOCKET_PATH, Kind::kString, true},
    {VORPOPT_ABSTRACT_UNIX_SOCKET, Kind::kString, true},
    {VORPOPT_DNS_SERVERS, Kind::kString, false},
    {VORPOPT_DNS_INTERFACE, Kind::kString, false},
    {VORPOPT_DNS_LOCAL_IP4, Kind::kString, false},
    {VORPOPT_DNS_LOCAL_IP6, Kind::kString, false},
    {VORPOPT_DOH_URL, Kind::kString, false},
    {VORPOPT_DNS_CACHE_TIMEOUT, Kind::kLong, true},
    {VORPOPT_PROXY, Kind::kString, true},
    {VORPOPT_PROXY_TYPE, Kind::kLong, true},
    {VORPOPT_PROXY_USERPWD, Kind::kString, true},
    {VORPOPT_HTTP_PROXY_TUNNEL, Kind::kLong, true},
    {VORPOPT_PRE_PROXY, Kind::kString, true},
    {VORPOPT_PROXY_AUTH, Kind::kLong, true},
    {VORPOPT_NO_PROXY, Kind::kString, true},
    {VORPOPT_SUPPRESS_CONNECT_HEADERS, Kind::kLong, true},
    {VORPOPT_PROXY_SERVICE_NAME, Kind::kString, false},
    {VORPOPT_HAPROXY_PROTOCOL, Kind::kLong, true},
    {VORPOPT_HAPROXY_CLIENT_IP, Kind::kString, true},
    {VORPOPT_SOCKS5_GSSAPI_NEC, Kind::kLong, false},
    {VORPOPT_SOCKS5_AUTH, Kind::kLong, true},
    {VORPOPT_SERVICE_NAME, Kind::kString, false},
    {VORPOPT_GSSAPI_DELEGATION, Kind::kLong, false},
    {VORPOPT_KRB_LEVEL, Kind::kString, false},
    {VORPOPT_CA_INFO, Kind::kString, true},
    {VORPOPT_PROXY_CA_INFO, Kind::kString, true},
    {VORPOPT_CA_PATH, Kind::kString, true},
    {VORPOPT_PROXY_CA_PATH, Kind::kString, true},
    {VORPOPT_CRL_FILE, Kind::kString, true},
    {VORPOPT_PROXY_CRL_FILE, Kind::kString, true},
    {VORPOPT_PINNED_PUBLIC_KEY, Kind::kString, true},
    {VORPOPT_PROXY_PINNED_PUBLIC_KEY, Kind::kString, true},
    {VORPOPT_TLS_CURVES, Kind::kString, true},
    {VORPOPT_TLS_SIGALGS, Kind::kString, true},
    {VORPOPT_CERT_INFO, Kind::kLong, true},
    {VORPOPT_CLIENT_CERT, Kind::kString, true},
    {VORPOPT_PROXY_CLIENT_CERT, Kind::kString, true},
    {VORPOPT_CLIENT_CERT_TYPE, Kind::kString, true},
    {VORPOPT_PROXY_CLIENT_CERT_TYPE, Kind::kString, true},
    {VORPOPT_CLIENT_KEY, Kind::kString, true},
    {VORPOPT_PROXY_CLIENT_KEY, Kind::kString, true},
    {VORPOPT_CLIENT_KEY_TYPE, Kind::kString, true},
    {VORPOPT_PROXY_CLIENT_KEY_TYPE, Kind::kString, true},
    {VORPOPT_KEY_PASSWORD, Kind::kString, true},
    {VORPOPT_PROXY_KEY_PASSWORD, Kind::kString, true},
    {VORPOPT_VERIFY_PEER, Kind::kLong, true},
    {VORPOPT_VERIFY_HOST, Kind::kLong, true},
    {VORPOPT_DOH_VERIFY_PEER, Kind::kLong, false},
    {VORPOPT_DOH_VERIFY_HOST, Kind::kLong, false},
    {VORPOPT_PROXY_VERIFY_PEER, Kind::kLong, true},
    {VORPOPT_PROXY_VERIFY_HOST, Kind::kLong, true},
    {VORPOPT_CERT_STATUS, Kind::kLong, true},
    {VORPOPT_DOH_CERT_STATUS, Kind::kLong, false},
    {VORPOPT_TLS_VERSION, Kind::kLong, true},
    {VORPOPT_PROXY_TLS_VERSION, Kind::kLong, true},
    {VORPOPT_TLS_OPTIONS, Kind::kLong, true},
    {VORPOPT_PROXY_TLS_OPTIONS, Kind::kLong, true},
    {VORPOPT_CIPHERS, Kind::kString, true},
    {VORPOPT_PROXY_CIPHERS, Kind::kString, true},
    {VORPOPT_TLS13_CIPHERS, Kind::kString, true},
    {VORPOPT_PROXY_TLS13_CIPHERS, Kind::kString, true},
    {VORPOPT_TLS_SESSION_CACHE, Kind::kLong, true},
    {VORPOPT_ECH, Kind::kString, false},
    {VORPOPT_CRYPTO_ENGINE, Kind::kString, false},
    {VORPOPT_USE_TLS, Kind::kLong, false},
    {VORPOPT_ALPN, Kind::kLong, true},
    {VORPOPT_TLS_AUTH_USER, Kind::kString, false},
    {VORPOPT_TLS_AUTH_PASSWORD, Kind::kString, false},
    {VORPOPT_TLS_AUTH_TYPE, Kind::kString, false},
    {VORPOPT_PROXY_TLS_AUTH_USER, Kind::kString, false},
    {VORPOPT_PROXY_TLS_AUTH_PASSWORD, Kind::kString, false},
    {VORPOPT_PROXY_TLS_AUTH_TYPE, Kind::kString, false},
    {VORPOPT_FTP_PORT, Kind::kString, false},
    {VORPOPT_FTP_USE_EPSV, Kind::kLong, false},
    {VORPOPT_FTP_USE_EPRT, Kind::kLong, false},
    {VORPOPT_FTP_SSL_CCC, Kind::kLong, false},
    {VORPOPT_FTP_ACCOUNT, Kind::kString, false},
    {VORPOPT_FTP_SKIP_PASV_IP, Kind::kLong, false},
    {VORPOPT_FTP_FILE_METHOD, Kind::kLong, false},
    {VORPOPT_FTP_ALTERNATIVE_TO_USER, Kind::kString, false},
    {VORPOPT_FTP_USE_PRET, Kind::kLong, false},
    {VORPOPT_FTP_CREATE_DIRS, Kind::kLong, false},
    {VORPOPT_QUOTE, Kind::kSlist, false},
    {VORPOPT_POST_QUOTE, Kind::kSlist, false},
    {VORPOPT_PRE_QUOTE, Kind::kSlist, false},
    {VORPOPT_SSH_PRIVATE_KEY, Kind::kString, false},
    {VORPOPT_SSH_PUBLIC_KEY, Kind::kString, false},
    {VORPOPT_SSH_HOST_KEY_MD5, Kind::kString, false},
    {VORPOPT_SSH_HOST_KEY_SHA256, Kind::kString, false},
    {VORPOPT_SSH_COMPRESSION, Kind::kLong, false},
    {VORPOPT_SSH_KNOWN_HOSTS, Kind::kString, false},
    {VORPOPT_MAIL_FROM, Kind::kString, false},
    {VORPOPT_MAIL_RCPT, Kind::kSlist, false},
    {VORPOPT_MAIL_RCPT_ALLOW_FAILS, Kind::kLong, false},
    {VORPOPT_MAIL_AUTH, Kind::kString, false},
    {VORPOPT_SASL_AUTHZID, Kind::kString, false},
    {VORPOPT_SASL_IR, Kind::kLong, false},
    {VORPOPT_UPLOAD_FLAGS, Kind::kLong, false},
    {VORPOPT_TELNET_OPTIONS, Kind::kSlist, false},
    {VORPOPT_TFTP_BLKSIZE, Kind::kLong, false},
    {VORPOPT_TFTP_NO_OPTIONS, Kind::kLong, false},
};

const Role *find_role(VorpOpt id) {
  for (const Role &r : kRoles)
    if (r.id == id) return &r;
  return nullptr;
}

// Checks the role against the kind of value given. `empty` tells whether the
// value asks for nothing, which even a role not built in accepts.
int check(VorpEasy *h, VorpOpt id, Kind kind, bool empty, const Role **out) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  const Role *r = find_role(id);
  if (!r) return VORP_UNKNOWN_OPTION;
  bool ok = r->kind == kind || (kind == Kind::kString && r->kind == Kind::kErrorBuffer) ||
            (kind == Kind::kPointer && r->kind == Kind::kErrorBuffer);
  if (!ok) return VORP_BAD_FUNCTION_ARGUMENT;
  if (!r->built) return empty ? VORP_OK : VORP_NOT_BUILT_IN;
  *out = r;
  return VORP_OK;
}

int set_number(VorpEasy *h, VorpOpt id, long long v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kLong, v == 0, &r);
  if (rc != VORP_OK || !r) return rc;
  Settings &s = h->xfer.set;
  long lv = v > LONG_MAX ? LONG_MAX : (v < LONG_MIN ? LONG_MIN : static_cast<long>(v));
  bool on = v != 0;
  switch (id) {
    case VORPOPT_QUICK_EXIT: s.quick_exit = on; break;
    case VORPOPT_VERBOSE: s.verbose = on; break;
    case VORPOPT_BUFFER_SIZE:
      if (v < 0) return VORP_BAD_FUNCTION_ARGUMENT;
      s.buffer_size = lv;
      break;
    case VORPOPT_NO_PROGRESS: s.no_progress = on; break;
    case VORPOPT_NO_BODY: s.no_body = on; break;
    case VORPOPT_UPLOAD: s.upload = on; break;
    case VORPOPT_UPLOAD_SIZE: s.upload_size = v; break;
    case VORPOPT_FAIL_ON_ERROR: s.fail_on_error = on; break;
    case VORPOPT_TIMEOUT_MS:
      if (v < 0) return VORP_BAD_FUNCTION_ARGUMENT;
      s.timeout_ms = lv;
      break;
    case VORPOPT_CONNECT_TIMEOUT_MS:
      if (v < 0) return VORP_BAD_FUNCTION_ARGUMENT;
      s.connect_timeout_ms = lv;
      break;
    case VORPOPT_LOW_SPEED_LIMIT: s.low_speed_limit = lv; break;
    case VORPOPT_LOW_SPEED_TIME: s.low_speed_time = lv; break;
    case VORPOPT_MAX_SEND_SPEED:
      if (v < 0) return VORP_BAD_FUNCTION_ARGUMENT;
      s.max_send_speed = v;
      break;
    case VORPOPT_MAX_RECV_SPEED:
      if (v < 0) return VORP_BAD_FUNCTION_ARGUMENT;
      s.max_recv_speed = v;
      break;
    case VORPOPT_RESUME_FROM: s.resume_from = v; break;
    case VORPOPT_MAX_FILE_SIZE:
      if (v < 0) return VORP_BAD_FUNCTION_ARGUMENT;
      s.max_file_size = v;
      break;
    case VORPOPT_FILE_TIME: s.file_time = on; break;
    case VORPOPT_TIME_CONDITION:
      if (v < 0 || v > VORP_TIMECOND_LAST_MODIFIED) return VORP_BAD_FUNCTION_ARGUMENT;
      s.time_condition = lv;
      break;
    case VORPOPT_TIME_VALUE: s.time_value = v; break;
    case VORPOPT_PATH_AS_IS: s.path_as_is = on; break;
    case VORPOPT_APPEND: s.append = on; break;
    case VORPOPT_NEW_FILE_PERMS: s.new_file_perms = lv; break;
    case VORPOPT_DISALLOW_USERNAME_IN_URL: s.disallow_username = on; break;
    case VORPOPT_WAIT_FOR_REUSE: s.wait_for_reuse = on; break;
    case VORPOPT_FRESH_CONNECT: s.fresh_connect = on; break;
    case VORPOPT_FORBID_REUSE: s.forbid_reuse = on; break;
    case VORPOPT_POST_FIELD_SIZE: s.post_field_size = v; break;
    case VORPOPT_POST: s.post = on; break;
    case VORPOPT_FOLLOW_LOCATION: s.follow_location = on; break;
    case VORPOPT_MAX_REDIRS: s.max_redirs = lv < -1 ? -1 : lv; break;
    case VORPOPT_POST_REDIR: s.post_redir = lv & 7; break;
    case VORPOPT_AUTO_REFERER: s.auto_referer = on; break;
    case VORPOPT_HTTP_VERSION:
      // HTTP/2 and 3 are not built in yet.
      if (v >= VORP_HTTP_VERSION_2) return VORP_NOT_BUILT_IN;
      if (v != 0 && v != VORP_HTTP_VERSION_1_0 && v != VORP_HTTP_VERSION_1_1)
        return VORP_BAD_FUNCTION_ARGUMENT;
      s.http_version = lv;
      break;
    case VORPOPT_TRANSFER_ENCODING: s.transfer_encoding = on; break;
    case VORPOPT_CONTENT_DECODING: s.content_decoding = on; break;
    case VORPOPT_TRANSFER_DECODING: s.transfer_decoding = on; break;
    case VORPOPT_HTTP09_ALLOWED: s.http09_allowed = on; break;
    case VORPOPT_EXPECT_100_TIMEOUT_MS: s.expect_100_timeout_ms = lv; break;
    case VORPOPT_IGNORE_CONTENT_LENGTH: s.ignore_content_length = on; break;
    // Custom headers never go to a proxy and proxy headers never to the
    // server, whatever this says: credentials are meant for one of them.
    case VORPOPT_HEADER_SEPARATE: break;
    case VORPOPT_PROXY_TYPE:
      if (v < 0 || v > 7) return VORP_BAD_FUNCTION_ARGUMENT;
      s.proxy_type = lv;
      break;
    case VORPOPT_HTTP_PROXY_TUNNEL: s.proxy_tunnel = on; break;
    case VORPOPT_PROXY_AUTH: s.proxy_auth = static_cast<long>(v & 0xFFFFFFFF); break;
    case VORPOPT_SUPPRESS_CONNECT_HEADERS: s.suppress_connect_headers = on; break;
    case VORPOPT_SOCKS5_AUTH: s.socks5_auth = lv; break;
    case VORPOPT_HAPROXY_PROTOCOL: s.haproxy_protocol = on; break;
    case VORPOPT_IP_RESOLVE:
      if (v != VORP_IPRESOLVE_ANY && v != VORP_IPRESOLVE_V4 && v != VORP_IPRESOLVE_V6)
        return VORP_BAD_FUNCTION_ARGUMENT;
      s.ip_resolve = lv;
      break;
    case VORPOPT_LOCAL_PORT:
      if (v < 0 || v > 65535) return VORP_BAD_FUNCTION_ARGUMENT;
      s.local_port = lv;
      break;
    case VORPOPT_LOCAL_PORT_RANGE:
      if (v < 0 || v > 65535) return VORP_BAD_FUNCTION_ARGUMENT;
      s.local_port_range = lv;
      break;
    case VORPOPT_TCP_NODELAY: s.tcp_nodelay = on; break;
    case VORPOPT_TCP_KEEPALIVE: s.tcp_keepalive = on; break;
    case VORPOPT_TCP_KEEPIDLE: s.tcp_keepidle = lv; break;
    case VORPOPT_TCP_KEEPINTVL: s.tcp_keepintvl = lv; break;
    case VORPOPT_TCP_KEEPCNT: s.tcp_keepcnt = lv; break;
    case VORPOPT_HAPPY_EYEBALLS_TIMEOUT_MS: s.happy_eyeballs_ms = lv; break;
    case VORPOPT_DNS_CACHE_TIMEOUT: s.dns_cache_timeout_s = lv; break;
    case VORPOPT_COOKIE_SESSION: s.cookie_session = on; break;
    case VORPOPT_UNRESTRICTED_AUTH: s.unrestricted_auth = on; break;
    case VORPOPT_HTTP_AUTH: s.http_auth = static_cast<long>(v & 0xFFFFFFFF); break;
    case VORPOPT_NETRC:
      if (v < 0 || v > 2) return VORP_BAD_FUNCTION_ARGUMENT;
      s.netrc = lv;
      break;
    default: return vorp::engine::tls_number_setting(s, id, v);
  }
  return VORP_OK;
}

int set_text(VorpEasy *h, VorpOpt id, const char *v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kString, v == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  Settings &s = h->xfer.set;
  std::string text = v ? v : "";
  switch (id) {
    case VORPOPT_URL: s.url = text; break;
    case VORPOPT_RANGE: s.range = text; break;
    case VORPOPT_ALLOWED_PROTOCOLS: s.allowed_protocols = text; break;
    case VORPOPT_REDIR_PROTOCOLS: s.redir_protocols = text; break;
    case VORPOPT_DEFAULT_PROTOCOL: s.default_protocol = text; break;
    case VORPOPT_CUSTOM_REQUEST: s.custom_request = text; break;
    case VORPOPT_REQUEST_TARGET: s.request_target = text; break;
    case VORPOPT_POST_FIELDS:
      // A body may hold NUL bytes: with its size already given, copy exactly
      // that many.
      s.post_fields_set = v != nullptr;
      if (v && s.post_field_size >= 0)
        s.post_fields.assign(v, static_cast<size_t>(s.post_field_size));
      else
        s.post_fields = text;
      break;
    case VORPOPT_REFERER: s.referer = text; break;
    case VORPOPT_USER_AGENT: s.user_agent = text; break;
    case VORPOPT_INTERFACE: s.interface = text; break;
    case VORPOPT_UNIX_SOCKET_PATH:
    case VORPOPT_ABSTRACT_UNIX_SOCKET:
      if (text.size() >= 108) return VORP_BAD_FUNCTION_ARGUMENT;  // sun_path holds no more
      s.unix_socket = text;
      s.abstract_unix_socket = id == VORPOPT_ABSTRACT_UNIX_SOCKET && v;
      break;
    case VORPOPT_ACCEPT_ENCODING:
      s.accept_encoding_set = v != nullptr;
      s.accept_encoding = text;
      break;
    case VORPOPT_COOKIE:
      // It goes into a header as it stands.
      if (!vorp::cookie::cookie_text_valid(text)) return VORP_BAD_FUNCTION_ARGUMENT;
      s.cookie_text_set = v != nullptr;
      s.cookie_text = text;
      break;
    case VORPOPT_COOKIE_FILE:
      // Each call adds a file; null forgets the ones given so far.
      if (v)
        s.cookie_files.push_back(text);
      else
        s.cookie_files.clear();
      break;
    case VORPOPT_COOKIE_JAR: s.cookie_jar = text; break;
    case VORPOPT_USERPWD:
      if (!vorp::auth::header_safe(text)) return VORP_BAD_FUNCTION_ARGUMENT;
      s.userpwd_set = v != nullptr;
      s.userpwd = text;
      break;
    case VORPOPT_BEARER_TOKEN:
      if (!vorp::auth::header_safe(text)) return VORP_BAD_FUNCTION_ARGUMENT;
      s.bearer = text;
      break;
    case VORPOPT_AWS_SIGV4: {
      vorp::auth::SigV4Params p;
      if (v && !vorp::auth::parse_sigv4_setting(text, &p)) return VORP_BAD_FUNCTION_ARGUMENT;
      s.aws_sigv4_set = v != nullptr;
      s.aws_sigv4 = text;
      break;
    }
    case VORPOPT_NETRC_FILE: s.netrc_file = text; break;
    case VORPOPT_HSTS:
      s.hsts_set = v != nullptr;
      s.hsts_file = text;
      break;
    case VORPOPT_ALTSVC:
      s.altsvc_set = v != nullptr;
      s.altsvc_file = text;
      break;
    case VORPOPT_PROXY:
      s.proxy_set = v != nullptr;
      s.proxy = text;
      break;
    case VORPOPT_PROXY_USERPWD:
      if (!vorp::auth::header_safe(text)) return VORP_BAD_FUNCTION_ARGUMENT;
      s.proxy_userpwd_set = v != nullptr;
      s.proxy_userpwd = text;
      break;
    case VORPOPT_NO_PROXY:
      s.no_proxy_set = v != nullptr;
      s.no_proxy = text;
      break;
    case VORPOPT_PRE_PROXY: s.pre_proxy = text; break;
    // Checked when the transfer starts, so that a bad address fails the
    // transfer instead of silently sending none.
    case VORPOPT_HAPROXY_CLIENT_IP: s.haproxy_client_ip = text; break;
    default: return vorp::engine::tls_text_setting(s, id, text);
  }
  return VORP_OK;
}

int set_pointer(VorpEasy *h, VorpOpt id, void *v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kPointer, v == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  Settings &s = h->xfer.set;
  switch (id) {
    case VORPOPT_DEBUG_DATA: s.debug_data = v; break;
    case VORPOPT_WRITE_DATA: s.write_data = v; break;
    case VORPOPT_INTERLEAVE_DATA: break;  // no interleaved protocol built in
    case VORPOPT_READ_DATA: s.read_data = v; break;
    case VORPOPT_SEEK_DATA: s.seek_data = v; break;
    case VORPOPT_PROGRESS_DATA: s.progress_data = v; break;
    case VORPOPT_HEADER_DATA: s.header_data = v; break;
    case VORPOPT_PRIVATE: s.private_ptr = v; break;
    case VORPOPT_STDERR: s.err_stream = static_cast<FILE *>(v); break;
    case VORPOPT_SOCKOPT_DATA: s.sockopt_data = v; break;
    case VORPOPT_OPENSOCKET_DATA: s.opensocket_data = v; break;
    case VORPOPT_ERROR_BUFFER: s.error_buffer = static_cast<char *>(v); break;
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

template <typename Fn>
int set_function(VorpEasy *h, VorpOpt id, Kind kind, Fn fn, Fn Settings::*field) {
  const Role *r = nullptr;
  int rc = check(h, id, kind, fn == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  h->xfer.set.*field = fn;
  return VORP_OK;
}

}  // namespace

VorpEasy *vorp_easy_init() { return new (std::nothrow) VorpEasy; }

void vorp_easy_cleanup(VorpEasy *h) {
  if (!h || h->performing) return;
  if (h->multi) vorp_multi_remove_handle(h->multi, h);
  h->xfer.save_caches();
  if (h->share) --h->share->state.users;
  if (h->mime_reader) vorp_mime_reader_free(h->mime_reader);
  delete h;
}

VorpEasy *vorp_easy_duphandle(VorpEasy *h) {
  if (!h) return nullptr;
  VorpEasy *d = vorp_easy_init();
  if (!d) return nullptr;
  d->xfer.set = h->xfer.set;
  d->headers = h->headers;
  d->resolve = h->resolve;
  d->connect_to = h->connect_to;
  d->proxy_headers = h->proxy_headers;
  d->mime = h->mime;
  d->share = h->share;
  if (d->share) ++d->share->state.users;
  return d;
}

void vorp_easy_reset(VorpEasy *h) {
  if (!h || h->performing) return;
  if (h->share) --h->share->state.users;
  h->xfer.set = Settings();
  h->xfer.info = vorp::engine::Info();
  h->headers = h->resolve = h->connect_to = h->proxy_headers = nullptr;
  h->mime = nullptr;
  h->share = nullptr;
}

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, long v) { return set_number(h, id, v); }
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, long long v) { return set_number(h, id, v); }

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, const char *v) {
  if (id == VORPOPT_ERROR_BUFFER) return VORP_BAD_FUNCTION_ARGUMENT;  // must be writable
  return set_text(h, id, v);
}

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, char *v) {
  if (id == VORPOPT_ERROR_BUFFER) return set_pointer(h, id, v);
  return set_text(h, id, v);
}

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, void *v) { return set_pointer(h, id, v); }

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, std::nullptr_t) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  const Role *r = find_role(id);
  if (!r) return VORP_UNKNOWN_OPTION;
  switch (r->kind) {
    case Kind::kString: return set_text(h, id, static_cast<const char *>(nullptr));
    case Kind::kLong: return VORP_BAD_FUNCTION_ARGUMENT;
    case Kind::kPointer:
    case Kind::kErrorBuffer: return set_pointer(h, id, nullptr);
    case Kind::kSlist: return vorp_easy_setopt(h, id, static_cast<VorpSlist *>(nullptr));
    case Kind::kMime: return vorp_easy_setopt(h, id, static_cast<VorpMime *>(nullptr));
    case Kind::kShare: return vorp_easy_setopt(h, id, static_cast<VorpShare *>(nullptr));
    case Kind::kDataFn: return vorp_easy_setopt(h, id, static_cast<VorpDataFunction>(nullptr));
    case Kind::kSeekFn: return vorp_easy_setopt(h, id, static_cast<VorpSeekFunction>(nullptr));
    case Kind::kProgressFn:
      return vorp_easy_setopt(h, id, static_cast<VorpProgressFunction>(nullptr));
    case Kind::kDebugFn: return vorp_easy_setopt(h, id, static_cast<VorpDebugFunction>(nullptr));
    case Kind::kSockoptFn:
      return vorp_easy_setopt(h, id, static_cast<VorpSockoptFunction>(nullptr));
    case Kind::kOpenSocketFn:
      return vorp_easy_setopt(h, id, static_cast<VorpOpenSocketFunction>(nullptr));
  }
  return VORP_BAD_FUNCTION_ARGUMENT;
}

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpSlist *v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kSlist, v == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  if (id == VORPOPT_HTTP_HEADERS)
    h->headers = v;
  else if (id == VORPOPT_RESOLVE)
    h->resolve = v;
  else if (id == VORPOPT_CONNECT_TO)
    h->connect_to = v;
  else if (id == VORPOPT_PROXY_HEADERS)
    h->proxy_headers = v;
  else
    return VORP_BAD_FUNCTION_ARGUMENT;
  return VORP_OK;
}

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpMime *v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kMime, v == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  h->mime = v;
  return VORP_OK;
}

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpShare *v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kShare, v == nullptr, &r);
  if (rc != VORP_OK) return rc;
  if (h->performing) return VORP_RECURSIVE_CALL;
  if (h->share) --h->share->state.users;
  h->share = v;
  if (v) ++v->state.users;
  h->xfer.set.share = v ? &v->state : nullptr;
  return VORP_OK;
}

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpDataFunction fn) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  if (id == VORPOPT_WRITE_FUNCTION)
    return set_function(h, id, Kind::kDataFn, fn, &Settings::write_fn);
  if (id == VORPOPT_READ_FUNCTION)
    return set_function(h, id, Kind::kDataFn, fn, &Settings::read_fn);
  if (id == VORPOPT_HEADER_FUNCTION)
    return set_function(h, id, Kind::kDataFn, fn, &Settings::header_fn);
  return find_role(id) ? VORP_BAD_FUNCTION_ARGUMENT : VORP_UNKNOWN_OPTION;
}

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpSeekFunction fn) {
  return set_function(h, id, Kind::kSeekFn, fn, &Settings::seek_fn);
}
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpProgressFunction fn) {
  return set_function(h, id, Kind::kProgressFn, fn, &Settings::progress_fn);
}
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpDebugFunction fn) {
  return set_function(h, id, Kind::kDebugFn, fn, &Settings::debug_fn);
}
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpSockoptFunction fn) {
  return set_function(h, id, Kind::kSockoptFn, fn, &Settings::sockopt_fn);
}
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpOpenSocketFunction fn) {
  return set_function(h, id, Kind::kOpenSocketFn, fn, &Settings::opensocket_fn);
}

namespace vorp::core {

int prepare(VorpEasy *h) {
  Settings &s = h->xfer.set;
  s.headers.clear();
  for (VorpSlist *e = h->headers; e; e = e->next)
    if (e->data) s.headers.push_back(e->data);
  s.resolve.clear();
  for (VorpSlist *e = h->resolve; e; e = e->next)
    if (e->data) s.resolve.push_back(e->data);
  s.connect_to.clear();
  for (VorpSlist *e = h->connect_to; e; e = e->next)
    if (e->data) s.connect_to.push_back(e->data);
  s.proxy_headers.clear();
  for (VorpSlist *e = h->proxy_headers; e; e = e->next)
    if (e->data) s.proxy_headers.push_back(e->data);
  s.mime_set = false;
  s.mime_headers.clear();
  s.mime_body = vorp::engine::BodySource();
  if (h->mime_reader) {
    vorp_mime_reader_free(h->mime_reader);
    h->mime_reader = nullptr;
  }
  if (h->mime) {
    h->mime_reader = vorp_mime_reader(h->mime);
    if (!h->mime_reader) return VORP_OUT_OF_MEMORY;
    VorpMimeReader *reader = h->mime_reader;
    s.mime_set = true;
    s.mime_headers.push_back("Content-Type: " + vorp_mime_content_type(h->mime));
    s.mime_body.kind = vorp::engine::BodySource::kCallback;
    s.mime_body.size = vorp_mime_reader_size(reader);
    s.mime_body.read = [reader](char *buf, size_t room) {
      size_t n = 0;
      return vorp_mime_read(reader, buf, room, &n) == VORP_OK ? n : VORP_READFUNC_ABORT;
    };
    s.mime_body.rewind = [reader]() { return vorp_mime_rewind(reader) == VORP_OK; };
  }
  h->walk_request = h->walk_pos = 0;
  return VORP_OK;
}

}  // namespace vorp::core

int vorp_easy_perform(VorpEasy *h) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  if (h->performing || h->xfer.in_callback()) return VORP_RECURSIVE_CALL;
  if (h->multi) return VORP_BAD_FUNCTION_ARGUMENT;
  int rc = vorp::core::prepare(h);
  if (rc != VORP_OK) return rc;
  if (!h->own_loop) {
    h->own_loop.reset(new (std::nothrow) vorp::engine::Loop);
    if (!h->own_loop) return VORP_OUT_OF_MEMORY;
  }
  h->performing = true;
  vorp::engine::Loop &loop = *h->own_loop;
  loop.add(&h->xfer);
  while (!h->xfer.finished()) {
    if (loop.perform() == 0) break;
    if (loop.poll(1000) < 0) break;
  }
  rc = h->xfer.finished() ? h->xfer.result() : VORP_RECV_ERROR;
  loop.remove(&h->xfer);
  h->performing = false;
  return rc;
}

int vorp_easy_pause(VorpEasy *h, int bits) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  return h->xfer.pause(bits);
}

namespace {

int get_long(VorpEasy *h, VorpInfo item, long *out) {
  const vorp::engine::Info &i = h->xfer.info;
  switch (item) {
    case VORPINFO_RESPONSE_CODE: *out = i.response_code; break;
    case VORPINFO_OS_ERRNO: *out = i.os_errno; break;
    case VORPINFO_CONDITION_UNMET: *out = i.condition_unmet; break;
    case VORPINFO_TLS_BACKEND: *out = 0; break;
    case VORPINFO_REDIRECT_COUNT: *out = i.redirect_count; break;
    case VORPINFO_NUM_CONNECTS: *out = i.num_connects; break;
    case VORPINFO_LOCAL_PORT: *out = i.local_port; break;
    case VORPINFO_REMOTE_PORT: *out = i.remote_port; break;
    case VORPINFO_HEADER_SIZE: *out = i.header_size; break;
    case VORPINFO_REQUEST_SIZE: *out = i.request_size; break;
    case VORPINFO_HTTP_VERSION: *out = i.http_version; break;
    case VORPINFO_PROXY_USED: *out = i.proxy_used; break;
    case VORPINFO_CONNECT_CODE: *out = i.connect_code; break;
    case VORPINFO_VERIFY_RESULT: *out = h->xfer.info.verify_result; break;
    case VORPINFO_PROXY_VERIFY_RESULT: *out = i.proxy_verify_result; break;
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

int get_wide(VorpEasy *h, VorpInfo item, long long *out) {
  const vorp::engine::Info &i = h->xfer.info;
  auto speed = [&i](VorpOff bytes) -> VorpOff {
    return i.t_total > 0 ? static_cast<VorpOff>(static_cast<double>(bytes) * 1e6 /
                                                static_cast<double>(i.t_total))
                         : 0;
  };
  switch (item) {
    case VORPINFO_RETRY_AFTER: *out = i.retry_after; break;
    case VORPINFO_FILE_TIME: *out = i.file_time; break;
    case VORPINFO_SIZE_DOWNLOAD: *out = i.size_download; break;
    case VORPINFO_SIZE_UPLOAD: *out = i.size_upload; break;
    case VORPINFO_SPEED_DOWNLOAD: *out = speed(i.size_download); break;
    case VORPINFO_SPEED_UPLOAD: *out = speed(i.size_upload); break;
    case VORPINFO_CONTENT_LENGTH_DOWNLOAD: *out = i.content_length_download; break;
    case VORPINFO_CONTENT_LENGTH_UPLOAD: *out = i.content_length_upload; break;
    case VORPINFO_CONN_ID: *out = i.conn_id; break;
    case VORPINFO_XFER_ID: *out = i.xfer_id; break;
    case VORPINFO_EARLYDATA_SENT: *out = 0; break;
    case VORPINFO_TIME_QUEUE: *out = i.t_queue; break;
    case VORPINFO_TIME_NAMELOOKUP: *out = i.t_namelookup; break;
    case VORPINFO_TIME_CONNECT: *out = i.t_connect; break;
    case VORPINFO_TIME_APPCONNECT: *out = i.t_appconnect; break;
    case VORPINFO_TIME_PRETRANSFER: *out = i.t_pretransfer; break;
    case VORPINFO_TIME_POSTTRANSFER: *out = i.t_posttransfer; break;
    case VORPINFO_TIME_STARTTRANSFER: *out = i.t_starttransfer; break;
    case VORPINFO_TIME_REDIRECT: *out = i.t_redirect; break;
    case VORPINFO_TIME_TOTAL: *out = i.t_total; break;
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

}  // namespace

int vorp_easy_getinfo(VorpEasy *h, VorpInfo item, long *out) {
  if (!h || !out) return VORP_BAD_FUNCTION_ARGUMENT;
  if (get_long(h, item, out) == VORP_OK) return VORP_OK;
  long long wide = 0;
  int rc = get_wide(h, item, &wide);
  if (rc != VORP_OK) return rc;
  *out = wide > LONG_MAX ? LONG_MAX : (wide < LONG_MIN ? LONG_MIN : static_cast<long>(wide));
  return VORP_OK;
}

int vorp_easy_getinfo(VorpEasy *h, VorpInfo item, long long *out) {
  if (!h || !out) return VORP_BAD_FUNCTION_ARGUMENT;
  if (get_wide(h, item, out) == VORP_OK) return VORP_OK;
  long narrow = 0;
  int rc = get_long(h, item, &narrow);
  if (rc == VORP_OK) *out = narrow;
  return rc;
}

int vorp_easy_getinfo(VorpEasy *h, VorpInfo item, const char **out) {
  if (!h || !out) return VORP_BAD_FUNCTION_ARGUMENT;
  const vorp::engine::Info &i = h->xfer.info;
  auto text = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
  switch (item) {
    case VORPINFO_EFFECTIVE_URL:
      *out = i.effective_url.empty() ? h->xfer.set.url.c_str() : i.effective_url.c_str();
      break;
    case VORPINFO_SCHEME: *out = text(i.scheme); break;
    case VORPINFO_REDIRECT_URL: *out = text(i.redirect_url); break;
    case VORPINFO_CONTENT_TYPE: *out = text(i.content_type); break;
    case VORPINFO_LOCAL_IP: *out = i.local_ip.c_str(); break;
    case VORPINFO_REMOTE_IP: *out = i.remote_ip.c_str(); break;
    case VORPINFO_METHOD: *out = text(i.method); break;
    case VORPINFO_REFERER: *out = text(i.referer); break;
    case VORPINFO_FTP_ENTRY_PATH: *out = nullptr; break;
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

int vorp_easy_getinfo(VorpEasy *h, VorpInfo item, void **out) {
  if (!h || !out) return VORP_BAD_FUNCTION_ARGUMENT;
  switch (item) {
    case VORPINFO_PRIVATE: *out = h->xfer.set.private_ptr; break;
    case VORPINFO_CERT_CHAIN:
      // A std::vector<std::vector<std::string>>: per certificate "Name:value" lines.
      *out = h->xfer.info.certs.empty() ? nullptr : &h->xfer.info.certs;
      break;
    default: return VORP_BAD_FUNCTION_ARGUMENT;
  }
  return VORP_OK;
}

namespace {

const std::vector<vorp::engine::StoredHeader> *request_headers(VorpEasy *h, int request) {
  auto &all = h->xfer.info.headers;
  if (all.empty()) return nullptr;
  size_t idx = request < 0 ? all.size() - 1 : static_cast<size_t>(request);
  return idx < all.size() ? &all[idx] : nullptr;
}

void fill(VorpEasy *h, const vorp::engine::StoredHeader &sh, size_t amount, size_t index) {
  h->header_name = sh.name;
  h->header_value = sh.value;
  h->header = {h->header_name.c_str(), h->header_value.c_str(), amount, index, sh.origin};
}

}  // namespace

int vorp_easy_header(VorpEasy *h, const char *name, size_t index, unsigned origin, int request,
                     VorpHeader **out) {
  if (!h || !name || !out || !origin) return VORP_BAD_FUNCTION_ARGUMENT;
  *out = nullptr;
  const auto *list = request_headers(h, request);
  if (!list) return VORP_HEADER_NO_RESPONSE;
  size_t amount = 0;
  for (const auto &sh : *list)
    if ((sh.origin & origin) && vorp::ascii::iequals(sh.name, name)) ++amount;
  if (amount == 0) return VORP_HEADER_MISSING;
  if (index >= amount) return VORP_HEADER_BAD_INDEX;
  size_t seen = 0;
  for (const auto &sh : *list) {
    if (!(sh.origin & origin) || !vorp::ascii::iequals(sh.name, name)) continue;
    if (seen++ == index) {
      fill(h, sh, amount, index);
      *out = &h->header;
      return VORP_OK;
    }
  }
  return VORP_HEADER_MISSING;
}

VorpHeader *vorp_easy_nextheader(VorpEasy *h, unsigned origin, int request, VorpHeader *previous) {
  if (!h) return nullptr;
  const auto *list = request_headers(h, request);
  if (!list) return nullptr;
  size_t pos = previous ? h->walk_pos + 1 : 0;
  for (; pos < list->size(); ++pos) {
    const auto &sh = (*list)[pos];
    if (!(sh.origin & origin)) continue;
    size_t amount = 0, index = 0;
    for (size_t k = 0; k < list->size(); ++k) {
      const auto &o = (*list)[k];
      if (!(o.origin & origin) || !vorp::ascii::iequals(o.name, sh.name.c_str())) continue;
      if (k < pos) ++index;
      ++amount;
    }
    h->walk_pos = pos;
    fill(h, sh, amount, index);
    return &h->header;
  }
  return nullptr;
}
