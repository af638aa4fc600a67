/*
 * Checks the version 1 PROXY protocol line, which tells a server the original source and
 * destination, for both IP families, mixed pairs and refused input.
 */
#include "proxy/haproxy.h"

#include <gtest/gtest.h>

using namespace vorp::proxy;

TEST(ProxyLine, Families) {
  struct Case {
    const char *src, *dst;
    const char *want;  // null: refused
  } cases[] = {
      {"192.0.2.1", "198.51.100.7", "PROXY TCP4 192.0.2.1 198.51.100.7 5000 443\r\n"},
      {"[2001:DB8::1]", "::1", "PROXY TCP6 2001:db8::1 ::1 5000 443\r\n"},
      {"2001:db8::1", "127.0.0.1", "PROXY TCP6 2001:db8::1 ::ffff:127.0.0.1 5000 443\r\n"},
      {"127.0.0.1", "::1", "PROXY TCP6 ::ffff:127.0.0.1 ::1 5000 443\r\n"},
      {"not-an-address", "127.0.0.1", nullptr},
      {"127.0.0.1\r\nX", "127.0.0.1", nullptr},
      {"", "127.0.0.1", nullptr},
      {"127.0.0.1 ", "127.0.0.1", nullptr},
      {"127.0.0.1", "localhost", nullptr},
  };
  for (const Case &c : cases) {
    std::string out;
    bool ok = build_proxy_line(c.src, 5000, c.dst, 443, &out);
    EXPECT_EQ(ok, c.want != nullptr) << c.src;
    if (ok && c.want) {
      EXPECT_EQ(out, c.want);
    }
  }
}
