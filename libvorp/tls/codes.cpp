/*
 * Turns the TLS layer's result codes into short English texts. The switch returns string literals,
 * so the caller must not free them and may keep the pointer. The parameter is a plain int, so a
 * number outside the enum is allowed too and ends at the fallback.
 */
#include "tls/codes.h"

namespace vorp::tls {

const char *tls_code_text(int code) {
  switch (code) {
    case kTlsOk: return "No error";
    case kTlsNotBuiltIn: return "A requested TLS feature is not built in";
    case kTlsBadArgument: return "A TLS setting has a bad value";
    case kTlsOutOfMemory: return "Out of memory";
    case kTlsPeerFailedVerification: return "TLS peer certificate or host name failed verification";
    case kTlsSendError: return "Failed sending TLS data";
    case kTlsRecvError: return "Failed receiving TLS data";
    case kTlsConnectError: return "TLS connect error";
    case kTlsClientCertError: return "Problem with the local client certificate";
    case kTlsClientCertRefused: return "The peer refused the client certificate";
    case kTlsPinnedKeyMismatch: return "Peer public key does not match the pinned public key";
    case kTlsCaFileError: return "Problem with the CA certificate (path?)";
    case kTlsCrlFileError: return "Failed to load the CRL file";
    case kTlsOcspFailed: return "Invalid OCSP response or certificate status";
    case kTlsCipherError: return "Could not use the given ciphers, groups or signature algorithms";
    case kTlsEngineInitError: return "Failed to initialise the TLS engine";
  }
  // Reached by a value that has no case above, so the result is never null.
  return "Unknown TLS error";
}

}  // namespace vorp::tls
