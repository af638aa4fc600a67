// libvorp transfer handles: create, configure by role, perform, inspect.
//
// A setting is named by its role (VorpOpt) and given a value of the role's
// kind: a whole number, a text, a pointer, a string list, a MIME body, a
// share handle or a callback. A value of the wrong kind answers
// VORP_BAD_FUNCTION_ARGUMENT; a role this build does not implement answers
// VORP_NOT_BUILT_IN (4) unless the value asks for nothing (zero or null); a
// number outside the table answers VORP_UNKNOWN_OPTION (48).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vorp/vorp.h"

struct VorpEasy;
struct VorpShare;
struct VorpSlist;
struct VorpMime;
struct sockaddr;

// The certificate chain of the last TLS connection (VORPINFO_CERT_CHAIN):
// per certificate its "Name:value" text lines, the PEM as "Cert:...". Owned
// by the handle; valid until its next transfer or its cleanup.
using VorpCertChain = std::vector<std::vector<std::string>>;

// Roles of transfer settings. The numbers are stable.
enum VorpOpt : int {
  // General and callbacks.
  VORPOPT_URL = 1,
  VORPOPT_SHARE = 2,
  VORPOPT_QUICK_EXIT = 3,
  VORPOPT_VERBOSE = 4,
  VORPOPT_DEBUG_FUNCTION = 5,
  VORPOPT_DEBUG_DATA = 6,
  VORPOPT_BUFFER_SIZE = 7,
  VORPOPT_NO_PROGRESS = 8,
  VORPOPT_WRITE_FUNCTION = 9,
  VORPOPT_WRITE_DATA = 10,
  VORPOPT_INTERLEAVE_DATA = 11,
  VORPOPT_READ_FUNCTION = 12,
  VORPOPT_READ_DATA = 13,
  VORPOPT_SEEK_FUNCTION = 14,
  VORPOPT_SEEK_DATA = 15,
  VORPOPT_PROGRESS_FUNCTION = 16,
  VORPOPT_PROGRESS_DATA = 17,
  VORPOPT_HEADER_FUNCTION = 18,
  VORPOPT_HEADER_DATA = 19,
  VORPOPT_NO_BODY = 20,
  VORPOPT_ERROR_BUFFER = 21,  // a char buffer of VORP_ERROR_SIZE bytes
  VORPOPT_PRIVATE = 22,
  VORPOPT_STDERR = 23,  // a FILE * for the library's own messages
  VORPOPT_UPLOAD = 24,
  VORPOPT_UPLOAD_SIZE = 25,  // bytes the read callback will deliver, -1 unknown
  VORPOPT_FAIL_ON_ERROR = 26,
  VORPOPT_TIMEOUT_MS = 27,
  VORPOPT_CONNECT_TIMEOUT_MS = 28,
  VORPOPT_LOW_SPEED_LIMIT = 29,
  VORPOPT_LOW_SPEED_TIME = 30,
  VORPOPT_MAX_SEND_SPEED = 31,
  VORPOPT_MAX_RECV_SPEED = 32,
  VORPOPT_RESUME_FROM = 33,  // -1: find the offset from the target
  VORPOPT_RANGE = 34,
  VORPOPT_MAX_FILE_SIZE = 35,
  VORPOPT_FILE_TIME = 36,
  VORPOPT_TIME_CONDITION = 37,
  VORPOPT_TIME_VALUE = 38,
  VORPOPT_ALLOWED_PROTOCOLS = 39,  // comma-separated names, "all" for every one
  VORPOPT_REDIR_PROTOCOLS = 40,
  VORPOPT_DEFAULT_PROTOCOL = 41,
  VORPOPT_PATH_AS_IS = 42,
  VORPOPT_CRLF = 43,
  VORPOPT_TRANSFER_TEXT = 44,
  VORPOPT_APPEND = 45,
  VORPOPT_LIST_ONLY = 46,
  VORPOPT_NEW_FILE_PERMS = 47,
  VORPOPT_DISALLOW_USERNAME_IN_URL = 48,
  VORPOPT_WAIT_FOR_REUSE = 49,  // wait for a connection to reuse instead of opening one
  VORPOPT_FRESH_CONNECT = 50,
  VORPOPT_FORBID_REUSE = 51,

  // HTTP.
  VORPOPT_CUSTOM_REQUEST = 60,
  VORPOPT_REQUEST_TARGET = 61,
  VORPOPT_HTTP_HEADERS = 62,
  VORPOPT_POST_FIELDS = 63,  // copied: POST_FIELD_SIZE bytes when that was set first, else strlen
  VORPOPT_POST_FIELD_SIZE = 64,
  VORPOPT_POST = 65,  // POST with the read callback as the body source
  VORPOPT_MIME_POST = 66,
  VORPOPT_MIME_OPTIONS = 67,
  VORPOPT_REFERER = 68,
  VORPOPT_USER_AGENT = 69,
  VORPOPT_FOLLOW_LOCATION = 70,
  VORPOPT_MAX_REDIRS = 71,  // -1 unlimited
  VORPOPT_POST_REDIR = 72,  // VORP_REDIR_POST_* bits
  VORPOPT_AUTO_REFERER = 73,
  VORPOPT_HTTP_VERSION = 74,     // VORP_HTTP_VERSION_*
  VORPOPT_ACCEPT_ENCODING = 75,  // "" for every built-in encoding
  VORPOPT_TRANSFER_ENCODING = 76,
  VORPOPT_CONTENT_DECODING = 77,  // 0 delivers the body as received
  VORPOPT_TRANSFER_DECODING = 78,
  VORPOPT_HTTP09_ALLOWED = 79,
  VORPOPT_EXPECT_100_TIMEOUT_MS = 80,
  VORPOPT_IGNORE_CONTENT_LENGTH = 81,
  VORPOPT_UNRESTRICTED_AUTH = 82,
  VORPOPT_PROXY_HEADERS = 83,
  VORPOPT_HEADER_SEPARATE = 84,
  VORPOPT_HTTP_AUTH = 85,
  VORPOPT_USERPWD = 86,
  VORPOPT_LOGIN_OPTIONS = 87,
  VORPOPT_BEARER_TOKEN = 88,
  VORPOPT_AWS_SIGV4 = 89,
  VORPOPT_NETRC = 90,
  VORPOPT_NETRC_FILE = 91,
  VORPOPT_COOKIE = 92,
  VORPOPT_COOKIE_FILE = 93,
  VORPOPT_COOKIE_JAR = 94,
  VORPOPT_COOKIE_SESSION = 95,
  VORPOPT_ALTSVC = 96,
  VORPOPT_HSTS = 97,

  // Network.
  VORPOPT_IP_RESOLVE = 110,  // VORP_IPRESOLVE_*
  VORPOPT_RESOLVE = 111,     // list of "host:port:address[,address]" and "-host:port"
  VORPOPT_CONNECT_TO = 112,
  VORPOPT_INTERFACE = 113,
  VORPOPT_LOCAL_PORT = 114,
  VORPOPT_LOCAL_PORT_RANGE = 115,
  VORPOPT_TCP_NODELAY = 116,
  VORPOPT_TCP_FASTOPEN = 117,
  VORPOPT_TCP_KEEPALIVE = 118,
  VORPOPT_TCP_KEEPIDLE = 119,
  VORPOPT_TCP_KEEPINTVL = 120,
  VORPOPT_TCP_KEEPCNT = 121,
  VORPOPT_SOCKOPT_FUNCTION = 122,
  VORPOPT_SOCKOPT_DATA = 123,
  VORPOPT_OPENSOCKET_FUNCTION = 124,
  VORPOPT_OPENSOCKET_DATA = 125,
  VORPOPT_HAPPY_EYEBALLS_TIMEOUT_MS = 126,
  VORPOPT_UNIX_SOCKET_PATH = 127,      // connect to this Unix socket instead of the host
  VORPOPT_ABSTRACT_UNIX_SOCKET = 128,  // the same for a name in the abstract namespace
  VORPOPT_DNS_SERVERS = 129,
  VORPOPT_DNS_INTERFACE = 130,
  VORPOPT_DNS_LOCAL_IP4 = 131,
  VORPOPT_DNS_LOCAL_IP6 = 132,
  VORPOPT_DOH_URL = 133,
  VORPOPT_DNS_CACHE_TIMEOUT = 134,

  // Proxies (the GSS-API and Kerberos roles are not built in).
  VORPOPT_PROXY = 150,
  VORPOPT_PROXY_TYPE = 151,
  VORPOPT_PROXY_USERPWD = 152,
  VORPOPT_HTTP_PROXY_TUNNEL = 153,
  VORPOPT_PRE_PROXY = 154,
  VORPOPT_PROXY_AUTH = 155,
  VORPOPT_NO_PROXY = 156,
  VORPOPT_SUPPRESS_CONNECT_HEADERS = 157,
  VORPOPT_PROXY_SERVICE_NAME = 158,
  VORPOPT_HAPROXY_PROTOCOL = 159,
  VORPOPT_HAPROXY_CLIENT_IP = 160,
  VORPOPT_SOCKS5_GSSAPI_NEC = 161,
  VORPOPT_SOCKS5_AUTH = 162,
  VORPOPT_SERVICE_NAME = 163,
  VORPOPT_GSSAPI_DELEGATION = 164,
  VORPOPT_KRB_LEVEL = 165,

  // TLS (roles the TLS library cannot honour answer VORP_NOT_BUILT_IN).
  VORPOPT_CA_INFO = 180,
  VORPOPT_PROXY_CA_INFO = 181,
  VORPOPT_CA_PATH = 182,
  VORPOPT_PROXY_CA_PATH = 183,
  VORPOPT_CRL_FILE = 184,
  VORPOPT_PROXY_CRL_FILE = 185,
  VORPOPT_PINNED_PUBLIC_KEY = 186,
  VORPOPT_PROXY_PINNED_PUBLIC_KEY = 187,
  VORPOPT_TLS_CURVES = 188,
  VORPOPT_TLS_SIGALGS = 189,
  VORPOPT_CERT_INFO = 190,
  VORPOPT_CLIENT_CERT = 191,
  VORPOPT_PROXY_CLIENT_CERT = 192,
  VORPOPT_CLIENT_CERT_TYPE = 193,
  VORPOPT_PROXY_CLIENT_CERT_TYPE = 194,
  VORPOPT_CLIENT_KEY = 195,
  VORPOPT_PROXY_CLIENT_KEY = 196,
  VORPOPT_CLIENT_KEY_TYPE = 197,
  VORPOPT_PROXY_CLIENT_KEY_TYPE = 198,
  VORPOPT_KEY_PASSWORD = 199,
  VORPOPT_PROXY_KEY_PASSWORD = 200,
  VORPOPT_VERIFY_PEER = 201,
  VORPOPT_VERIFY_HOST = 202,
  VORPOPT_DOH_VERIFY_PEER = 203,
  VORPOPT_DOH_VERIFY_HOST = 204,
  VORPOPT_PROXY_VERIFY_PEER = 205,
  VORPOPT_PROXY_VERIFY_HOST = 206,
  VORPOPT_CERT_STATUS = 207,
  VORPOPT_DOH_CERT_STATUS = 208,
  VORPOPT_TLS_VERSION = 209,
  VORPOPT_PROXY_TLS_VERSION = 210,
  VORPOPT_TLS_OPTIONS = 211,
  VORPOPT_PROXY_TLS_OPTIONS = 212,
  VORPOPT_CIPHERS = 213,
  VORPOPT_PROXY_CIPHERS = 214,
  VORPOPT_TLS13_CIPHERS = 215,
  VORPOPT_PROXY_TLS13_CIPHERS = 216,
  VORPOPT_TLS_SESSION_CACHE = 217,
  VORPOPT_ECH = 218,
  VORPOPT_CRYPTO_ENGINE = 219,
  VORPOPT_USE_TLS = 220,
  VORPOPT_ALPN = 221,
  VORPOPT_TLS_AUTH_USER = 222,
  VORPOPT_TLS_AUTH_PASSWORD = 223,
  VORPOPT_TLS_AUTH_TYPE = 224,
  VORPOPT_PROXY_TLS_AUTH_USER = 225,
  VORPOPT_PROXY_TLS_AUTH_PASSWORD = 226,
  VORPOPT_PROXY_TLS_AUTH_TYPE = 227,

  // FTP, SSH, mail, TELNET, TFTP (not built in).
  VORPOPT_FTP_PORT = 250,
  VORPOPT_FTP_USE_EPSV = 251,
  VORPOPT_FTP_USE_EPRT = 252,
  VORPOPT_FTP_SSL_CCC = 253,
  VORPOPT_FTP_ACCOUNT = 254,
  VORPOPT_FTP_SKIP_PASV_IP = 255,
  VORPOPT_FTP_FILE_METHOD = 256,
  VORPOPT_FTP_ALTERNATIVE_TO_USER = 257,
  VORPOPT_FTP_USE_PRET = 258,
  VORPOPT_FTP_CREATE_DIRS = 259,
  VORPOPT_QUOTE = 260,
  VORPOPT_POST_QUOTE = 261,
  VORPOPT_PRE_QUOTE = 262,
  VORPOPT_SSH_PRIVATE_KEY = 270,
  VORPOPT_SSH_PUBLIC_KEY = 271,
  VORPOPT_SSH_HOST_KEY_MD5 = 272,
  VORPOPT_SSH_HOST_KEY_SHA256 = 273,
  VORPOPT_SSH_COMPRESSION = 274,
  VORPOPT_SSH_KNOWN_HOSTS = 275,
  VORPOPT_MAIL_FROM = 280,
  VORPOPT_MAIL_RCPT = 281,
  VORPOPT_MAIL_RCPT_ALLOW_FAILS = 282,
  VORPOPT_MAIL_AUTH = 283,
  VORPOPT_SASL_AUTHZID = 284,
  VORPOPT_SASL_IR = 285,
  VORPOPT_UPLOAD_FLAGS = 286,
  VORPOPT_TELNET_OPTIONS = 290,
  VORPOPT_TFTP_BLKSIZE = 291,
  VORPOPT_TFTP_NO_OPTIONS = 292,
};

// Values of VORPOPT_POST_REDIR: keep POST after these redirect codes.
enum : long { VORP_REDIR_POST_301 = 1, VORP_REDIR_POST_302 = 2, VORP_REDIR_POST_303 = 4 };

// Values of VORPOPT_HTTP_VERSION.
enum : long {
  VORP_HTTP_VERSION_ANY = 0,
  VORP_HTTP_VERSION_0_9 = 9,  // only reported, never asked for
  VORP_HTTP_VERSION_1_0 = 10,
  VORP_HTTP_VERSION_1_1 = 11,
  VORP_HTTP_VERSION_2 = 20,
  VORP_HTTP_VERSION_2_TLS = 21,
  VORP_HTTP_VERSION_2_PRIOR = 22,
  VORP_HTTP_VERSION_3 = 30,
  VORP_HTTP_VERSION_3_ONLY = 31,
};

// Values of VORPOPT_PROXY_TYPE.
enum : long {
  VORP_PROXY_HTTP = 0,
  VORP_PROXY_HTTP_1_0 = 1,
  VORP_PROXY_HTTPS = 2,
  VORP_PROXY_HTTPS2 = 3,
  VORP_PROXY_SOCKS4 = 4,
  VORP_PROXY_SOCKS5 = 5,
  VORP_PROXY_SOCKS4A = 6,
  VORP_PROXY_SOCKS5_HOSTNAME = 7,  // the proxy resolves the name
};

// Bits of VORPOPT_HTTP_AUTH and VORPOPT_PROXY_AUTH.
enum : long {
  VORP_AUTH_BASIC = 1,
  VORP_AUTH_DIGEST = 2,
  VORP_AUTH_NEGOTIATE = 4,
  VORP_AUTH_NTLM = 8,
  VORP_AUTH_BEARER = 64,
  VORP_AUTH_AWS_SIGV4 = 128,
};

// Values of VORPOPT_NETRC.
enum : long { VORP_NETRC_IGNORED = 0, VORP_NETRC_OPTIONAL = 1, VORP_NETRC_REQUIRED = 2 };

// Values of VORPOPT_IP_RESOLVE.
enum : long { VORP_IPRESOLVE_ANY = 0, VORP_IPRESOLVE_V4 = 4, VORP_IPRESOLVE_V6 = 6 };

// Values of VORPOPT_TIME_CONDITION.
enum : long {
  VORP_TIMECOND_NONE = 0,
  VORP_TIMECOND_IF_MODIFIED_SINCE = 1,
  VORP_TIMECOND_IF_UNMODIFIED_SINCE = 2,
  VORP_TIMECOND_LAST_MODIFIED = 3,
};

// Kinds of the debug callback.
enum VorpDebugKind : int {
  VORP_DEBUG_TEXT = 0,
  VORP_DEBUG_HEADER_IN = 1,
  VORP_DEBUG_HEADER_OUT = 2,
  VORP_DEBUG_DATA_IN = 3,
  VORP_DEBUG_DATA_OUT = 4,
  VORP_DEBUG_TLS_DATA_IN = 5,
  VORP_DEBUG_TLS_DATA_OUT = 6,
};

// Purposes of a socket handed to the socket-option callback.
enum : int { VORP_SOCKET_MAIN = 0, VORP_SOCKET_ACCEPT = 1 };
// Socket-option callback results.
enum : int { VORP_SOCKOPT_OK = 0, VORP_SOCKOPT_ERROR = 1, VORP_SOCKOPT_ALREADY_CONNECTED = 2 };

// What the open-socket callback is asked to create.
struct VorpSocketRequest {
  int family;
  int socktype;
  int protocol;
  const struct sockaddr *addr;
  unsigned addrlen;
};

// Body and header write (data, 1, count, user) -> bytes consumed or
// VORP_WRITEFUNC_PAUSE; upload read (buffer, 1, room, user) -> bytes placed,
// 0 at the end, VORP_READFUNC_PAUSE or VORP_READFUNC_ABORT.
using VorpDataFunction = size_t (*)(char *data, size_t size, size_t nitems, void *user);
// (user, offset, origin as for lseek) -> VORP_SEEKFUNC_*.
using VorpSeekFunction = int (*)(void *user, VorpOff offset, int origin);
// (user, download total, now, upload total, now) -> non-zero aborts, except
// VORP_PROGRESSFUNC_CONTINUE.
using VorpProgressFunction = int (*)(void *user, VorpOff dltotal, VorpOff dlnow, VorpOff ultotal,
                                     VorpOff ulnow);
// (handle, VorpDebugKind, data, size, user) -> ignored.
using VorpDebugFunction = int (*)(VorpEasy *handle, int kind, char *data, size_t size, void *user);
// (user, socket, purpose) -> VORP_SOCKOPT_*.
using VorpSockoptFunction = int (*)(void *user, int fd, int purpose);
// (user, purpose, request) -> a new socket, or -1.
using VorpOpenSocketFunction = int (*)(void *user, int purpose, const VorpSocketRequest *request);

VorpEasy *vorp_easy_init();
void vorp_easy_cleanup(VorpEasy *handle);
// A new handle with the same settings (not the state of a transfer).
VorpEasy *vorp_easy_duphandle(VorpEasy *handle);
// Back to the state of a new handle.
void vorp_easy_reset(VorpEasy *handle);

int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, long value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, long long value);
inline int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, int value) {
  return vorp_easy_setopt(handle, role, static_cast<long>(value));
}
inline int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, bool value) {
  return vorp_easy_setopt(handle, role, static_cast<long>(value));
}
inline int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, unsigned long value) {
  return vorp_easy_setopt(handle, role, static_cast<long long>(value));
}
inline int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, unsigned value) {
  return vorp_easy_setopt(handle, role, static_cast<long long>(value));
}
inline int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, unsigned long long value) {
  return vorp_easy_setopt(handle, role, static_cast<long long>(value));
}
// Texts are copied; null resets the role. The error buffer role takes the
// caller's writable buffer instead.
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, const char *value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, char *value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, void *value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, std::nullptr_t);
// The list is not copied: it must live until the transfer is done.
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpSlist *value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpMime *value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpShare *value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpDataFunction value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpSeekFunction value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpProgressFunction value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpDebugFunction value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpSockoptFunction value);
int vorp_easy_setopt(VorpEasy *handle, VorpOpt role, VorpOpenSocketFunction value);

// Runs the transfer to its end on the calling thread.
int vorp_easy_perform(VorpEasy *handle);

// Pausing: a bit set of the directions to hold.
enum : int { VORP_PAUSE_NONE = 0, VORP_PAUSE_RECV = 1, VORP_PAUSE_SEND = 2, VORP_PAUSE_ALL = 3 };
int vorp_easy_pause(VorpEasy *handle, int bits);

// Information items. Texts stay valid until the handle is performed again,
// reset or destroyed.
enum VorpInfo : int {
  // long
  VORPINFO_RESPONSE_CODE = 1,
  VORPINFO_OS_ERRNO = 2,
  VORPINFO_CONDITION_UNMET = 3,
  VORPINFO_TLS_BACKEND = 4,  // 0 when no TLS was used
  VORPINFO_REDIRECT_COUNT = 5,
  VORPINFO_NUM_CONNECTS = 6,
  VORPINFO_LOCAL_PORT = 7,
  VORPINFO_REMOTE_PORT = 8,
  VORPINFO_HEADER_SIZE = 9,
  VORPINFO_REQUEST_SIZE = 10,
  VORPINFO_HTTP_VERSION = 11,  // a VORP_HTTP_VERSION_* value, 0 when none
  VORPINFO_PROXY_USED = 12,
  VORPINFO_CONNECT_CODE = 13,
  VORPINFO_VERIFY_RESULT = 14,
  VORPINFO_PROXY_VERIFY_RESULT = 15,
  // long long
  VORPINFO_RETRY_AFTER = 30,  // seconds
  VORPINFO_FILE_TIME = 31,    // seconds since the epoch, -1 unknown
  VORPINFO_SIZE_DOWNLOAD = 32,
  VORPINFO_SIZE_UPLOAD = 33,
  VORPINFO_SPEED_DOWNLOAD = 34,
  VORPINFO_SPEED_UPLOAD = 35,
  VORPINFO_CONTENT_LENGTH_DOWNLOAD = 36,  // -1 unknown
  VORPINFO_CONTENT_LENGTH_UPLOAD = 37,
  VORPINFO_CONN_ID = 38,  // -1 when no connection
  VORPINFO_XFER_ID = 39,
  VORPINFO_EARLYDATA_SENT = 40,
  // microseconds, long long
  VORPINFO_TIME_QUEUE = 50,
  VORPINFO_TIME_NAMELOOKUP = 51,
  VORPINFO_TIME_CONNECT = 52,
  VORPINFO_TIME_APPCONNECT = 53,
  VORPINFO_TIME_PRETRANSFER = 54,
  VORPINFO_TIME_POSTTRANSFER = 55,
  VORPINFO_TIME_STARTTRANSFER = 56,
  VORPINFO_TIME_REDIRECT = 57,
  VORPINFO_TIME_TOTAL = 58,
  // const char *
  VORPINFO_EFFECTIVE_URL = 70,
  VORPINFO_SCHEME = 71,
  VORPINFO_REDIRECT_URL = 72,
  VORPINFO_CONTENT_TYPE = 73,
  VORPINFO_LOCAL_IP = 74,
  VORPINFO_REMOTE_IP = 75,
  VORPINFO_METHOD = 76,
  VORPINFO_REFERER = 77,
  VORPINFO_FTP_ENTRY_PATH = 78,
  // void *
  VORPINFO_PRIVATE = 90,
  VORPINFO_CERT_CHAIN = 91,  // const VorpCertChain *, null when there is none
};

// Every number item can be read into either width; a value too large for
// a 32-bit long is clamped there.
int vorp_easy_getinfo(VorpEasy *handle, VorpInfo item, long *value);
int vorp_easy_getinfo(VorpEasy *handle, VorpInfo item, long long *value);
int vorp_easy_getinfo(VorpEasy *handle, VorpInfo item, const char **value);
int vorp_easy_getinfo(VorpEasy *handle, VorpInfo item, void **value);

// Response headers of a finished or running transfer.
enum : unsigned {
  VORP_HEADER_PLAIN = 1,  // the final response's headers
  VORP_HEADER_TRAILER = 2,
  VORP_HEADER_CONNECT = 4,
  VORP_HEADER_INFORMATIONAL = 8,  // 1xx responses
};

struct VorpHeader {
  const char *name;   // as the server spelled it
  const char *value;  // without leading and trailing blanks
  size_t amount;      // headers of this name in the same response
  size_t index;       // this one's place among them
  unsigned origin;    // one VORP_HEADER_* bit
};

// Results of the header calls besides VORP_OK.
enum : int { VORP_HEADER_MISSING = 1, VORP_HEADER_NO_RESPONSE = 2, VORP_HEADER_BAD_INDEX = 3 };

// The `index`th header called `name` (any case) from the responses of
// `origin` bits, of request number `request` (-1: the last one, 0 the
// first of a redirect chain). The result lives until the next call.
int vorp_easy_header(VorpEasy *handle, const char *name, size_t index, unsigned origin, int request,
                     VorpHeader **out);
// Walks all headers: `previous` null starts at the first.
VorpHeader *vorp_easy_nextheader(VorpEasy *handle, unsigned origin, int request,
                                 VorpHeader *previous);
