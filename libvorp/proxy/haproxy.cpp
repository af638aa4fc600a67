#include "proxy/haproxy.h"

#include <arpa/inet.h>

#include <cstring>

namespace vorp::proxy {
namespace {

// Parses a literal (brackets allowed); its family, or 0. `text` gets the
// canonical form.
int parse(std::string_view s, uint8_t *addr, std::string *text) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  if (s.empty() || s.size() >= 64) return 0;
  char buf[64];
  std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, buf, addr) == 1) {
    inet_ntop(AF_INET, addr, out, sizeof out);
    *text = out;
    return AF_INET;
  }
  if (inet_pton(AF_INET6, buf, addr) == 1) {
    inet_ntop(AF_INET6, addr, out, sizeof out);
    *text = out;
    return AF_INET6;
  }
  return 0;
}

}  // namespace

bool build_proxy_line(std::string_view src, uint16_t src_port, std::string_view dst,
                      uint16_t dst_port, std::string *out) {
  uint8_t a[16], b[16];
  std::string st, dt;
  int sf = parse(src, a, &st);
  int df = parse(dst, b, &dt);
  if (!sf || !df) return false;
  // One family per line: an IPv4 side is written in its IPv6-mapped form.
  if (sf == AF_INET6 && df == AF_INET) {
    dt = "::ffff:" + dt;
    df = AF_INET6;
  } else if (sf == AF_INET && df == AF_INET6) {
    st = "::ffff:" + st;
    sf = AF_INET6;
  }
  *out = std::string("PROXY ") + (sf == AF_INET ? "TCP4 " : "TCP6 ") + st + " " + dt + " " +
         std::to_string(src_port) + " " + std::to_string(dst_port) + "\r\n";
  return true;
}

}  // namespace vorp::proxy
