/*
 * Checks Alt-Svc header parsing and the cache built on it. A header value becomes a list of
 * alternatives. The cache files that list under the origin that sent it, turns each lifetime into
 * an absolute expiry time, and answers lookups by origin, wanted protocols and the current time.
 * Each call is handed its time, so expiry is tested without waiting. The last test sends the cache
 * through its text form and through a real file.
 */
#include "altsvc/altsvc.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace vorp::altsvc;

namespace {
// A fixed clock in Unix seconds (2026-01-01 00:00 UTC). Expected expiry times are this plus a
// lifetime, such as kNow + 100 for ma=100.
constexpr int64_t kNow = 1767225600;
}

TEST(AltSvcHeader, Alternatives) {
  std::vector<Alternative> a;
  ASSERT_EQ(
      parse_header(
          R"(h3=":443"; ma=3600, h2="Alt.Example.com:8443"; persist=1 ,h3%2D29="[::1]:9000";ma="60";x=y)",
          &a),
      ParseResult::kOk);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].alpn, "h3");
  EXPECT_EQ(a[0].host, "");
  EXPECT_EQ(a[0].port, 443);
  EXPECT_EQ(a[0].max_age, 3600);
  EXPECT_EQ(a[1].host, "alt.example.com");
  EXPECT_EQ(a[1].max_age, kDefaultMaxAge);
  EXPECT_TRUE(a[1].persist);
  EXPECT_EQ(a[2].alpn, "h3-29");
  EXPECT_EQ(a[2].host, "[::1]");
  EXPECT_EQ(a[2].max_age, 60);

  EXPECT_EQ(parse_header(" Clear ", &a), ParseResult::kClear);
  // Ports 0 and 65536 sit just outside the valid range 1 to 65535. The last entry has an unclosed
  // quote.
  for (const char *bad :
       {"", "h2", "h2=:443", "h2=\":0\"", "h2=\":65536\"", "h2=\"host\"", "h2=\"a b:1\"",
        "h2=\":443\"; ma=x", "h2=\":443\" junk", "h%zz=\":1\"", "h2=\":443"})
    EXPECT_EQ(parse_header(bad, &a), ParseResult::kInvalid) << bad;
}

TEST(AltSvcCache, ReplaceClearExpireAndLookup) {
  Cache c;
  ASSERT_EQ(c.update("h2", "Example.com", 443, R"(h3=":443"; ma=100, h2="alt.test:8443")", kNow),
            ParseResult::kOk);
  const Entry *e = c.lookup("example.com", 443, {"h3", "h2"}, kNow);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dst_alpn, "h3");
  // The alternative named only a port, so the cache fills in the origin's own host, in lower case.
  EXPECT_EQ(e->dst_host, "example.com");
  // With ma=100 the h3 entry is already gone at exactly kNow + 100, while h2 has the default
  // lifetime and remains.
  e = c.lookup("example.com", 443, {"h2"}, kNow + 100);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dst_host, "alt.test");
  EXPECT_EQ(e->dst_port, 8443);
  EXPECT_EQ(c.lookup("example.com", 443, {"h3"}, kNow + 100), nullptr);  // expired
  EXPECT_EQ(c.lookup("example.com", 8443, {"h2"}, kNow), nullptr);       // other origin

  // A new header replaces the origin's list; an invalid one changes nothing.
  EXPECT_EQ(c.update("h2", "example.com", 443, "h2=\":9443\"", kNow), ParseResult::kOk);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.update("h2", "example.com", 443, "h2=", kNow), ParseResult::kInvalid);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.update("h2", "example.com", 443, "clear", kNow), ParseResult::kClear);
  EXPECT_EQ(c.size(), 0u);
  // A lifetime of zero parses well but leaves nothing stored.
  EXPECT_EQ(c.update("h2", "example.com", 443, "h2=\":1\"; ma=0", kNow), ParseResult::kOk);
  EXPECT_EQ(c.size(), 0u);
}

TEST(AltSvcCache, FileRoundTripSkipsGarbage) {
  Cache c;
  c.update("h1", "::1", 8443, R"(h2=":9443"; ma=100; persist=1, h3="Alt.test:443")", kNow);
  std::string text = c.save_text(kNow);
  EXPECT_NE(text.find("\nh1 [::1] 8443 h2 [::1] 9443 " + std::to_string(kNow + 100) + " 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nh1 [::1] 8443 h3 alt.test 443 " + std::to_string(kNow + kDefaultMaxAge) +
                      " 0\n"),
            std::string::npos);
  Cache back;
  size_t bad = 0;
  std::string junk = text +
                     "h2 a.test 443 h2 b.test 443 9999999999\n"      // missing field
                     "h2 a.test 443 h2 b.test 99999 9999999999 0\n"  // bad port
                     "h2 a.test 443 h2 b;test 443 9999999999 0\n"    // bad host
                     "h2 A.test 443 h2 b.test 443 9999999999 0\n"    // not in stored form
                     "h2 a.test 443 h2 b.test 443 9999999999 2\n"
                     "h2 a.test 443 h2 b.test 443 9999999999 0 x\n"
                     "h2 a.test 443 h2 b.test 443 5 0\n"  // expired
                     "#\n\n";
  // Two good lines load. The six malformed ones are counted in bad, while the expired line, the
  // comment and the blank line are dropped without being counted.
  EXPECT_EQ(back.load_text(junk, kNow, &bad), 2u);
  EXPECT_EQ(bad, 6u);
  EXPECT_EQ(back.save_text(kNow), text);

  std::string path = testing::TempDir() + "/altsvc_test.txt";
  ASSERT_EQ(c.save_file(path, kNow), 0);
  Cache f;
  ASSERT_EQ(f.load_file(path, kNow), 0);
  // An IPv6 origin is found with or without its brackets.
  EXPECT_NE(f.lookup("[::1]", 8443, {"h2"}, kNow), nullptr);
  EXPECT_NE(f.lookup("::1", 8443, {"h2"}, kNow), nullptr);
  std::remove(path.c_str());
}
