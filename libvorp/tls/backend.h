// What each TLS library supplies to the library-neutral parts of the layer
// (session store, pinning, context cache) besides the classes of tls.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorp::tls::backend {

std::string sha256(std::string_view a, std::string_view b = {});
// Unpredictable bytes; false when the library's generator failed.
bool random_bytes(uint8_t *out, size_t n);

// The head of this library's serialized sessions, so that a session file
// written by a build with another library is refused, not misread.
std::string_view session_magic();
// Whether `data` is exactly one serialized session of this library;
// *single_use tells a TLS 1.3 ticket.
bool session_valid(std::string_view data, bool *single_use);

}  // namespace vorp::tls::backend
