// Result codes of the TLS layer. They extend the library's VorpCode numbers
// (a certificate that fails verification is the public
// VORP_PEER_FAILED_VERIFICATION); the numbers are stable once published.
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
  kTlsConnectError = 130,       // handshake failed for any other reason
  kTlsClientCertError = 131,    // client certificate or key unusable or refused
  kTlsPinnedKeyMismatch = 132,  // peer public key is not the pinned one
  kTlsCaFileError = 133,        // CA bundle or directory could not be loaded
  kTlsCrlFileError = 134,       // CRL file could not be loaded
  kTlsOcspFailed = 135,         // stapled status missing, bad or revoked
  kTlsCipherError = 136,        // cipher, suite, curve or sigalg list refused
  kTlsVersionError = 137,       // no TLS version both sides accept
  kTlsEngineInitError = 138,    // a TLS context could not be made
  kTlsSessionRejected = 139,    // imported session data unusable
};

// Short fixed text for a code (the detailed reason goes to error_text()).
const char *tls_code_text(int code);

}  // namespace vorp::tls
