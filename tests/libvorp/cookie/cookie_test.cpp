/*
 * Tests cookie handling from single header to saved file. parse_set_cookie() is checked alone for
 * attributes, defaults, refusals and sizes; then a CookieStore is filled through set_from_header()
 * or load_text() and read back through header_for() and save_text(). Time is passed in as a
 * parameter and based on kNow, so expiry does not depend on the clock of the machine. Several
 * expectations rely on the order in which cookies were stored, so the set() calls cannot be
 * shuffled freely.
 */
#include "cookie/cookie.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace vorp::cookie;

namespace {

constexpr int64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC

Origin http(std::string_view host, std::string_view path = "/") { return {host, path, false}; }
Origin https(std::string_view host, std::string_view path = "/") { return {host, path, true}; }

SetResult set(CookieStore &s, std::string_view h, const Origin &o) {
  return s.set_from_header(h, o, kNow);
}

}  // namespace

// Three date layouts of the same moment must give the same number, and a day the month does not
// have, such as 31 Feb or 29 Feb 2027, is refused rather than rolled into March.
TEST(CookieDate, ParsesTheUsualShapes) {
  struct Case {
    const char *text;
    int64_t want;  // -1: invalid
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 29 Feb 2028 12:00:00 GMT", 1835438400},
      {"Fri, 31 Dec 2038 23:59:59 GMT", 2177452799},  // past 32-bit time
      {"Sun, 06 Nov 1994", -1},                       // no time
      {"Sun, 31 Feb 2026 00:00:00 GMT", -1},
      {"Sun, 29 Feb 2027 00:00:00 GMT", -1},
      {"06 Nov 1994 25:00:00", -1},
      {"garbage", -1},
      {"", -1},
  };
  for (const Case &c : cases) {
    int64_t got = -1;
    bool ok = parse_cookie_date(c.text, &got);
    // Success is judged by the return value, because 0 is a valid result: it is what the 1970 date
    // gives.
    EXPECT_EQ(ok, c.want != -1) << c.text;
    if (ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

// Spaces around name and value are trimmed, and the domain loses its leading dot and its capitals.
// Giving a Domain at all is what turns tailmatch on. The Expires date lies in 1994, so if it won
// over Max-Age the cookie would count as expired.
TEST(SetCookie, ParsesAttributes) {
  Cookie c;
  ASSERT_EQ(parse_set_cookie(" sid = abc ; Path=/app; Domain=.Example.COM; Secure; HttpOnly;"
                             " SameSite=Lax; Max-Age=60; Expires=Sun, 06 Nov 1994 08:49:37 GMT",
                             https("www.example.com", "/x/y"), kNow, &c),
            SetResult::kStored);
  EXPECT_EQ(c.name, "sid");
  EXPECT_EQ(c.value, "abc");
  EXPECT_EQ(c.domain, "example.com");
  EXPECT_TRUE(c.tailmatch);
  EXPECT_EQ(c.path, "/app");
  EXPECT_TRUE(c.secure);
  EXPECT_TRUE(c.http_only);
  EXPECT_EQ(c.same_site, SameSite::kLax);
  EXPECT_EQ(c.expires, kNow + 60);  // Max-Age beats Expires
}

TEST(SetCookie, DefaultsAndLifetimes) {
  struct Case {
    const char *header;
    const char *url_path;
    const char *want_path;
    // 0 stands for a session cookie, and 1 for a time long past, which makes the cookie a
    // deletion. Lifetimes beyond kMaxLifetime are cut to it, including a Max-Age too big for 64
    // bits.
    int64_t want_expires;
  } cases[] = {
      {"a=1", "/dir/page", "/dir", 0},
      {"a=1", "/page", "/", 0},
      {"a=1", "", "/", 0},
      {"a=1; Path=relative", "/d/p?q=/x", "/d", 0},  // bad Path falls back
      {"a=1; Max-Age=0", "/", "/", 1},               // deletion marker
      {"a=1; Max-Age=-5", "/", "/", 1},
      {"a=1; Max-Age=99999999999999999999", "/", "/", kNow + kMaxLifetime},
      {"a=1; Expires=Fri, 31 Dec 2100 00:00:00 GMT", "/", "/", kNow + kMaxLifetime},
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "/", "/", 1},
      {"a=1; Max-Age=abc", "/", "/", 0},  // ignored attribute
  };
  for (const Case &c : cases) {
    Cookie got;
    ASSERT_EQ(parse_set_cookie(c.header, http("h.test", c.url_path), kNow, &got),
              SetResult::kStored)
        << c.header;
    // Without a usable Path the default is the URL path up to its last slash, or "/" if that
    // leaves nothing. The query is cut off first: "/d/p?q=/x" gives "/d", where searching the
    // whole text would find the slash inside the query.
    EXPECT_EQ(got.path, c.want_path) << c.header;
    EXPECT_EQ(got.expires, c.want_expires) << c.header;
    // No case names a Domain, so each cookie stays bound to the exact host.
    EXPECT_FALSE(got.tailmatch);
    EXPECT_EQ(got.domain, "h.test");
  }
}

// Each row breaks a rule and names the result it must give. The name prefixes are compared without
// regard to case. A __Host- cookie needs Secure, the path "/" and no Domain; the "/x/y" row fails
// although it gives no Path, because its default path is "/x". Where a Secure cookie arrives over
// plain http, the answer is kInsecure even if its name has a prefix.
TEST(SetCookie, Rejections) {
  struct Case {
    const char *header;
    Origin origin;
    SetResult want;
  } cases[] = {
      {"novalue", http("a.test"), SetResult::kMalformed},
      {"=", http("a.test"), SetResult::kMalformed},
      {"=v", http("a.test"), SetResult::kMalformed},
      {"a=b\x01", http("a.test"), SetResult::kMalformed},
      {"a=1; Domain=other.test", http("a.test"), SetResult::kBadDomain},
      {"a=1; Domain=b.a.test", http("a.test"), SetResult::kBadDomain},
      {"a=1; Domain=xa.test", http("a.test"), SetResult::kBadDomain},  // not on a dot boundary
      {"a=1; Domain=test", http("a.test"), SetResult::kBadDomain},     // top-level domain
#ifdef VORP_HAVE_PSL
      // Public suffixes are known only from the list.
      {"a=1; Domain=co.uk", http("shop.co.uk"), SetResult::kBadDomain},
#endif
      {"a=1; Domain=0.1", http("10.0.0.1"), SetResult::kBadDomain},  // IP tails never match
      {"a=1; Secure", http("a.test"), SetResult::kInsecure},
      {"__Secure-a=1", https("a.test"), SetResult::kBadPrefix},
      {"__SECURE-a=1", https("a.test"), SetResult::kBadPrefix},
      {"__host-a=1; Secure", https("a.test", "/x/y"), SetResult::kBadPrefix},
      {"__Secure-a=1; Secure", http("a.test"), SetResult::kInsecure},
      {"__Host-a=1; Secure; Path=/; Domain=a.test", https("a.test"), SetResult::kBadPrefix},
      {"__Host-a=1; Secure; Path=/x", https("a.test"), SetResult::kBadPrefix},
      {"__Host-a=1; Path=/", https("a.test"), SetResult::kBadPrefix},
  };
  for (const Case &c : cases) {
    Cookie got;
    EXPECT_EQ(parse_set_cookie(c.header, c.origin, kNow, &got), c.want) << c.header;
  }
  Cookie got;
  // The one __Host- form that meets all the conditions, to show that the rows above are not
  // refused for the prefix itself.
  EXPECT_EQ(parse_set_cookie("__Host-a=1; Secure; Path=/", https("a.test"), kNow, &got),
            SetResult::kStored);
  // Plain http to localhost counts as secure through is_secure_origin(), so Secure is accepted
  // there.
  EXPECT_EQ(parse_set_cookie("a=1; Secure",
                             {"localhost", "/", is_secure_origin("http", "localhost")}, kNow, &got),
            SetResult::kStored);
#ifdef VORP_HAVE_PSL
  // A public suffix may set a host-only cookie for itself.
  ASSERT_EQ(parse_set_cookie("a=1; Domain=co.uk", http("co.uk"), kNow, &got), SetResult::kStored);
  EXPECT_FALSE(got.tailmatch);
#endif
  // A Domain equal to the address itself is allowed, but the cookie stays host-only, since
  // addresses have no subdomains.
  ASSERT_EQ(parse_set_cookie("a=1; Domain=10.0.0.1", http("10.0.0.1"), kNow, &got),
            SetResult::kStored);
  EXPECT_FALSE(got.tailmatch);
}

TEST(SetCookie, SizeLimits) {
  Cookie got;
  // The limit counts name and value without the "=": 1 byte of name and kMaxNameValue - 1 of value
  // fit exactly, and one more "x" is too many.
  std::string big = "a=" + std::string(kMaxNameValue - 1, 'x');
  EXPECT_EQ(parse_set_cookie(big, http("a.test"), kNow, &got), SetResult::kStored);
  EXPECT_EQ(parse_set_cookie(big + "x", http("a.test"), kNow, &got), SetResult::kTooLarge);
  // The leading slash makes this Path one byte longer than kMaxAttribute. The whole cookie is
  // refused, not just the attribute.
  EXPECT_EQ(
      parse_set_cookie("a=1; Path=/" + std::string(kMaxAttribute, 'p'), http("a.test"), kNow, &got),
      SetResult::kTooLarge);
  // Only spaces follow the cookie, so it is the raw length of the line that counts, before any
  // trimming.
  EXPECT_EQ(parse_set_cookie("a=1;" + std::string(kMaxHeaderLine, ' '), http("a.test"), kNow, &got),
            SetResult::kTooLarge);
}

// The five cookies differ in one matching rule each: exact host, Domain, Path, Secure and
// lifetime. The longest path comes first in the header, and cookies with equal paths follow in the
// order they were stored.
TEST(CookieStore, MatchesDomainPathSecureAndExpiry) {
  CookieStore s;
  ASSERT_EQ(set(s, "host=1", http("www.ex.test")), SetResult::kStored);
  ASSERT_EQ(set(s, "dom=2; Domain=ex.test", http("www.ex.test")), SetResult::kStored);
  ASSERT_EQ(set(s, "deep=3; Path=/a/b", http("www.ex.test")), SetResult::kStored);
  ASSERT_EQ(set(s, "sec=4; Secure", https("www.ex.test")), SetResult::kStored);
  ASSERT_EQ(set(s, "short=5; Max-Age=10", http("www.ex.test")), SetResult::kStored);

  // The rows probe the edges of matching. "notex.test" ends in "ex.test" but not at a dot, "/a/bz"
  // begins with "/a/b" but not at a slash, and a cookie with Max-Age=10 is already gone at exactly
  // kNow + 10. Capitals and a trailing dot in the host make no difference.
  struct Case {
    Origin origin;
    int64_t now;
    const char *want;
  } cases[] = {
      {http("www.ex.test", "/"), kNow, "host=1; dom=2; short=5"},
      {http("WWW.EX.TEST.", "/"), kNow, "host=1; dom=2; short=5"},
      {http("ex.test", "/"), kNow, "dom=2"},
      {http("x.y.ex.test", "/"), kNow, "dom=2"},
      {http("notex.test", "/"), kNow, ""},
      {http("www.ex.test", "/a/b/c?q"), kNow, "deep=3; host=1; dom=2; short=5"},
      {http("www.ex.test", "/a/bz"), kNow, "host=1; dom=2; short=5"},
      {https("www.ex.test", "/"), kNow, "host=1; dom=2; sec=4; short=5"},
      {http("www.ex.test", "/"), kNow + 10, "host=1; dom=2"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(s.header_for(c.origin, c.now), c.want) << c.origin.host << c.origin.path;
}

TEST(CookieStore, ReplacesDeletesAndProtectsSecureCookies) {
  CookieStore s;
  set(s, "a=1", http("h.test"));
  set(s, "b=1", http("h.test"));
  EXPECT_EQ(set(s, "a=2", http("h.test")), SetResult::kStored);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.header_for(http("h.test"), kNow), "a=2; b=1");  // keeps its place
  // Deleting reports whether there was something to delete: kRemoved for a stored cookie, kIgnored
  // for a name the store does not hold.
  EXPECT_EQ(set(s, "a=x; Max-Age=0", http("h.test")), SetResult::kRemoved);
  EXPECT_EQ(set(s, "zz=x; Max-Age=0", http("h.test")), SetResult::kIgnored);
  EXPECT_EQ(s.header_for(http("h.test"), kNow), "b=1");

  set(s, "tok=secret; Secure", https("h.test"));
  // A plain http response may not replace a Secure cookie of the same name, nor slip one in beside
  // it by adding a Domain. A secure origin may replace it, even without the Secure attribute.
  EXPECT_EQ(set(s, "tok=evil", http("h.test")), SetResult::kInsecure);
  EXPECT_EQ(set(s, "tok=evil; Domain=h.test", http("h.test")), SetResult::kInsecure);
  EXPECT_EQ(set(s, "tok=new", https("h.test")), SetResult::kStored);
}

TEST(CookieStore, BoundsPerDomain) {
  CookieStore s;
  for (size_t i = 0; i < kMaxPerDomain + 5; ++i)
    ASSERT_EQ(set(s, "c" + std::to_string(i) + "=v", http("h.test")), SetResult::kStored);
  EXPECT_EQ(s.size(), kMaxPerDomain);
  // Five cookies over the limit push out c0 to c4, so the header starts with c5. Here rfind(text,
  // 0) == 0 means "starts with text".
  EXPECT_EQ(s.header_for(http("h.test"), kNow).rfind("c5=v", 0), 0u);  // oldest dropped
}

TEST(CookieStore, HeaderCombinesCookieTextAndLimit) {
  CookieStore s;
  set(s, "a=stored", http("h.test"));
  set(s, "b=2", http("h.test"));
  // The caller's text goes first and wins: the stored "a" is left out because the text already has
  // that name, while "b" is appended.
  EXPECT_EQ(s.header_for(http("h.test"), kNow, "a=1;c=3"), "a=1;c=3; b=2");
  EXPECT_EQ(s.header_for(http("other.test"), kNow, "  x=1 "), "x=1");
  // A line break could start a header of its own, so the whole text is refused, not just the part
  // after the break.
  EXPECT_EQ(s.header_for(http("other.test"), kNow, "x=1\r\nEvil: yes"), "");
  EXPECT_TRUE(cookie_text_valid("a=1; b=2"));
  EXPECT_FALSE(cookie_text_valid("a=1\nb"));

  CookieStore big;
  // Each cookie takes 3003 bytes. Two with their separator make 6008, and a third would make 9013,
  // which is over the limit, so k2 is left out whole rather than cut short.
  for (int i = 0; i < 4; ++i)
    set(big, "k" + std::to_string(i) + "=" + std::string(3000, char('a' + i)), http("h.test"));
  std::string h = big.header_for(http("h.test"), kNow);
  EXPECT_LE(h.size(), kMaxCookieHeader);
  EXPECT_EQ(h.rfind("k0=", 0), 0u);
  EXPECT_NE(h.find("; k1="), std::string::npos);
  EXPECT_EQ(h.find("k2="), std::string::npos);
  // The cookie text itself is never cut; stored cookies no longer fit.
  std::string long_text = "x=" + std::string(kMaxCookieHeader, 'v');
  EXPECT_EQ(big.header_for(http("h.test"), kNow, long_text), long_text);
}

TEST(CookieFile, LineParsing) {
  Cookie c;
  // The fields are domain, subdomain flag, path, secure flag, expiry, name and value, split by
  // tabs. Further tabs belong to the value, and a final carriage return is dropped. The #HttpOnly_
  // prefix marks a cookie although the line begins like a comment.
  ASSERT_EQ(parse_cookie_line("#HttpOnly_.ex.test\tTRUE\t/p\tTRUE\t2000000000\tn\tv\tw\r", &c),
            LineResult::kCookie);
  EXPECT_TRUE(c.http_only);
  EXPECT_TRUE(c.tailmatch);
  EXPECT_TRUE(c.secure);
  EXPECT_EQ(c.domain, "ex.test");
  EXPECT_EQ(c.path, "/p");
  EXPECT_EQ(c.expires, 2000000000);
  EXPECT_EQ(c.name, "n");
  EXPECT_EQ(c.value, "v\tw");
  // Six fields are enough: a missing value reads as empty. With five the name is missing too, and
  // the line is malformed.
  ASSERT_EQ(parse_cookie_line("h.test\tFALSE\t/\tFALSE\t0\tempty", &c), LineResult::kCookie);
  EXPECT_EQ(c.value, "");
  EXPECT_FALSE(c.tailmatch);

  for (const char *comment : {"", "   ", "# a comment", "#HttpOnly"})
    EXPECT_EQ(parse_cookie_line(comment, &c), LineResult::kComment) << comment;
  for (const char *bad : {
           "h.test\tFALSE\t/\tFALSE\t0",           // too few fields
           "h.test\tMAYBE\t/\tFALSE\t0\tn\tv",     // bad flag
           "h.test\tFALSE\tp\tFALSE\t0\tn\tv",     // relative path
           "h.test\tFALSE\t/\tFALSE\tsoon\tn\tv",  // bad expiry
           "h.test\tFALSE\t/\tFALSE\t-1\tn\tv",
           "\tFALSE\t/\tFALSE\t0\tn\tv",        // no domain
           "../etc\tFALSE\t/\tFALSE\t0\tn\tv",  // not a host name
           "h.test\tFALSE\t/\tFALSE\t0\t\tv",   // no name
       })
    EXPECT_EQ(parse_cookie_line(bad, &c), LineResult::kMalformed) << bad;
}

TEST(CookieFile, RoundTripJunkSessionAndExpiry) {
  CookieStore s;
  set(s, "sess=1", http("h.test"));
  set(s, "keep=2; Max-Age=3600; HttpOnly; Domain=h.test", http("h.test"));
  set(s, "sec=3; Secure; Path=/p", https("h.test"));
  // Session cookies are written as well, with expiry 0, so loading can choose whether to keep
  // them.
  std::string text = s.save_text(kNow);
  EXPECT_EQ(text.rfind("# Netscape HTTP Cookie File\n", 0), 0u);
  EXPECT_NE(text.find("h.test\tFALSE\t/\tFALSE\t0\tsess\t1\n"), std::string::npos);
  EXPECT_NE(text.find("#HttpOnly_.h.test\tTRUE\t/\tFALSE\t" + std::to_string(kNow + 3600) +
                      "\tkeep\t2\n"),
            std::string::npos);

  CookieStore back;
  // A value that load_text() must overwrite, so an untouched count would show up as 99.
  size_t bad = 99;
  EXPECT_EQ(back.load_text(text + "garbage line\n", false, kNow, &bad), 3u);
  EXPECT_EQ(bad, 1u);
  // Equal text proves that order, flags and expiry all survive the trip, not only names and
  // values.
  EXPECT_EQ(back.save_text(kNow), text);
  EXPECT_EQ(back.header_for(https("h.test", "/p"), kNow), "sec=3; sess=1; keep=2");

  CookieStore junk;
  // With the second argument true, session cookies are skipped, and only "keep" has an expiry.
  EXPECT_EQ(junk.load_text(text, true, kNow), 1u);
  EXPECT_EQ(junk.header_for(https("h.test", "/p"), kNow), "keep=2");
  // Expired entries are neither loaded nor written back.
  CookieStore later;
  // At kNow + 3600 "keep" has just expired, which leaves the two session cookies.
  EXPECT_EQ(later.load_text(text, false, kNow + 3600), 2u);
  back.drop_session_cookies();
  EXPECT_EQ(back.header_for(https("h.test", "/p"), kNow), "keep=2");
}

// load_text() also takes raw response headers. A cookie with a Domain can be filed without an
// origin, while one without needs the origin to supply its host.
TEST(CookieFile, SavedResponseHeaders) {
  const std::string headers =
      "HTTP/1.1 200 OK\r\n"
      "Set-Cookie: a=1; Domain=.ex.test; Path=/\r\n"
      "set-cookie: b=2\r\n"              // no Domain: needs the origin
      "Set-Cookie: c=3; Domain=com\r\n"  // host-only for "com" itself
      "Content-Length: 0\r\n";
  CookieStore s;
  size_t bad = 0;
  EXPECT_EQ(s.load_text(headers, false, kNow, &bad), 2u);
  EXPECT_EQ(bad, 3u);  // status line, b without an origin, Content-Length
  EXPECT_EQ(s.header_for(http("www.ex.test"), kNow), "a=1");
  EXPECT_EQ(s.header_for(http("x.com"), kNow), "");
  Origin o = http("www.ex.test", "/dir/x");
  CookieStore t;
  // The count is 2 again but for other cookies: b now gets its host and the default path "/dir"
  // from the origin, and c is refused. The longer path puts b before a.
  EXPECT_EQ(t.load_text(headers, false, kNow, &bad, &o), 2u);  // c is not for this host
  EXPECT_EQ(t.header_for(http("www.ex.test", "/dir/y"), kNow), "b=2; a=1");
}

// Both functions return 0 on success and something else on failure, here for a file that is not
// there and for a directory that is not there.
TEST(CookieFile, SaveIsAtomicAndLoadReportsErrors) {
  std::string dir = testing::TempDir();
  std::string path = dir + "/jar_test.txt";
  CookieStore s;
  set(s, "a=1; Max-Age=100", http("h.test"));
  ASSERT_EQ(save_file(s, path, kNow), 0);
  CookieStore back;
  ASSERT_EQ(load_file(&back, path, false, kNow), 0);
  EXPECT_EQ(back.header_for(http("h.test"), kNow), "a=1");
  EXPECT_NE(load_file(&back, dir + "/does/not/exist", false, kNow), 0);
  EXPECT_NE(save_file(s, dir + "/does/not/exist/jar", kNow), 0);
  std::remove(path.c_str());
}

TEST(SecureOrigin, SchemesAndLoopback) {
  EXPECT_TRUE(is_secure_origin("HTTPS", "a.test"));
  EXPECT_FALSE(is_secure_origin("http", "a.test"));
  EXPECT_TRUE(is_secure_origin("http", "localhost"));
  EXPECT_TRUE(is_secure_origin("http", "app.localhost"));
  EXPECT_TRUE(is_secure_origin("http", "127.0.0.2"));
  EXPECT_TRUE(is_secure_origin("http", "[::1]"));
  EXPECT_FALSE(is_secure_origin("http", "128.0.0.1"));
}
