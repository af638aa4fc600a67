// Names of the error codes a QUIC or HTTP/3 peer sends, for error texts.
#pragma once

#include <cstdint>
#include <string>

namespace vorp::http3 {

// "H3_REQUEST_CANCELLED (0x10c)"; unknown codes as hex only.
std::string h3_error_name(uint64_t code);
// "PROTOCOL_VIOLATION (0xa)"; TLS alerts as "CRYPTO_ERROR (0x178)".
std::string quic_error_name(uint64_t code);

}  // namespace vorp::http3
