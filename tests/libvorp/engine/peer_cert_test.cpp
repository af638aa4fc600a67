// Which alternative name of a certificate the verbose trace says the host
// matched: the same rules the handshake's host check applies.
#include "engine/peer_cert.h"

#include <gtest/gtest.h>

namespace {

using vorp::engine::matching_name;

TEST(PeerCert, MatchingName) {
  const std::vector<std::string> names = {"DNS:www.example.test", "DNS:*.cdn.example.test",
                                          "IP Address:127.0.0.1", "IP Address:0:0:0:0:0:0:0:1"};
  struct Case {
    const char *host, *want;
  } cases[] = {
      {"www.example.test", "DNS:www.example.test"},
      {"WWW.Example.TEST.", "DNS:www.example.test"},
      {"a.cdn.example.test", "DNS:*.cdn.example.test"},
      {"cdn.example.test", ""},      // a wildcard needs a label of its own
      {"a.b.cdn.example.test", ""},  // and covers only one
      {"127.0.0.1", "IP Address:127.0.0.1"},
      {"::1", "IP Address:0:0:0:0:0:0:0:1"},  // addresses compare as bytes
      {"127.0.0.2", ""},
      {"example.test", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(matching_name(names, c.host), c.want) << c.host;
  // An address never matches a DNS entry written like it.
  EXPECT_EQ(matching_name({"DNS:127.0.0.1"}, "127.0.0.1"), "");
}

}  // namespace
