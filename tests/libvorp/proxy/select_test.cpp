/*
 * Checks how a proxy is chosen: matching a host against a no-proxy list, picking a proxy from
 * environment variables, and parsing a proxy address into its parts. The environment is a lookup
 * function over a map, so the real one is neither read nor changed. The precedence test builds up
 * its map step by step, and each expectation relies on the variables set before it.
 */
#include "proxy/select.h"

#include <gtest/gtest.h>

#include <map>

using namespace vorp::proxy;

TEST(NoProxy, Matching) {
  struct Case {
    // Entries are separated by commas, blanks or both, and empty entries match nothing. A name
    // also covers its subdomains, but only at a dot, so "example.com" does not match
    // notexample.com. Case and a trailing dot on the host are ignored.
    const char *list;
    const char *host;
    bool match;
  } cases[] = {
      {"*", "anything.test", true},
      {"example.com", "example.com", true},
      {"example.com", "WWW.Example.COM.", true},
      {"example.com", "notexample.com", false},
      {".example.com", "example.com", true},
      {".example.com", "a.example.com", true},
      {"a.test, b.test", "b.test", true},
      {"a.test b.test", "b.test", true},
      {"a.test,,  ,b.test", "c.test", false},
      {"*.test", "a.test", false},  // no wildcards inside names
      {"localhost,127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},  // bad prefix length
      {"::1", "[::1]", true},
      {"[::1]", "::1", true},
      {"fe80::/10", "[fe80::1]", true},
      {"fe80::/10", "[fec0::1]", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},  // families differ
      {"example.com", "10.0.0.1", false},
      {"", "example.com", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(noproxy_match(c.list, c.host), c.match) << c.list << " / " << c.host;
}

TEST(ProxyFromEnv, VariablesAndPrecedence) {
  std::map<std::string, std::string> vars;
  // Captures the map by reference, so each later change is seen by the next call. A missing
  // variable gives nullopt, which differs from one set to the empty string.
  EnvLookup env = [&](const char *name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(proxy_from_env("http", "h.test", env), "");
  vars["HTTP_PROXY"] = "http://evil:1";  // never used: a CGI request header can set it
  EXPECT_EQ(proxy_from_env("http", "h.test", env), "");
  vars["http_proxy"] = "http://p:1";
  // The scheme is matched in any case; "HTTP" still reads http_proxy.
  EXPECT_EQ(proxy_from_env("HTTP", "h.test", env), "http://p:1");
  vars["HTTPS_PROXY"] = "http://upper:2";
  // Unlike for http, the upper-case name is accepted here, as long as the lower-case one is not
  // set.
  EXPECT_EQ(proxy_from_env("https", "h.test", env), "http://upper:2");
  vars["https_proxy"] = "http://lower:2";
  EXPECT_EQ(proxy_from_env("https", "h.test", env), "http://lower:2");
  vars["ALL_PROXY"] = "socks5://all:3";
  // No variable for ftp exists yet, so the general one applies.
  EXPECT_EQ(proxy_from_env("ftp", "h.test", env), "socks5://all:3");
  vars["all_proxy"] = "socks5://all:4";
  EXPECT_EQ(proxy_from_env("ftp", "h.test", env), "socks5://all:4");
  vars["ftp_proxy"] = "";  // empty counts as unset
  EXPECT_EQ(proxy_from_env("ftp", "h.test", env), "socks5://all:4");
  vars["NO_PROXY"] = "h.test";
  // A no-proxy match overrides the proxy that is set, and an entry covers subdomains here too.
  EXPECT_EQ(proxy_from_env("https", "www.h.test", env), "");
  EXPECT_EQ(proxy_from_env("https", "other.test", env), "http://lower:2");
  vars["no_proxy"] = "other.test";  // lower case wins over upper
  // no_proxy replaces NO_PROXY instead of adding to it, so h.test goes through the proxy again.
  EXPECT_EQ(proxy_from_env("https", "h.test", env), "http://lower:2");
  EXPECT_EQ(proxy_from_env("https", "other.test", env), "");
}

TEST(ParseProxy, Addresses) {
  struct Case {
    const char *text;
    ProxyType fallback;
    ProxyParse want;
    ProxyType type;
    // Without the brackets that an IPv6 address has in the text.
    const char *host;
    // Without a port in the text this is 1080, or 443 for an HTTPS proxy. Explicit ports must be
    // numeric and within 1 to 65535.
    int port;
    // User and password are split first and percent-decoded afterwards: "u%40x:p%3Aw@" gives "u@x"
    // and "p:w", so an encoded @ or colon does not act as a separator. A broken escape such as %zz
    // makes the address malformed.
    const char *user;
    const char *password;
  } cases[] = {
      {"proxy.test", ProxyType::kHttp, ProxyParse::kOk, ProxyType::kHttp, "proxy.test", 1080, "",
       ""},
      {"proxy.test:3128", ProxyType::kSocks5, ProxyParse::kOk, ProxyType::kSocks5, "proxy.test",
       3128, "", ""},
      {"HTTPS://p.test/", ProxyType::kHttp, ProxyParse::kOk, ProxyType::kHttps, "p.test", 443, "",
       ""},
      {"http://p.test", ProxyType::kHttp10, ProxyParse::kOk, ProxyType::kHttp10, "p.test", 1080, "",
       ""},
      {"socks4://p:1", ProxyType::kHttp, ProxyParse::kOk, ProxyType::kSocks4, "p", 1, "", ""},
      {"socks4a://p:1", ProxyType::kHttp, ProxyParse::kOk, ProxyType::kSocks4a, "p", 1, "", ""},
      {"socks5h://u%40x:p%3Aw@[::1]:9050", ProxyType::kHttp, ProxyParse::kOk, ProxyType::kSocks5h,
       "::1", 9050, "u@x", "p:w"},
      {"http://user@p.test:8080", ProxyType::kHttp, ProxyParse::kOk, ProxyType::kHttp, "p.test",
       8080, "user", ""},
      {"gopher://p.test", ProxyType::kHttp, ProxyParse::kBadScheme, ProxyType::kHttp, "", 0, "",
       ""},
      {"p.test:0", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
      {"p.test:99999", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
      {"p.test:8x", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
      {"http://", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
      {"[::1", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
      {"[nothex]:1", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
      {"p.test/path", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
      {"p .test", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
      {"u:%zz@p.test", ProxyType::kHttp, ProxyParse::kMalformed, ProxyType::kHttp, "", 0, "", ""},
  };
  for (const Case &c : cases) {
    ProxyAddress a;
    ASSERT_EQ(parse_proxy(c.text, c.fallback, &a), c.want) << c.text;
    // After a failed parse the address is not looked at; those rows hold fillers.
    if (c.want != ProxyParse::kOk) continue;
    EXPECT_EQ(a.type, c.type) << c.text;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.user, c.user) << c.text;
    EXPECT_EQ(a.password, c.password) << c.text;
  }
}
