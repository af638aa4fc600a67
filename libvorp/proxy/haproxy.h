// The PROXY protocol (version 1, text) line that tells a load balancer's
// backend who the client is, sent first on a new connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorp::proxy {

// "PROXY TCP4|TCP6 SRC DST SPORT DPORT\r\n". `src` is the local address, or
// the client address the user asked to claim. Both must be literal
// addresses; when the families differ the IPv4 one is written in its
// IPv4-mapped IPv6 form. False when either is not an address.
bool build_proxy_line(std::string_view src, uint16_t src_port, std::string_view dst,
                      uint16_t dst_port, std::string *out);

}  // namespace vorp::proxy
