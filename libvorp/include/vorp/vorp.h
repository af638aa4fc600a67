// libvorp: the transfer library's public interface.
//
// Process set-up and the capability record. Transfer, multi, share, URL and
// MIME handles are declared in their own headers beside this one.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes. The numbers are part of the tool's external interface (they
// become its exit codes, which scripts test by number) and never change.
// Several conditions share a number where scripts know them as one.
enum VorpCode : int {
  VORP_OK = 0,
  VORP_UNSUPPORTED_PROTOCOL = 1,  // unknown, not built in, or not allowed
  VORP_PROTOCOL_NOT_ALLOWED = VORP_UNSUPPORTED_PROTOCOL,
  VORP_FAILED_INIT = 2,
  VORP_URL_MALFORMAT = 3,
  VORP_NOT_BUILT_IN = 4,
  VORP_COULDNT_RESOLVE_PROXY = 5,
  VORP_COULDNT_RESOLVE_HOST = 6,
  VORP_COULDNT_CONNECT = 7,
  VORP_WEIRD_SERVER_REPLY = 8,
  VORP_REMOTE_ACCESS_DENIED = 9,  // the server refused access to the resource
  VORP_FTP_ACCEPT_TIMEOUT = 12,
  VORP_HTTP2 = 16,  // the HTTP/2 framing layer or session failed
  VORP_PARTIAL_FILE = 18,
  VORP_QUOTE_ERROR = 21,  // a quote command failed
  VORP_HTTP_RETURNED_ERROR = 22,
  VORP_WRITE_ERROR = 23,
  VORP_UPLOAD_FAILED = 25,
  VORP_READ_ERROR = 26,
  VORP_NETRC_MALFORMED = VORP_READ_ERROR,  // the .netrc file has a syntax error
  VORP_OUT_OF_MEMORY = 27,
  VORP_OPERATION_TIMEDOUT = 28,
  VORP_RANGE_ERROR = 33,
  VORP_TLS_CONNECT_ERROR = 35,  // the handshake failed for another reason
  VORP_TLS_VERSION_ERROR = VORP_TLS_CONNECT_ERROR,
  VORP_BAD_RESUME = 36,
  VORP_FILE_COULDNT_READ = 37,
  VORP_ABORTED_BY_CALLBACK = 42,
  VORP_BAD_FUNCTION_ARGUMENT = 43,
  VORP_TLS_SESSION_REJECTED = VORP_BAD_FUNCTION_ARGUMENT,  // imported session data unusable
  VORP_INTERFACE_FAILED = 45,
  VORP_TOO_MANY_REDIRECTS = 47,
  VORP_UNKNOWN_OPTION = 48,
  VORP_GOT_NOTHING = 52,
  VORP_SEND_ERROR = 55,
  VORP_RECV_ERROR = 56,
  VORP_BAD_CHUNK = VORP_RECV_ERROR,
  VORP_TLS_CLIENT_CERT_ERROR = 58,  // client certificate or key unusable or refused
  VORP_TLS_CIPHER_ERROR = 59,       // cipher, suite, curve or signature list refused
  VORP_PEER_FAILED_VERIFICATION = 60,
  VORP_BAD_CONTENT_ENCODING = 61,
  VORP_FILESIZE_EXCEEDED = 63,
  VORP_SEND_REWIND_FAILED = 65,
  VORP_TLS_ENGINE_INIT_ERROR = 66,
  VORP_LOGIN_DENIED = 67,       // the server refused the credentials
  VORP_REMOTE_DISK_FULL = 70,
  VORP_REMOTE_FILE_EXISTS = 73,
  VORP_TLS_CA_FILE_ERROR = 77,  // CA bundle or directory could not be loaded
  VORP_REMOTE_FILE_NOT_FOUND = 78,
  VORP_SSH = 79,  // the SSH session, a channel or the SFTP layer failed
  VORP_TLS_CRL_FILE_ERROR = 82,
  VORP_TLS_PINNED_KEY_MISMATCH = 90,
  VORP_TLS_OCSP_FAILED = 91,          // stapled status missing, bad or revoked
  VORP_HTTP2_STREAM = 92,            // an HTTP/2 stream was reset or refused
  VORP_RECURSIVE_CALL = 93,           // called from inside one of its own callbacks
  VORP_HTTP3 = 95,                    // the HTTP/3 layer failed (stream reset, framing)
  VORP_QUIC_CONNECT_ERROR = 96,       // the QUIC connection could not be set up or was lost
  VORP_PROXY_HANDSHAKE = 97,          // the proxy refused or garbled its handshake
  VORP_TLS_CLIENT_CERT_REFUSED = 98,  // the peer required or refused our certificate
  VORP_TOO_LARGE = 100,
  VORP_HEADER_TOO_LARGE = VORP_TOO_LARGE,
};

// Signed 64-bit sizes and offsets, the same width on every target.
using VorpOff = int64_t;

// Size of the error-text buffer a caller hands to a transfer.
constexpr int VORP_ERROR_SIZE = 256;

// Special return values of the data callbacks.
// A body or header write callback returning this pauses receiving.
constexpr size_t VORP_WRITEFUNC_PAUSE = static_cast<size_t>(-2) - 0x0fff;
// A read callback returning these aborts the transfer or pauses sending.
constexpr size_t VORP_READFUNC_ABORT = static_cast<size_t>(-2) - 0x0ffe;
constexpr size_t VORP_READFUNC_PAUSE = static_cast<size_t>(-2) - 0x0ffd;
// Results of a seek callback.
enum : int { VORP_SEEKFUNC_OK = 0, VORP_SEEKFUNC_FAIL = 1, VORP_SEEKFUNC_CANTSEEK = 2 };
// A progress callback returning this lets the library draw its own meter.
constexpr int VORP_PROGRESSFUNC_CONTINUE = 0x10000001;

// What the library was built with. `age` is the record version; fields
// after a version's last field are only valid when `age` reaches it.
struct VorpVersionInfo {
  int age;                           // record version (this build: 11)
  const char *version;               // the library's version text
  uint32_t version_num;              // 0xMMmmpp
  const char *host;                  // the build's host triple
  uint32_t features;                 // feature bits, for older readers
  const char *ssl_version;           // TLS back end and version, or null
  const char *libz_version;          // zlib version, or null
  const char *const *protocols;      // protocol names, null-terminated
  int ares_num;                      // resolver library version, 0 if none
  const char *libssh_version;        // SSH back end text, or null
  const char *const *feature_names;  // feature names, null-terminated (age >= 10)
};

constexpr int VORP_VERSION_RECORD = 11;

// Starts the library for the whole process; call once before anything else.
int vorp_global_init();
void vorp_global_cleanup();

// Chooses what the verbose trace shows, from a comma-separated list of
// areas ("all", "ids", "time", "http", "tcp", "dns", "tls"; a leading "-"
// turns one off). Unknown names are ignored. Returns VORP_OK.
int vorp_global_trace(const char *config);

// The capability record, or null when `wanted_age` is newer than this build
// knows. The record lives as long as the process.
const VorpVersionInfo *vorp_version_info(int wanted_age);

// The fixed text for a result code.
const char *vorp_easy_strerror(int code);

// Feature bits of VorpVersionInfo::features.
enum : uint32_t {
  VORP_FEATURE_IPV6 = 0x1,
  VORP_FEATURE_SSL = 0x4,
  VORP_FEATURE_LIBZ = 0x8,
  VORP_FEATURE_ASYNCHDNS = 0x80,
  VORP_FEATURE_LARGEFILE = 0x200,
  VORP_FEATURE_IDN = 0x400,
  VORP_FEATURE_HTTP2 = 0x10000,
  VORP_FEATURE_HTTP3 = 0x2000000,
  VORP_FEATURE_UNIXSOCKETS = 0x80000,
  VORP_FEATURE_BROTLI = 0x800000,
  VORP_FEATURE_ZSTD = 0x4000000,
  VORP_FEATURE_PSL = 0x100000,
  VORP_FEATURE_HTTPS_PROXY = 0x200000,
  VORP_FEATURE_ALTSVC = 0x1000000,
  VORP_FEATURE_HSTS = 0x10000000,
};

// TLS sessions kept in a share handle, moved out to and back in from a
// file. `handle` is an easy handle attached to the share (VORPOPT_SHARE).
struct VorpEasy;
struct VorpTlsSession {
  const char *peer;           // "host:port", for messages only
  const unsigned char *hash;  // salted hash of the full peer identity
  size_t hash_len;
  const unsigned char *data;  // the serialized session
  size_t data_len;
};
// Called per live session; a non-zero result stops the walk and is returned.
using VorpTlsSessionFunction = int (*)(void *user, const VorpTlsSession *session);
int vorp_easy_tls_sessions_export(VorpEasy *handle, VorpTlsSessionFunction fn, void *user);
// Adds one session as the export gave it: VORP_OK (an expired one is dropped
// quietly), VORP_TLS_SESSION_REJECTED for data that does not parse,
// VORP_BAD_FUNCTION_ARGUMENT without a share that keeps TLS sessions. `peer`
// may be null.
int vorp_easy_tls_session_import(VorpEasy *handle, const char *peer, const unsigned char *hash,
                                 size_t hash_len, const unsigned char *data, size_t data_len);
