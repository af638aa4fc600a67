// The PROXY protocol (version 1, text) line that tells a load balancer's
// backend who the client is, sent first on a new connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorp::proxy {

// "PROXY TCP4|TCP6 SRC DST SPORT DPORT\r\n". `src` is the local address, or
// the client address the user asked to claim. Both must be literal
// addresses of one family; an IPv4 destination is written in IPv4-mapped
// form when the source is IPv6. False when the addresses do not fit.
bool build_proxy_line(std::string_view src, uint16_t src_port, std::string_view dst,
                      uint16_t dst_port, std::string *out);

}  // namespace vorp::proxy
