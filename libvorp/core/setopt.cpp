// Settings by role: one table per kind of value says where a role's value
// goes in the transfer's settings and which values it refuses.
#include <climits>

#include "auth/auth.h"
#include "auth/sigv4.h"
#include "cookie/cookie.h"
#include "core/handles.h"
#include "core/id_index.h"
#include "core/roles.h"
#include "core/setopt_ftp.h"
#include "engine/tls_link.h"

namespace {

using vorp::core::find_role;
using vorp::core::Kind;
using vorp::core::Role;
using vorp::engine::Settings;

// Checks the role against the kind of value given. `empty` tells whether the
// value asks for nothing, which even a role not built in accepts. `*out`
// stays null when there is nothing more to do.
int check(VorpEasy *h, VorpOpt id, Kind kind, bool empty, const Role **out) {
  // Tested here for the setters that call this first, so they can use `h` freely after a good
  // return.
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  const Role *r = find_role(id);
  if (!r) return VORP_UNKNOWN_OPTION;
  // An error buffer is a pointer too, and set_pointer asks for it under that kind. As text it
  // would pass this test but find no row in the text table, and so be refused there.
  bool ok = r->kind == kind || (kind == Kind::kString && r->kind == Kind::kErrorBuffer) ||
            (kind == Kind::kPointer && r->kind == Kind::kErrorBuffer);
  if (!ok) return VORP_BAD_FUNCTION_ARGUMENT;
  // Success with `*out` still null means accepted with nothing to store, which is why callers test
  // both the code and the role. For a role not built in, null is accepted in this way while a real
  // text gives VORP_NOT_BUILT_IN.
  if (!r->built) return empty ? VORP_OK : VORP_NOT_BUILT_IN;
  *out = r;
  return VORP_OK;
}

// Numbers: a flag (any non-zero is on), a long (clamped to its range on
// 32-bit targets) or a 64-bit value, each refused outside [lo, hi]; or a
// function of its own.
struct NumberSetter {
  VorpOpt id;
  // A row sets one target among `flag`, `narrow`, `wide` and `custom`; set_number tells them apart
  // by which is not null.
  bool Settings::*flag = nullptr;
  long Settings::*narrow = nullptr;
  VorpOff Settings::*wide = nullptr;
  // Bounds are inclusive and compared in 64 bits. They are not applied to rows with a function of
  // their own.
  long long lo = LLONG_MIN, hi = LLONG_MAX;
  // Receives the value as the caller gave it, neither checked nor clamped, and its return code
  // becomes that of the setter.
  int (*custom)(Settings &, VorpOpt, long long) = nullptr;
};

// Leaves the bounds at the full range, so any number passes and only zero turns the flag off.
constexpr NumberSetter flag(VorpOpt id, bool Settings::*f) { return {id, f}; }
// Without bounds in its row a setting takes negative numbers as well.
constexpr NumberSetter narrow(VorpOpt id, long Settings::*f, long long lo = LLONG_MIN,
                              long long hi = LLONG_MAX) {
  return {id, nullptr, f, nullptr, lo, hi};
}
// Offers a lower bound only; the upper one keeps its default of LLONG_MAX.
constexpr NumberSetter wide(VorpOpt id, VorpOff Settings::*f, long long lo = LLONG_MIN) {
  return {id, nullptr, nullptr, f, lo};
}
// The bounds are spelled out merely to reach the last member, since the row is filled by position.
constexpr NumberSetter custom(VorpOpt id, int (*fn)(Settings &, VorpOpt, long long)) {
  return {id, nullptr, nullptr, nullptr, LLONG_MIN, LLONG_MAX, fn};
}

// A plain cast could turn a large number into a small or negative one. Where long has 32 bits,
// 3000000000 becomes 2147483647; where it has 64, the value passes unchanged.
long clamp_long(long long v) {
  return v > LONG_MAX ? LONG_MAX : (v < LONG_MIN ? LONG_MIN : static_cast<long>(v));
}

// Brings the TLS layer's function into the form the table wants. Refusing bad values is left to
// that layer, since set_number calls this before any test of bounds.
int tls_number(Settings &s, VorpOpt id, long long v) {
  return vorp::engine::tls_number_setting(s, id, v);
}

// Method bits: only the low 32 mean anything.
int auth_bits(Settings &s, VorpOpt id, long long v) {
  (id == VORPOPT_HTTP_AUTH ? s.http_auth : s.proxy_auth) = static_cast<long>(v & 0xFFFFFFFF);
  return VORP_OK;
}

// A role needs a row here and an entry of kind kLong in the role list: without the entry it is
// unknown, and without the row it is refused as a bad argument. Limits belong in the row, where
// they are enforced before anything is stored. If an id appeared twice, the first row would win.
constexpr NumberSetter kNumberSetters[] = {
    flag(VORPOPT_QUICK_EXIT, &Settings::quick_exit),
    flag(VORPOPT_VERBOSE, &Settings::verbose),
    narrow(VORPOPT_BUFFER_SIZE, &Settings::buffer_size, 0),
    flag(VORPOPT_NO_PROGRESS, &Settings::no_progress),
    flag(VORPOPT_NO_BODY, &Settings::no_body),
    flag(VORPOPT_UPLOAD, &Settings::upload),
    wide(VORPOPT_UPLOAD_SIZE, &Settings::upload_size),
    flag(VORPOPT_FAIL_ON_ERROR, &Settings::fail_on_error),
    narrow(VORPOPT_TIMEOUT_MS, &Settings::timeout_ms, 0),
    narrow(VORPOPT_CONNECT_TIMEOUT_MS, &Settings::connect_timeout_ms, 0),
    narrow(VORPOPT_LOW_SPEED_LIMIT, &Settings::low_speed_limit),
    narrow(VORPOPT_LOW_SPEED_TIME, &Settings::low_speed_time),
    wide(VORPOPT_MAX_SEND_SPEED, &Settings::max_send_speed, 0),
    wide(VORPOPT_MAX_RECV_SPEED, &Settings::max_recv_speed, 0),
    wide(VORPOPT_RESUME_FROM, &Settings::resume_from),
    wide(VORPOPT_MAX_FILE_SIZE, &Settings::max_file_size, 0),
    flag(VORPOPT_FILE_TIME, &Settings::file_time),
    narrow(VORPOPT_TIME_CONDITION, &Settings::time_condition, 0, VORP_TIMECOND_LAST_MODIFIED),
    wide(VORPOPT_TIME_VALUE, &Settings::time_value),
    flag(VORPOPT_PATH_AS_IS, &Settings::path_as_is),
    flag(VORPOPT_APPEND, &Settings::append),
    // Roles several protocols read; each protocol keeps its own copy.
    custom(VORPOPT_LIST_ONLY, [](Settings &s, VorpOpt id, long long v) -> int {
      // One call keeps the SSH, mail and FTP copies in step; the answer returned is the one from
      // the FTP side.
      s.ssh.list_only = s.mail.list_only = v != 0;
      return vorp::core::ftp_number(s, id, v);
    }),
    custom(VORPOPT_FTP_CREATE_DIRS, [](Settings &s, VorpOpt id, long long v) -> int {
      // Tested before either copy is written, so a refused value leaves SSH and FTP agreeing with
      // each other.
      if (v < 0 || v > 2) return VORP_BAD_FUNCTION_ARGUMENT;
      s.ssh.create_dirs = static_cast<long>(v);
      return vorp::core::ftp_number(s, id, v);
    }),
    custom(VORPOPT_USE_TLS, [](Settings &s, VorpOpt id, long long v) -> int {
      // The same order as for creating directories: the range first, then the mail copy, then FTP.
      if (v < 0 || v > 3) return VORP_BAD_FUNCTION_ARGUMENT;
      s.mail.use_tls = static_cast<long>(v);
      return vorp::core::ftp_number(s, id, v);
    }),
#ifdef VORP_HAVE_LIBSSH2  // without SSH these roles are not built in
    custom(VORPOPT_SSH_COMPRESSION, [](Settings &s, VorpOpt, long long v) -> int {
      s.ssh.compression = v != 0;
      return VORP_OK;
    }),
#endif
    narrow(VORPOPT_NEW_FILE_PERMS, &Settings::new_file_perms),
    flag(VORPOPT_DISALLOW_USERNAME_IN_URL, &Settings::disallow_username),
    flag(VORPOPT_WAIT_FOR_REUSE, &Settings::wait_for_reuse),
    flag(VORPOPT_FRESH_CONNECT, &Settings::fresh_connect),
    flag(VORPOPT_FORBID_REUSE, &Settings::forbid_reuse),
    wide(VORPOPT_POST_FIELD_SIZE, &Settings::post_field_size),
    flag(VORPOPT_POST, &Settings::post),
    flag(VORPOPT_FOLLOW_LOCATION, &Settings::follow_location),
    custom(VORPOPT_MAX_REDIRS,
           [](Settings &s, VorpOpt, long long v) -> int {
             // Clamped before the comparison, so a number too large for a long stays a large limit
             // and does not wrap to a negative. -5 is stored as -1, while 0 stays 0.
             long lv = clamp_long(v);
             s.max_redirs = lv < -1 ? -1 : lv;  // any negative is unlimited
             return VORP_OK;
           }),
    custom(VORPOPT_POST_REDIR,
           [](Settings &s, VorpOpt, long long v) -> int {
             // Keeps the three low bits and drops the others without an error: 9 is stored as 1,
             // and -1 as 7.
             s.post_redir = clamp_long(v) & 7;
             return VORP_OK;
           }),
    flag(VORPOPT_AUTO_REFERER, &Settings::auto_referer),
    custom(VORPOPT_HTTP_VERSION,
           [](Settings &s, VorpOpt, long long v) -> int {
#ifndef VORP_HAVE_HTTP3
             // This comes before the list of known versions, so without HTTP/3 any number from
             // VORP_HTTP_VERSION_3 up is answered as not built in, even one that names no version.
             if (v >= VORP_HTTP_VERSION_3) return VORP_NOT_BUILT_IN;
#endif
#ifndef VORP_HAVE_NGHTTP2
             // Counts on the HTTP/2 numbers lying between VORP_HTTP_VERSION_2 and
             // VORP_HTTP_VERSION_3. A new constant has to respect that order.
             if (v >= VORP_HTTP_VERSION_2 && v < VORP_HTTP_VERSION_3) return VORP_NOT_BUILT_IN;
#endif
             // An explicit list rather than a range, so that a number in a gap between the
             // constants is refused. 0 is accepted beside the named versions.
             if (v != 0 && v != VORP_HTTP_VERSION_1_0 && v != VORP_HTTP_VERSION_1_1 &&
                 v != VORP_HTTP_VERSION_2 && v != VORP_HTTP_VERSION_2_TLS &&
                 v != VORP_HTTP_VERSION_2_PRIOR && v != VORP_HTTP_VERSION_3 &&
                 v != VORP_HTTP_VERSION_3_ONLY)
               return VORP_BAD_FUNCTION_ARGUMENT;
             s.http_version = clamp_long(v);
             return VORP_OK;
           }),
    flag(VORPOPT_TRANSFER_ENCODING, &Settings::transfer_encoding),
    flag(VORPOPT_CONTENT_DECODING, &Settings::content_decoding),
    flag(VORPOPT_TRANSFER_DECODING, &Settings::transfer_decoding),
    flag(VORPOPT_HTTP09_ALLOWED, &Settings::http09_allowed),
    narrow(VORPOPT_EXPECT_100_TIMEOUT_MS, &Settings::expect_100_timeout_ms),
    flag(VORPOPT_IGNORE_CONTENT_LENGTH, &Settings::ignore_content_length),
    // Custom headers never go to a proxy and proxy headers never to the
    // server, whatever this says: credentials are meant for one of them.
    custom(VORPOPT_HEADER_SEPARATE, [](Settings &, VorpOpt, long long) -> int { return VORP_OK; }),
    narrow(VORPOPT_PROXY_TYPE, &Settings::proxy_type, 0, 7),
    flag(VORPOPT_HTTP_PROXY_TUNNEL, &Settings::proxy_tunnel),
    custom(VORPOPT_PROXY_AUTH, auth_bits),
    flag(VORPOPT_SUPPRESS_CONNECT_HEADERS, &Settings::suppress_connect_headers),
    custom(VORPOPT_CRLF, vorp::core::ftp_number),
    custom(VORPOPT_TRANSFER_TEXT, vorp::core::ftp_number),
    custom(VORPOPT_FTP_USE_EPSV, vorp::core::ftp_number),
    custom(VORPOPT_FTP_USE_EPRT, vorp::core::ftp_number),
    custom(VORPOPT_FTP_SSL_CCC, vorp::core::ftp_number),
    custom(VORPOPT_FTP_SKIP_PASV_IP, vorp::core::ftp_number),
    custom(VORPOPT_FTP_FILE_METHOD, vorp::core::ftp_number),
    custom(VORPOPT_FTP_USE_PRET, vorp::core::ftp_number),
    narrow(VORPOPT_SOCKS5_AUTH, &Settings::socks5_auth),
    flag(VORPOPT_HAPROXY_PROTOCOL, &Settings::haproxy_protocol),
    custom(VORPOPT_IP_RESOLVE,
           [](Settings &s, VorpOpt, long long v) -> int {
             // Only the three named values get through, so the clamp below cannot alter the
             // number.
             if (v != VORP_IPRESOLVE_ANY && v != VORP_IPRESOLVE_V4 && v != VORP_IPRESOLVE_V6)
               return VORP_BAD_FUNCTION_ARGUMENT;
             s.ip_resolve = clamp_long(v);
             return VORP_OK;
           }),
    narrow(VORPOPT_LOCAL_PORT, &Settings::local_port, 0, 65535),
    narrow(VORPOPT_LOCAL_PORT_RANGE, &Settings::local_port_range, 0, 65535),
    flag(VORPOPT_TCP_NODELAY, &Settings::tcp_nodelay),
    flag(VORPOPT_TCP_KEEPALIVE, &Settings::tcp_keepalive),
    narrow(VORPOPT_TCP_KEEPIDLE, &Settings::tcp_keepidle),
    narrow(VORPOPT_TCP_KEEPINTVL, &Settings::tcp_keepintvl),
    narrow(VORPOPT_TCP_KEEPCNT, &Settings::tcp_keepcnt),
    narrow(VORPOPT_HAPPY_EYEBALLS_TIMEOUT_MS, &Settings::happy_eyeballs_ms),
    narrow(VORPOPT_DNS_CACHE_TIMEOUT, &Settings::dns_cache_timeout_s),
    flag(VORPOPT_COOKIE_SESSION, &Settings::cookie_session),
    flag(VORPOPT_UNRESTRICTED_AUTH, &Settings::unrestricted_auth),
    custom(VORPOPT_TFTP_BLKSIZE,
           [](Settings &s, VorpOpt, long long v) -> int {
             // 8 to 65464 is the range the TFTP block size option allows. 0 passes as well, while
             // 7 is refused and 512 is stored.
             if (v != 0 && (v < 8 || v > 65464)) return VORP_BAD_FUNCTION_ARGUMENT;
             s.small.tftp_blksize = static_cast<long>(v);
             return VORP_OK;
           }),
    custom(VORPOPT_TFTP_NO_OPTIONS,
           [](Settings &s, VorpOpt, long long v) -> int {
             s.small.tftp_no_options = v != 0;
             return VORP_OK;
           }),
    custom(VORPOPT_HTTP_AUTH, auth_bits),
    narrow(VORPOPT_NETRC, &Settings::netrc, 0, 2),
    // The TLS layer keeps its own settings, one set for the server and one
    // for an HTTPS proxy.
    custom(VORPOPT_VERIFY_PEER, tls_number),
    custom(VORPOPT_VERIFY_HOST, tls_number),
    custom(VORPOPT_PROXY_VERIFY_PEER, tls_number),
    custom(VORPOPT_PROXY_VERIFY_HOST, tls_number),
    custom(VORPOPT_CERT_INFO, tls_number),
    custom(VORPOPT_CERT_STATUS, tls_number),
    custom(VORPOPT_TLS_VERSION, tls_number),
    custom(VORPOPT_PROXY_TLS_VERSION, tls_number),
    custom(VORPOPT_TLS_OPTIONS, tls_number),
    custom(VORPOPT_PROXY_TLS_OPTIONS, tls_number),
    custom(VORPOPT_TLS_SESSION_CACHE, tls_number),
    custom(VORPOPT_ALPN, tls_number),
    // Mail.
    custom(VORPOPT_MAIL_RCPT_ALLOW_FAILS,
           [](Settings &s, VorpOpt, long long v) -> int {
             s.mail.rcpt_allowfails = v != 0;
             return VORP_OK;
           }),
    custom(VORPOPT_SASL_IR,
           [](Settings &s, VorpOpt, long long v) -> int {
             s.mail.sasl_ir = v != 0;
             return VORP_OK;
           }),
    custom(VORPOPT_UPLOAD_FLAGS,
           [](Settings &s, VorpOpt, long long v) -> int {
             // Accepts combinations of the five low bits. Unlike the redirect bits above, unknown
             // ones are refused rather than dropped: 31 is stored, 32 is an error.
             if (v < 0 || v > 0x1f) return VORP_BAD_FUNCTION_ARGUMENT;
             s.mail.upload_flags = clamp_long(v);
             return VORP_OK;
           }),
};

// Texts: null stores "" and, where the role has one, clears its "given"
// flag; `valid` refuses texts that cannot go where the value goes.
struct TextSetter {
  VorpOpt id;
  // Must be set in each row without a `custom` function, as set_text writes through it with no
  // further test.
  std::string Settings::*field = nullptr;
  // Tells a text that was given empty from one never given, which the stored string alone cannot
  // show.
  bool Settings::*given = nullptr;
  // Sees "" when the caller passes null, so it has to accept an empty text or the setting could
  // not be cleared.
  bool (*valid)(std::string_view) = nullptr;
  // Gets both the caller's pointer and the copied text: the pointer to tell null from "", the copy
  // to store.
  int (*custom)(Settings &, VorpOpt, const char *, const std::string &) = nullptr;
};

// Rows that leave out `given` treat null and "" alike.
constexpr TextSetter text(VorpOpt id, std::string Settings::*f, bool Settings::*given = nullptr,
                          bool (*valid)(std::string_view) = nullptr) {
  return {id, f, given, valid};
}
// Shares its name with the helper for numbers. The two differ in the function type they take, so a
// lambda's parameters decide which of them is called.
constexpr TextSetter custom(VorpOpt id,
                            int (*fn)(Settings &, VorpOpt, const char *, const std::string &)) {
  return {id, nullptr, nullptr, nullptr, fn};
}

// Drops the caller's pointer, so the TLS layer sees null as an empty text.
int tls_text(Settings &s, VorpOpt id, const char *, const std::string &t) {
  return vorp::engine::tls_text_setting(s, id, t);
}

// Both socket roles write the same field, so the later call wins. The flag is written each time
// too: a path set after an abstract name makes the socket an ordinary one again, and null clears
// the name and the flag together. A text of 107 characters still fits, leaving room for a closing
// NUL; 108 is refused.
int unix_socket(Settings &s, VorpOpt id, const char *v, const std::string &t) {
  if (t.size() >= 108) return VORP_BAD_FUNCTION_ARGUMENT;  // sun_path holds no more
  s.unix_socket = t;
  s.abstract_unix_socket = id == VORPOPT_ABSTRACT_UNIX_SOCKET && v;
  return VORP_OK;
}

// Null means "no restriction"; any text, even one naming nothing known, is a
// set of its own (an empty set allows nothing).
int protocol_set(Settings &s, VorpOpt id, const char *v, const std::string &t) {
  // Null gives an empty optional and "" an optional holding an empty string. Storing a plain
  // string would merge the two and turn no restriction into a ban on everything.
  std::optional<std::string> value = v ? std::optional<std::string>(t) : std::nullopt;
  (id == VORPOPT_ALLOWED_PROTOCOLS ? s.allowed_protocols : s.redir_protocols) = std::move(value);
  return VORP_OK;
}

#ifdef VORP_HAVE_LIBSSH2
// A pin that cannot be a fingerprint is refused now rather than failing
// every host later.
int ssh_text(Settings &s, VorpOpt id, const char *, const std::string &t) {
  vorp::engine::SshSettings &ssh = s.ssh;
  switch (id) {
    case VORPOPT_SSH_PRIVATE_KEY: ssh.private_key = t; break;
    case VORPOPT_SSH_PUBLIC_KEY: ssh.public_key = t; break;
    case VORPOPT_SSH_HOST_KEY_MD5:
      // An MD5 digest has 16 bytes, hence 32 hex digits in either case. The empty text skips the
      // test so that a pin can be removed again.
      if (!t.empty() && (t.size() != 32 || t.find_first_not_of("0123456789abcdefABCDEF") !=
                                               std::string::npos))
        return VORP_BAD_FUNCTION_ARGUMENT;
      ssh.host_md5 = t;
      break;
    case VORPOPT_SSH_HOST_KEY_SHA256: ssh.host_sha256 = t; break;
    // Takes whatever role has no case above. A new SSH text needs its own case, or it would
    // overwrite the known hosts file.
    default: ssh.known_hosts = t; break;
  }
  return VORP_OK;
}
#endif

bool cookie_text_valid(std::string_view t) { return vorp::cookie::cookie_text_valid(t); }
// Used for the texts that hold credentials: user and password, the proxy's pair and the bearer
// token.
bool header_safe(std::string_view t) { return vorp::auth::header_safe(t); }

// Plain rows store the text as it is, and rows with a validator refuse it before anything changes.
// Roles that need to look at null, write two fields or pass the value to another layer have a
// function. As with numbers, each role here also needs its entry in the role list.
constexpr TextSetter kTextSetters[] = {
    text(VORPOPT_URL, &Settings::url),
    text(VORPOPT_RANGE, &Settings::range),
    custom(VORPOPT_ALLOWED_PROTOCOLS, protocol_set),
    custom(VORPOPT_REDIR_PROTOCOLS, protocol_set),
    text(VORPOPT_DEFAULT_PROTOCOL, &Settings::default_protocol),
    text(VORPOPT_CUSTOM_REQUEST, &Settings::custom_request),
    text(VORPOPT_REQUEST_TARGET, &Settings::request_target),
    custom(VORPOPT_POST_FIELDS,
           [](Settings &s, VorpOpt, const char *v, const std::string &t) -> int {
             // A body may hold NUL bytes: with its size already given, copy
             // exactly that many.
             s.post_fields_set = v != nullptr;
             // The size has to be set before the body. With size 5, the bytes "ab", NUL, "cd" are
             // stored whole; with a negative size the text ends at the NUL and only "ab" is kept.
             // The caller must supply as many readable bytes as the size says, and changing the
             // size later does not copy the body again.
             if (v && s.post_field_size >= 0)
               s.post_fields.assign(v, static_cast<size_t>(s.post_field_size));
             else
               s.post_fields = t;
             return VORP_OK;
           }),
    text(VORPOPT_REFERER, &Settings::referer),
    text(VORPOPT_USER_AGENT, &Settings::user_agent),
    text(VORPOPT_INTERFACE, &Settings::interface),
    custom(VORPOPT_UNIX_SOCKET_PATH, unix_socket),
    custom(VORPOPT_ABSTRACT_UNIX_SOCKET, unix_socket),
    text(VORPOPT_ACCEPT_ENCODING, &Settings::accept_encoding, &Settings::accept_encoding_set),
    // It goes into a header as it stands.
    text(VORPOPT_COOKIE, &Settings::cookie_text, &Settings::cookie_text_set, cookie_text_valid),
    custom(VORPOPT_COOKIE_FILE,
           [](Settings &s, VorpOpt, const char *v, const std::string &t) -> int {
             // Each call adds a file; null forgets the ones given so far.
             if (v)
               s.cookie_files.push_back(t);
             else
               s.cookie_files.clear();
             return VORP_OK;
           }),
    text(VORPOPT_COOKIE_JAR, &Settings::cookie_jar),
    text(VORPOPT_USERPWD, &Settings::userpwd, &Settings::userpwd_set, header_safe),
    text(VORPOPT_BEARER_TOKEN, &Settings::bearer, nullptr, header_safe),
    custom(VORPOPT_AWS_SIGV4,
           [](Settings &s, VorpOpt, const char *v, const std::string &t) -> int {
             // Parsed only to find out whether the text is valid; the result is dropped and the
             // text itself is stored. Null skips the parser and clears the setting.
             vorp::auth::SigV4Params p;
             if (v && !vorp::auth::parse_sigv4_setting(t, &p)) return VORP_BAD_FUNCTION_ARGUMENT;
             s.aws_sigv4_set = v != nullptr;
             s.aws_sigv4 = t;
             return VORP_OK;
           }),
    text(VORPOPT_NETRC_FILE, &Settings::netrc_file),
    custom(VORPOPT_FTP_PORT, vorp::core::ftp_text),
    custom(VORPOPT_FTP_ACCOUNT, vorp::core::ftp_text),
    custom(VORPOPT_FTP_ALTERNATIVE_TO_USER, vorp::core::ftp_text),
    text(VORPOPT_HSTS, &Settings::hsts_file, &Settings::hsts_set),
    text(VORPOPT_ALTSVC, &Settings::altsvc_file, &Settings::altsvc_set),
    text(VORPOPT_PROXY, &Settings::proxy, &Settings::proxy_set),
    text(VORPOPT_PROXY_USERPWD, &Settings::proxy_userpwd, &Settings::proxy_userpwd_set,
         header_safe),
    text(VORPOPT_NO_PROXY, &Settings::no_proxy, &Settings::no_proxy_set),
    text(VORPOPT_PRE_PROXY, &Settings::pre_proxy),
    // Checked when the transfer starts, so that a bad address fails the
    // transfer instead of silently sending none.
    text(VORPOPT_HAPROXY_CLIENT_IP, &Settings::haproxy_client_ip),
    custom(VORPOPT_CA_INFO, tls_text),
    custom(VORPOPT_PROXY_CA_INFO, tls_text),
    custom(VORPOPT_CA_PATH, tls_text),
    custom(VORPOPT_PROXY_CA_PATH, tls_text),
    custom(VORPOPT_CRL_FILE, tls_text),
    custom(VORPOPT_PROXY_CRL_FILE, tls_text),
    custom(VORPOPT_PINNED_PUBLIC_KEY, tls_text),
    custom(VORPOPT_PROXY_PINNED_PUBLIC_KEY, tls_text),
    custom(VORPOPT_TLS_CURVES, tls_text),
    custom(VORPOPT_TLS_SIGALGS, tls_text),
    custom(VORPOPT_CLIENT_CERT, tls_text),
    custom(VORPOPT_PROXY_CLIENT_CERT, tls_text),
    custom(VORPOPT_CLIENT_CERT_TYPE, tls_text),
    custom(VORPOPT_PROXY_CLIENT_CERT_TYPE, tls_text),
    custom(VORPOPT_CLIENT_KEY, tls_text),
    custom(VORPOPT_PROXY_CLIENT_KEY, tls_text),
    custom(VORPOPT_CLIENT_KEY_TYPE, tls_text),
    custom(VORPOPT_PROXY_CLIENT_KEY_TYPE, tls_text),
    custom(VORPOPT_KEY_PASSWORD, tls_text),
    custom(VORPOPT_PROXY_KEY_PASSWORD, tls_text),
    custom(VORPOPT_CIPHERS, tls_text),
    custom(VORPOPT_PROXY_CIPHERS, tls_text),
    custom(VORPOPT_TLS13_CIPHERS, tls_text),
    custom(VORPOPT_PROXY_TLS13_CIPHERS, tls_text),
#ifdef VORP_HAVE_LIBSSH2
    custom(VORPOPT_SSH_PRIVATE_KEY, ssh_text),
    custom(VORPOPT_SSH_PUBLIC_KEY, ssh_text),
    custom(VORPOPT_SSH_HOST_KEY_MD5, ssh_text),
    custom(VORPOPT_SSH_HOST_KEY_SHA256, ssh_text),
    custom(VORPOPT_SSH_KNOWN_HOSTS, ssh_text),
#endif
    // Mail: each goes into a command line, where the mail layer refuses
    // CR, LF and NUL.
    custom(VORPOPT_MAIL_FROM,
           [](Settings &s, VorpOpt, const char *v, const std::string &t) -> int {
             // SMTP allows an empty sender, so the flag is needed to keep "" apart from no sender
             // at all.
             s.mail.from_set = v != nullptr;
             s.mail.from = t;
             return VORP_OK;
           }),
    custom(VORPOPT_MAIL_AUTH,
           [](Settings &s, VorpOpt, const char *v, const std::string &t) -> int {
             // Kept apart from null for the same reason as the sender.
             s.mail.auth_set = v != nullptr;
             s.mail.auth = t;
             return VORP_OK;
           }),
    custom(VORPOPT_SASL_AUTHZID,
           [](Settings &s, VorpOpt, const char *, const std::string &t) -> int {
             // Has no flag, so null and "" both leave it empty.
             s.mail.authzid = t;
             return VORP_OK;
           }),
    custom(VORPOPT_LOGIN_OPTIONS,
           [](Settings &s, VorpOpt, const char *, const std::string &t) -> int {
             s.mail.login_options = t;
             return VORP_OK;
           }),
};

// Pointers handed back to callbacks, or kept for the library's own use.
struct PointerSetter {
  VorpOpt id;
  // Fits only settings declared as `void *`.
  void *Settings::*field = nullptr;
  // For settings with a type of their own, such as a stream or a char buffer, which need a cast;
  // also for a role that is accepted and then ignored.
  void (*custom)(Settings &, void *) = nullptr;
};

// Only the address is stored. What it points to remains the caller's, and has to live as long as
// transfers may use it.
constexpr PointerSetter kPointerSetters[] = {
    {VORPOPT_DEBUG_DATA, &Settings::debug_data},
    {VORPOPT_WRITE_DATA, &Settings::write_data},
    {VORPOPT_INTERLEAVE_DATA, nullptr, [](Settings &, void *) {}},  // no interleaved protocol
    {VORPOPT_READ_DATA, &Settings::read_data},
    {VORPOPT_SEEK_DATA, &Settings::seek_data},
    {VORPOPT_PROGRESS_DATA, &Settings::progress_data},
    {VORPOPT_HEADER_DATA, &Settings::header_data},
    {VORPOPT_PRIVATE, &Settings::private_ptr},
    {VORPOPT_STDERR, nullptr, [](Settings &s, void *v) { s.err_stream = static_cast<FILE *>(v); }},
    {VORPOPT_SOCKOPT_DATA, &Settings::sockopt_data},
    {VORPOPT_OPENSOCKET_DATA, &Settings::opensocket_data},
    {VORPOPT_ERROR_BUFFER, nullptr,
     [](Settings &s, void *v) { s.error_buffer = static_cast<char *>(v); }},
};

// String lists stay the caller's until a transfer starts (core::prepare).
struct SlistSetter {
  VorpOpt id;
  // Points into the handle and not into the settings, since only the list's head is kept here.
  // Each start reads the list anew, so it must still exist at every later perform, not just the
  // first.
  VorpSlist *VorpEasy::*field;
};

// The three quote lists are stored once here and copied by prepare for both FTP and SFTP.
constexpr SlistSetter kSlistSetters[] = {
    {VORPOPT_HTTP_HEADERS, &VorpEasy::headers},
    {VORPOPT_RESOLVE, &VorpEasy::resolve},
    {VORPOPT_CONNECT_TO, &VorpEasy::connect_to},
    {VORPOPT_PROXY_HEADERS, &VorpEasy::proxy_headers},
    {VORPOPT_QUOTE, &VorpEasy::quote},
    {VORPOPT_POST_QUOTE, &VorpEasy::post_quote},
    {VORPOPT_PRE_QUOTE, &VorpEasy::pre_quote},
    {VORPOPT_MAIL_RCPT, &VorpEasy::mail_rcpt},
    {VORPOPT_TELNET_OPTIONS, &VorpEasy::telnet_options},
};

// These three roles share one function type, so the overload alone cannot tell them apart and the
// id has to pick the field.
constexpr std::pair<VorpOpt, VorpDataFunction Settings::*> kDataFunctions[] = {
    {VORPOPT_WRITE_FUNCTION, &Settings::write_fn},
    {VORPOPT_READ_FUNCTION, &Settings::read_fn},
    {VORPOPT_HEADER_FUNCTION, &Settings::header_fn},
};

// The index behind this is built on first use and belongs to a row type and row count, not to a
// table. Each table searched here must therefore keep a row type of its own.
template <typename T, size_t N>
const T *find(const T (&table)[N], VorpOpt id) {
  return vorp::core::find_by_id(table, id);
}

// Goes from the role check to the table row and then to the store, and leaves the settings alone
// if any step before the store fails.
int set_number(VorpEasy *h, VorpOpt id, long long v) {
  const Role *r = nullptr;
  // Zero counts as asking for nothing, so switching off a feature that is not built in succeeds.
  int rc = check(h, id, Kind::kLong, v == 0, &r);
  if (rc != VORP_OK || !r) return rc;
  const NumberSetter *n = find(kNumberSetters, id);
  if (!n) return VORP_BAD_FUNCTION_ARGUMENT;
  Settings &s = h->xfer.set;
  // Comes before the bounds, which for such rows are only the defaults.
  if (n->custom) return n->custom(s, id, v);
  // Compares the full 64-bit value, before any clamping. A local port of 70000 is above 65535 and
  // is refused, not cut down to fit.
  if (v < n->lo || v > n->hi) return VORP_BAD_FUNCTION_ARGUMENT;
  if (n->flag)
    s.*n->flag = v != 0;
  else if (n->narrow)
    s.*n->narrow = clamp_long(v);
  else
    s.*n->wide = v;
  return VORP_OK;
}

// Copies the text, so the caller may reuse or free its buffer as soon as this returns.
int set_text(VorpEasy *h, VorpOpt id, const char *v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kString, v == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  const TextSetter *t = find(kTextSetters, id);
  if (!t) return VORP_BAD_FUNCTION_ARGUMENT;
  Settings &s = h->xfer.set;
  std::string value = v ? v : "";
  if (t->custom) return t->custom(s, id, v, value);
  // Tested before the two writes below, so a refused text leaves both the old value and its flag
  // in place.
  if (t->valid && !t->valid(value)) return VORP_BAD_FUNCTION_ARGUMENT;
  // For the accepted encodings, "" gives an empty text with the flag on, and null gives the same
  // empty text with the flag off.
  if (t->given) s.*t->given = v != nullptr;
  s.*t->field = std::move(value);
  return VORP_OK;
}

// Serves the error buffer as well as plain pointers. Null is stored like any other address, which
// is how a pointer is taken back.
int set_pointer(VorpEasy *h, VorpOpt id, void *v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kPointer, v == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  const PointerSetter *p = find(kPointerSetters, id);
  if (!p) return VORP_BAD_FUNCTION_ARGUMENT;
  if (p->custom)
    p->custom(h->xfer.set, v);
  else
    h->xfer.set.*p->field = v;
  return VORP_OK;
}

// `Fn` appears in both the value and the field, so a callback cannot be stored in a setting of
// another type: that would not compile. A null function clears the callback.
template <typename Fn>
int set_function(VorpEasy *h, VorpOpt id, Kind kind, Fn fn, Fn Settings::*field) {
  const Role *r = nullptr;
  int rc = check(h, id, kind, fn == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  h->xfer.set.*field = fn;
  return VORP_OK;
}

}  // namespace

namespace vorp::core {

// Follows the same tables and ids as the setters, so that the role list can be compared with them.
// A kind with a single role is matched by its id, and giving it a second role means a change here
// too. Rows that accept a value and ignore it also count as setters.
bool has_setter(VorpOpt id, Kind kind) {
  switch (kind) {
    case Kind::kLong: return find(kNumberSetters, id) != nullptr;
    case Kind::kString: return find(kTextSetters, id) != nullptr;
    // Both kinds live in one table, so this does not tell them apart.
    case Kind::kPointer:
    case Kind::kErrorBuffer: return find(kPointerSetters, id) != nullptr;
    case Kind::kSlist: return find(kSlistSetters, id) != nullptr;
    case Kind::kMime: return id == VORPOPT_MIME_POST;
    case Kind::kShare: return id == VORPOPT_SHARE;
    case Kind::kDataFn:
      for (const auto &[role, field] : kDataFunctions)
        if (role == id) return true;
      return false;
    case Kind::kSeekFn: return id == VORPOPT_SEEK_FUNCTION;
    case Kind::kProgressFn: return id == VORPOPT_PROGRESS_FUNCTION;
    case Kind::kDebugFn: return id == VORPOPT_DEBUG_FUNCTION;
    case Kind::kSockoptFn: return id == VORPOPT_SOCKOPT_FUNCTION;
    case Kind::kOpenSocketFn: return id == VORPOPT_OPENSOCKET_FUNCTION;
  }
  return false;
}

}  // namespace vorp::core

// Overloads for both widths spare callers a cast; a long widens without loss.
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, long v) { return set_number(h, id, v); }
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, long long v) { return set_number(h, id, v); }

int vorp_easy_setopt(VorpEasy *h, VorpOpt id, const char *v) {
  if (id == VORPOPT_ERROR_BUFFER) return VORP_BAD_FUNCTION_ARGUMENT;  // must be writable
  return set_text(h, id, v);
}

// Without this overload a `char *` would convert to `const char *`, and the error buffer could
// never be set from a plain array. Other texts go the usual way.
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, char *v) {
  if (id == VORPOPT_ERROR_BUFFER) return set_pointer(h, id, v);
  return set_text(h, id, v);
}

// Also takes typed pointers that have no overload of their own, such as the `FILE *` for
// VORPOPT_STDERR.
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, void *v) { return set_pointer(h, id, v); }

// A bare nullptr fits all the pointer overloads equally well and would be ambiguous, so the role's
// kind decides which one is meant.
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, std::nullptr_t) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  const Role *r = find_role(id);
  if (!r) return VORP_UNKNOWN_OPTION;
  // Each cast gives the null a definite type, which selects the matching overload and keeps the
  // call from coming back here. A number has no null form and is refused.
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

// Keeps the pointer and copies nothing. Changes the caller makes to the list before the next start
// are therefore still picked up.
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpSlist *v) {
  const Role *r = nullptr;
  int rc = check(h, id, Kind::kSlist, v == nullptr, &r);
  if (rc != VORP_OK || !r) return rc;
  const SlistSetter *l = find(kSlistSetters, id);
  if (!l) return VORP_BAD_FUNCTION_ARGUMENT;
  h->*l->field = v;
  return VORP_OK;
}

// Only noted here; the reader that turns it into a request body is made by prepare at the next
// start.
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
  // A running transfer may be using the current share, so it cannot be exchanged under it.
  if (h->performing) return VORP_RECURSIVE_CALL;
  // The old share is released before the new one is counted, so setting the same one again comes
  // out even: from 1 to 0 and back to 1.
  if (h->share) --h->share->state.users;
  h->share = v;
  if (v) ++v->state.users;
  // The engine gets its own pointer to the state, while the handle keeps the share for counting.
  // The two have to change together.
  h->xfer.set.share = v ? &v->state : nullptr;
  return VORP_OK;
}

// Looks for the field before the role check. An id outside the table is then reported as either a
// known role of another kind or an unknown one.
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpDataFunction fn) {
  if (!h) return VORP_BAD_FUNCTION_ARGUMENT;
  for (const auto &[role, field] : kDataFunctions)
    if (role == id) return set_function(h, id, Kind::kDataFn, fn, field);
  return find_role(id) ? VORP_BAD_FUNCTION_ARGUMENT : VORP_UNKNOWN_OPTION;
}

// For this and the callbacks below, the function type alone fixes the field. The id is still
// checked, so passing a role of another kind fails and does not overwrite this callback.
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
// As with the other callbacks, its data pointer is a separate role stored by set_pointer, so the
// two can be set in either order and changing one leaves the other as it was.
int vorp_easy_setopt(VorpEasy *h, VorpOpt id, VorpOpenSocketFunction fn) {
  return set_function(h, id, Kind::kOpenSocketFn, fn, &Settings::opensocket_fn);
}
