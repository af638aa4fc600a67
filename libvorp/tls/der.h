// The few pieces of a DER certificate the layer reads itself, the same
// whichever TLS library parsed the handshake.
#pragma once

#include <optional>
#include <string_view>

namespace vorp::tls {

// The SubjectPublicKeyInfo of an X.509 certificate, as its DER bytes.
std::optional<std::string_view> spki_of_certificate(std::string_view cert_der);

}  // namespace vorp::tls
