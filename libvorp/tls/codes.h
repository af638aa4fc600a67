// Result codes of the TLS layer: the library's public VorpCode numbers under
// the names this layer uses. A version mismatch is a handshake failure and
// rejected session data a bad argument, as scripts know them.
#pragma once

#include "vorp/vorp.h"

namespace vorp::tls {

enum TlsCode : int {
  kTlsOk = VORP_OK,
  kTlsNotBuiltIn = VORP_NOT_BUILT_IN,
  kTlsBadArgument = VORP_BAD_FUNCTION_ARGUMENT,
  kTlsOutOfMemory = VORP_OUT_OF_MEMORY,
  kTlsPeerFailedVerification = VORP_PEER_FAILED_VERIFICATION,
  kTlsSendError = VORP_SEND_ERROR,
  kTlsRecvError = VORP_RECV_ERROR,
  kTlsConnectError = VORP_TLS_CONNECT_ERROR,             // handshake failed for any other reason
  kTlsClientCertError = VORP_TLS_CLIENT_CERT_ERROR,      // client certificate or key unusable
  kTlsClientCertRefused = VORP_TLS_CLIENT_CERT_REFUSED,  // the peer refused ours (or none)
  kTlsPinnedKeyMismatch = VORP_TLS_PINNED_KEY_MISMATCH,  // peer public key is not the pinned one
  kTlsCaFileError = VORP_TLS_CA_FILE_ERROR,          // CA bundle or directory could not be loaded
  kTlsCrlFileError = VORP_TLS_CRL_FILE_ERROR,        // CRL file could not be loaded
  kTlsOcspFailed = VORP_TLS_OCSP_FAILED,             // stapled status missing, bad or revoked
  kTlsCipherError = VORP_TLS_CIPHER_ERROR,           // cipher, suite, curve or sigalg list refused
  kTlsVersionError = VORP_TLS_VERSION_ERROR,         // no TLS version both sides accept
  kTlsEngineInitError = VORP_TLS_ENGINE_INIT_ERROR,  // a TLS context could not be made
  kTlsSessionRejected = VORP_TLS_SESSION_REJECTED,   // imported session data unusable
};

// Short fixed text for a code (the detailed reason goes to error_text()).
const char *tls_code_text(int code);

}  // namespace vorp::tls
