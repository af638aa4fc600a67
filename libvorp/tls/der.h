// The few pieces of a DER certificate the layer reads itself, the same
// whichever TLS library parsed the handshake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorp::tls {

// The SubjectPublicKeyInfo of an X.509 certificate, as its DER bytes.
std::optional<std::string_view> spki_of_certificate(std::string_view cert_der);

// Does the certificate's key match `pin` (a key file, PEM or DER, or
// "sha256//B64[;...]")? kTlsOk, or kTlsPinnedKeyMismatch with *why. For
// every handshake, whichever library ran it.
int pinned_key_matches(const std::string &pin, std::string_view leaf_der, std::string *why);

}  // namespace vorp::tls
