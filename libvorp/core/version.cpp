// The capability record: it reports only what this build really contains.
#include <csignal>
#include <string>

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

namespace {


const char *const kFeatures[] = {"alt-svc",
#ifdef VORP_HAVE_CARES
                                 "AsynchDNS",
#endif
#ifdef VORP_HAVE_BROTLI
                                 "brotli",
#endif
                                 "HSTS",
#ifdef VORP_HAVE_OPENSSL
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

constexpr uint32_t kFeatureBits = VORP_FEATURE_IPV6 | VORP_FEATURE_LARGEFILE |
                                  VORP_FEATURE_UNIXSOCKETS | VORP_FEATURE_ALTSVC |
                                  VORP_FEATURE_HSTS | VORP_FEATURE_SSL
#ifdef VORP_HAVE_PSL
                                  | VORP_FEATURE_PSL
#endif
#ifdef VORP_HAVE_OPENSSL
                                  | VORP_FEATURE_HTTPS_PROXY
#endif
#ifdef VORP_HAVE_CARES
                                  | VORP_FEATURE_ASYNCHDNS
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
#define VORP_HOST "x86_64-pc-linux-gnu"
#elif defined(__mips__)
#define VORP_HOST "mips-unknown-linux-gnu"
#else
#define VORP_HOST "unknown-linux"
#endif
#endif

VorpVersionInfo make_info() {
  static const std::string tls_version = vorp::tls::backend_version();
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
      nullptr,
      kFeatures,
  };
  return info;
}

int g_init_count = 0;

}  // namespace

int vorp_global_init() {
  if (g_init_count++ == 0) {
#ifdef VORP_HAVE_CARES
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
      --g_init_count;
      return VORP_FAILED_INIT;
    }
#endif
  }
  return VORP_OK;
}

void vorp_global_cleanup() {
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
  return VORP_OK;
}

const VorpVersionInfo *vorp_version_info(int wanted_age) {
  if (wanted_age > VORP_VERSION_RECORD) return nullptr;
  static const VorpVersionInfo info = make_info();
  return &info;
}

const char *vorp_easy_strerror(int code) {
  switch (code) {
    case VORP_OK: return "Success";
    case VORP_UNSUPPORTED_PROTOCOL: return "Protocol not supported by this build";
    case VORP_FAILED_INIT: return "Library start-up failed";
    case VORP_URL_MALFORMAT: return "Malformed or missing URL";
    case VORP_NOT_BUILT_IN: return "Feature or setting not built into this libvorp";
    case VORP_COULDNT_RESOLVE_PROXY: return "Proxy name could not be resolved";
    case VORP_COULDNT_RESOLVE_HOST: return "Host name could not be resolved";
    case VORP_COULDNT_CONNECT: return "Connection to the server failed";
    case VORP_FTP_ACCEPT_TIMEOUT: return "Server did not connect back in time";
    case VORP_HTTP_RETURNED_ERROR: return "Server answered with an HTTP error";
    case VORP_WRITE_ERROR: return "Writing received data failed";
    case VORP_READ_ERROR: return "Reading local data failed";
    case VORP_OUT_OF_MEMORY: return "Out of memory";
    case VORP_OPERATION_TIMEDOUT: return "Operation timed out";
    case VORP_ABORTED_BY_CALLBACK: return "Aborted by a callback";
    case VORP_BAD_FUNCTION_ARGUMENT: return "Bad argument to a libvorp call";
    case VORP_UNKNOWN_OPTION: return "Unknown setting";
    case VORP_PEER_FAILED_VERIFICATION: return "Server certificate or key failed verification";
    case VORP_BAD_CONTENT_ENCODING: return "Unrecognized or bad content encoding";
    case VORP_TOO_LARGE: return "Value or data larger than allowed";
    case VORP_WEIRD_SERVER_REPLY: return "Server reply could not be understood";
    case VORP_BAD_CHUNK: return "Bad chunked encoding in the response";
    case VORP_PARTIAL_FILE: return "Transfer closed with data outstanding";
    case VORP_GOT_NOTHING: return "Server returned nothing";
    case VORP_SEND_ERROR: return "Sending data to the peer failed";
    case VORP_RECV_ERROR: return "Receiving data from the peer failed";
    case VORP_TOO_MANY_REDIRECTS: return "Too many redirects";
    case VORP_RANGE_ERROR: return "Requested range was not delivered";
    case VORP_BAD_RESUME: return "Could not resume the transfer";
    case VORP_FILE_COULDNT_READ: return "Could not read the file";
    case VORP_FILESIZE_EXCEEDED: return "Maximum file size exceeded";
    case VORP_SEND_REWIND_FAILED: return "Could not rewind the data to send";
    case VORP_UPLOAD_FAILED: return "Upload failed";
    case VORP_RECURSIVE_CALL: return "libvorp called from inside its own callback";
    case VORP_HEADER_TOO_LARGE: return "Response header too large";
    case VORP_PROTOCOL_NOT_ALLOWED: return "Protocol not allowed for this transfer";
    case VORP_CALLBACK_ERROR: return "A callback returned an invalid value";
    case VORP_INTERFACE_FAILED: return "Could not bind to the local interface or port";
    case VORP_PROXY_HANDSHAKE: return "Proxy handshake failed";
    case VORP_LOGIN_DENIED: return "Login denied";
    case VORP_NETRC_MALFORMED: return "Malformed .netrc file";
    case VORP_TLS_CONNECT_ERROR:
    case VORP_TLS_CLIENT_CERT_ERROR:
    case VORP_TLS_PINNED_KEY_MISMATCH:
    case VORP_TLS_CA_FILE_ERROR:
    case VORP_TLS_CRL_FILE_ERROR:
    case VORP_TLS_OCSP_FAILED:
    case VORP_TLS_CIPHER_ERROR:
    case VORP_TLS_VERSION_ERROR:
    case VORP_TLS_ENGINE_INIT_ERROR:
    case VORP_TLS_SESSION_REJECTED: return vorp::tls::tls_code_text(code);
    default: return "Unknown error code";
  }
}
