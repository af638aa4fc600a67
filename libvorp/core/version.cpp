// The capability record: it reports only what this build really contains.
#include <strings.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "net/resolve.h"
#include "tls/codes.h"
#include "tls/tls.h"
#include "vorp/vorp.h"

#ifdef VORP_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef VORP_HAVE_CARES
#include <ares.h>
#endif
#ifdef VORP_HAVE_LIBSSH2
#include <libssh2.h>
#endif
#ifdef VORP_HAVE_HTTP3
#include "proto/http3/client.h"
#endif

namespace {


// Entries outside an #ifdef are in every build. Each name except SSLS-EXPORT has a bit in
// kFeatureBits under the same condition, so adding, removing or re-guarding a name means changing
// both places. The order here has no effect on the result, because feature_names sorts its copy.
// The closing nullptr is what stops the loop there.
const char *const kFeatures[] = {"alt-svc",
#ifdef VORP_HAVE_CARES
                                 "AsynchDNS",
#endif
#ifdef VORP_HAVE_BROTLI
                                 "brotli",
#endif
                                 "HSTS",
#ifdef VORP_HAVE_NGHTTP2
                                 "HTTP2",
#endif
#ifdef VORP_HAVE_HTTP3
                                 "HTTP3",
#endif
#if defined(VORP_HAVE_OPENSSL) || defined(VORP_HAVE_WOLFSSL)
                                 "HTTPS-proxy",
#endif
#ifdef VORP_HAVE_IDN2
                                 "IDN",
#endif
                                 "IPv6",        "Largefile",
#ifdef VORP_HAVE_ZLIB
                                 "libz",
#endif
#ifdef VORP_HAVE_PSL
                                 "PSL",
#endif
                                 "SSL",         "SSLS-EXPORT", "UnixSockets",
#ifdef VORP_HAVE_ZSTD
                                 "zstd",
#endif
                                 nullptr};

// Each optional term brings its own leading | and the semicolon stands alone after the last
// #endif, so the expression compiles with any mix of libraries, even with none of them.
constexpr uint32_t kFeatureBits = VORP_FEATURE_IPV6 | VORP_FEATURE_LARGEFILE |
                                  VORP_FEATURE_UNIXSOCKETS | VORP_FEATURE_ALTSVC |
                                  VORP_FEATURE_HSTS | VORP_FEATURE_SSL
#ifdef VORP_HAVE_PSL
                                  | VORP_FEATURE_PSL
#endif
#if defined(VORP_HAVE_OPENSSL) || defined(VORP_HAVE_WOLFSSL)
                                  | VORP_FEATURE_HTTPS_PROXY
#endif
#ifdef VORP_HAVE_CARES
                                  | VORP_FEATURE_ASYNCHDNS
#endif
#ifdef VORP_HAVE_NGHTTP2
                                  | VORP_FEATURE_HTTP2
#endif
#ifdef VORP_HAVE_HTTP3
                                  | VORP_FEATURE_HTTP3
#endif
#ifdef VORP_HAVE_IDN2
                                  | VORP_FEATURE_IDN
#endif
#ifdef VORP_HAVE_ZLIB
                                  | VORP_FEATURE_LIBZ
#endif
#ifdef VORP_HAVE_BROTLI
                                  | VORP_FEATURE_BROTLI
#endif
#ifdef VORP_HAVE_ZSTD
                                  | VORP_FEATURE_ZSTD
#endif
    ;

#ifndef VORP_HOST
#if defined(__x86_64__)
// Used only when the build has not defined VORP_HOST itself; a value from the compiler's command
// line wins over all of these.
#define VORP_HOST "x86_64-pc-linux-gnu"
#elif defined(__mips__) && defined(__GLIBC__)
// __GLIBC__ comes from the C library's headers, not from the compiler, so this test has to stay
// below the includes. Above them, a glibc build would fall through to the musl name.
#define VORP_HOST "mips-unknown-linux-gnu"
#elif defined(__mips__)
#define VORP_HOST "mips-unknown-linux-musl"
#else
#define VORP_HOST "unknown-linux"
#endif
#endif

// The feature names, then the QUIC libraries as "name/version": the
// version text must equal the tool's own, and the feature list is the one
// place of the version screen that lists what else a build holds.
const char *const *feature_names() {
  // Static because names keeps bare pointers into these strings. It must be initialised before
  // names and never be modified afterwards, or those pointers would dangle.
  static const std::vector<std::string> extra =
#ifdef VORP_HAVE_HTTP3
      vorp::http3::library_versions();
#else
      std::vector<std::string>();
#endif
  // The lambda runs once, on the first call, and needs no capture because extra is static. Later
  // calls return the same array.
  static const std::vector<const char *> names = [] {
    std::vector<const char *> v;
    for (const char *const *f = kFeatures; *f; ++f) v.push_back(*f);
    for (const std::string &e : extra) v.push_back(e.c_str());
    // Sorting ignores case, so alt-svc, AsynchDNS, brotli and HSTS come in that order; a plain
    // byte comparison would put all the capitalised names first. Library entries are sorted in
    // among the features as well.
    std::sort(v.begin(), v.end(), [](const char *a, const char *b) { return strcasecmp(a, b) < 0; });
    // The end marker goes in after the sort: strcasecmp must not be given a null pointer, and
    // readers of the list need the marker to be last.
    v.push_back(nullptr);
    return v;
  }();
  return names.data();
}

// Fills the record from build-time constants and from what the linked libraries report at run
// time. The record holds only pointers to its texts, so whatever they point to has to outlive this
// function.
VorpVersionInfo make_info() {
  // Static, since the returned record keeps the c_str() pointer; a local string would be gone by
  // the time a caller reads it.
  static const std::string tls_version = vorp::tls::backend_version();
#ifdef VORP_HAVE_LIBSSH2
  // Passing 0 sets no minimum version, so libssh2 returns its version text. With a minimum above
  // the running version it would return null, which must not be appended to a string.
  static const std::string ssh_version = std::string("libssh2/") + libssh2_version(0);
#endif
  // The values are matched to the fields by position, so their order must follow the declaration
  // of VorpVersionInfo. A library that is not built in still fills its place with nullptr; leaving
  // it out would shift every later value by one field.
  VorpVersionInfo info = {
      VORP_VERSION_RECORD,
      LIBVORP_VERSION,
      0x000100,
      VORP_HOST,
      kFeatureBits,
      tls_version.c_str(),
#ifdef VORP_HAVE_ZLIB
      zlibVersion(),
#else
      nullptr,
#endif
      vorp::engine::registered_schemes(),
      vorp::net::resolver_version_num(),
#ifdef VORP_HAVE_LIBSSH2
      ssh_version.c_str(),
#else
      nullptr,
#endif
      feature_names(),
  };
  return info;
}

// Number of successful vorp_global_init calls not yet matched by a cleanup. It is a plain int
// without a lock, so callers must not run init and cleanup at the same time in different threads.
int g_init_count = 0;

}  // namespace

// Calls nest: only the one that takes the count from 0 to 1 starts c-ares, and later ones just add
// to the count. Each successful call needs its own vorp_global_cleanup.
int vorp_global_init() {
  if (g_init_count++ == 0) {
#ifdef VORP_HAVE_CARES
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
      // Takes back the increment, so a failed start owes no cleanup and the next call tries again
      // instead of reporting success.
      --g_init_count;
      return VORP_FAILED_INIT;
    }
#endif
  }
  return VORP_OK;
}

void vorp_global_cleanup() {
  // The first test keeps surplus cleanups from pushing the count below zero; at -1, the next init
  // would skip starting c-ares. Two inits and two cleanups give 1, 2, 1, 0, and only the last step
  // releases the library.
  if (g_init_count > 0 && --g_init_count == 0) {
#ifdef VORP_HAVE_CARES
    ares_library_cleanup();
#endif
  }
}

int vorp_global_trace(const char *config) {
  // Every area is traced already; the selection is accepted for the tool's
  // --trace-config and refines nothing yet.
  (void)config;
  // The text is never read, so any config, null included, gets VORP_OK.
  return VORP_OK;
}

const VorpVersionInfo *vorp_version_info(int wanted_age) {
  // A caller asking for a newer record than this build has gets null, because it might read fields
  // that are not there. Older or equal ages get the full record.
  if (wanted_age > VORP_VERSION_RECORD) return nullptr;
  // Built on the first accepted call and shared by all later ones, so the pointer stays valid
  // until the program exits and callers must not free it.
  static const VorpVersionInfo info = make_info();
  return &info;
}

// Returns string literals, so the result is never null and must not be freed. Share handle codes
// have their own texts in vorp_share_strerror.
const char *vorp_easy_strerror(int code) {
  switch (code) {
    case VORP_OK: return "No error";
    case VORP_UNSUPPORTED_PROTOCOL: return "Protocol not supported, not built in or not allowed";
    case VORP_FAILED_INIT: return "Start-up failed";
    case VORP_URL_MALFORMAT: return "The URL is malformed";
    case VORP_NOT_BUILT_IN: return "A feature or setting not built into this libvorp";
    case VORP_COULDNT_RESOLVE_PROXY: return "Could not resolve the proxy's name";
    case VORP_COULDNT_RESOLVE_HOST: return "Could not resolve the host's name";
    case VORP_COULDNT_CONNECT: return "Could not connect to the host or proxy";
    case VORP_WEIRD_SERVER_REPLY: return "The server's reply could not be understood";
    case VORP_REMOTE_ACCESS_DENIED: return "The server denied access to the resource";
    case VORP_FTP_ACCEPT_TIMEOUT: return "The server did not connect back in time";
    case VORP_HTTP2: return "Error in the HTTP/2 framing layer";
    case VORP_PARTIAL_FILE: return "The transfer ended before all announced data came";
    case VORP_QUOTE_ERROR: return "A quote command failed";
    case VORP_HTTP_RETURNED_ERROR: return "The server answered with an HTTP error status";
    case VORP_WRITE_ERROR: return "Writing received data failed";
    case VORP_UPLOAD_FAILED: return "The upload could not start";
    case VORP_READ_ERROR: return "Reading local data failed";
    case VORP_OUT_OF_MEMORY: return "Out of memory";
    case VORP_OPERATION_TIMEDOUT: return "A timeout expired";
    case VORP_RANGE_ERROR: return "The server does not support or rejected the range";
    case VORP_TLS_CONNECT_ERROR: return "The TLS handshake failed";
    case VORP_BAD_RESUME: return "The resume offset is beyond the file's size";
    case VORP_FILE_COULDNT_READ: return "Could not read the local file";
    case VORP_ABORTED_BY_CALLBACK: return "A callback asked to stop";
    case VORP_BAD_FUNCTION_ARGUMENT: return "A libvorp call got a bad argument";
    case VORP_INTERFACE_FAILED: return "Could not use the local interface or port";
    case VORP_TOO_MANY_REDIRECTS: return "More redirects than allowed";
    case VORP_UNKNOWN_OPTION: return "Unknown setting";
    case VORP_GOT_NOTHING: return "The server closed the connection without a reply";
    case VORP_SEND_ERROR: return "Sending network data failed";
    case VORP_RECV_ERROR: return "Receiving network data failed";
    case VORP_TLS_CLIENT_CERT_ERROR: return "Could not use the local client certificate or key";
    case VORP_TLS_CIPHER_ERROR: return "Could not use the cipher, curve or signature list";
    case VORP_PEER_FAILED_VERIFICATION: return "The peer's certificate could not be verified";
    case VORP_BAD_CONTENT_ENCODING: return "The content encoding could not be decoded";
    case VORP_FILESIZE_EXCEEDED: return "The maximum file size was exceeded";
    case VORP_SEND_REWIND_FAILED: return "Could not rewind the data to send it again";
    case VORP_TLS_ENGINE_INIT_ERROR: return "Could not initialise the crypto engine";
    case VORP_LOGIN_DENIED: return "The server refused the login";
    case VORP_REMOTE_DISK_FULL: return "The server is out of disk space";
    case VORP_REMOTE_FILE_EXISTS: return "The remote file already exists";
    case VORP_TLS_CA_FILE_ERROR: return "Could not read the CA certificate file or folder";
    case VORP_REMOTE_FILE_NOT_FOUND: return "The remote file was not found";
    case VORP_SSH: return "Error in the SSH layer";
    case VORP_TLS_CRL_FILE_ERROR: return "Could not read the CRL file";
    case VORP_TLS_PINNED_KEY_MISMATCH: return "The peer's public key is not the pinned one";
    case VORP_TLS_OCSP_FAILED: return "The certificate status was missing or bad";
    case VORP_HTTP2_STREAM: return "An HTTP/2 stream was reset or refused";
    case VORP_HTTP3: return "HTTP/3 error";
    case VORP_QUIC_CONNECT_ERROR: return "QUIC connection error";
    case VORP_RECURSIVE_CALL: return "libvorp was called from inside its own callback";
    case VORP_PROXY_HANDSHAKE: return "The proxy handshake failed";
    case VORP_TLS_CLIENT_CERT_REFUSED: return "The peer required or refused the client certificate";
    case VORP_TOO_LARGE: return "A value or response exceeded a size limit";
    // Catches any int outside the list, including a newly added code that has not been given a
    // case above.
    default: return "Unknown error code";
  }
}
