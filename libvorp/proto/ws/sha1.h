// SHA-1, for the handshake's Sec-WebSocket-Accept only (it proves nothing
// about security there). Kept here so that every TLS backend, and a build
// without one, can check the handshake.
#pragma once

#include <string>
#include <string_view>

namespace vorp::ws {

// The 20 raw digest bytes.
std::string sha1(std::string_view data);

}  // namespace vorp::ws
