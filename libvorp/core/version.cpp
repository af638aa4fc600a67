// The capability record: it reports only what this build really contains.
#include "vorp/vorp.h"

namespace {

// Protocols are added here as each one is built in.
const char *const kProtocols[] = {nullptr};
const char *const kFeatures[] = {nullptr};

const VorpVersionInfo kInfo = {
    VORP_VERSION_RECORD,
    LIBVORP_VERSION,
    0x000100,
    "unknown",
    0,
    nullptr,
    nullptr,
    kProtocols,
    0,
    nullptr,
    kFeatures,
};

}  // namespace

int vorp_global_init() { return VORP_OK; }
void vorp_global_cleanup() {}

const VorpVersionInfo *vorp_version_info(int wanted_age) {
  if (wanted_age > VORP_VERSION_RECORD) return nullptr;
  return &kInfo;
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
    case VORP_TOO_LARGE: return "Value or data larger than allowed";
    default: return "Unknown error code";
  }
}
