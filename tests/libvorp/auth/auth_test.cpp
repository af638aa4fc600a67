/*
 * Covers the general HTTP authentication helpers: reading challenges, building Basic and Bearer
 * values, choosing a method, deciding whether credentials may follow a redirect, and hiding them
 * in traces. Challenges from several headers are gathered into one list, and pick_method chooses
 * from that list within a mask of allowed methods. The remaining helpers are checked on their own,
 * mostly with tables of inputs and expected results.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>

using namespace vorp::auth;

namespace {
// Gathers the challenges of all headers in one list, since parse_challenges appends to it. The
// call stands before && so that later headers are still parsed after one has failed.
std::vector<Challenge> parse_all(std::initializer_list<std::string_view> headers,
                                 bool *ok = nullptr) {
  std::vector<Challenge> out;
  bool all = true;
  for (std::string_view h : headers) all = parse_challenges(h, &out) && all;
  if (ok) *ok = all;
  return out;
}
}  // namespace

TEST(Challenges, SeveralPerHeaderAndAcrossHeaders) {
  bool ok;
  auto ch =
      parse_all({R"(Newauth realm="apps", type=1, title="Login to \"apps\"", Basic realm="simple")",
                 "Bearer abc.DEF-_~+/==  ,Negotiate", "Digest realm=x,nonce=\"n, with comma\""},
                &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ch.size(), 5u);
  EXPECT_EQ(ch[0].scheme, "newauth");
  ASSERT_EQ(ch[0].params.size(), 3u);
  // Parameter names are matched without regard to case, and the backslashes of a quoted value are
  // removed.
  EXPECT_EQ(*ch[0].param("TITLE"), "Login to \"apps\"");
  EXPECT_EQ(*ch[0].param("type"), "1");
  EXPECT_EQ(ch[1].scheme, "basic");
  EXPECT_EQ(*ch[1].param("realm"), "simple");
  EXPECT_EQ(ch[2].scheme, "bearer");
  EXPECT_EQ(ch[2].token68, "abc.DEF-_~+/==");
  EXPECT_TRUE(ch[2].params.empty());
  EXPECT_EQ(ch[3].scheme, "negotiate");
  EXPECT_TRUE(ch[3].token68.empty());
  EXPECT_EQ(*ch[4].param("nonce"), "n, with comma");
  EXPECT_EQ(ch[4].param("missing"), nullptr);
}

TEST(Challenges, Errors) {
  // In order: an open quote, two parameters without a comma, a parameter before any scheme, stray
  // text after a value, and a line break inside quotes.
  for (const char *bad : {R"(Basic realm="open)", "Basic realm=a b=c", "=x",
                          "Basic realm=\"a\" junk", "Basic a=\"x\r\ny\""}) {
    std::vector<Challenge> out;
    EXPECT_FALSE(parse_challenges(bad, &out)) << bad;
  }
  std::vector<Challenge> out;
  EXPECT_TRUE(parse_challenges("", &out));
  EXPECT_TRUE(parse_challenges(" , ,", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(parse_challenges(std::string(kMaxChallengeHeader + 1, 'a'), &out));
  std::string many;
  // The loop adds one challenge more than allowed. Parsing then fails, but the challenges up to
  // the limit stay in the list, so a caller has to look at the result and not just at the list.
  for (size_t i = 0; i <= kMaxChallenges; ++i) many += "X, ";
  EXPECT_FALSE(parse_challenges(many, &out));
  EXPECT_EQ(out.size(), kMaxChallenges);
}

TEST(Credentials, BasicAndBearer) {
  // RFC 7617's example.
  EXPECT_EQ(basic_value("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Og== is the Base64 form of a lone colon, which is what an empty user and password leave.
  EXPECT_EQ(basic_value("", ""), "Basic Og==");
  EXPECT_EQ(basic_value("ab", "c:d"), "Basic YWI6Yzpk");
  EXPECT_EQ(bearer_value("tok"), "Bearer tok");
  EXPECT_TRUE(header_safe("plain"));
  EXPECT_FALSE(header_safe("a\r\nX: y"));
}

TEST(PickMethod, StrongestAllowedOffer) {
  // The offers are deliberately not in order of strength: Digest with MD5 comes before SHA-256,
  // and SHA-512-256, which cannot be answered, comes later.
  auto offered = parse_all({"Basic realm=r", "Digest realm=r, nonce=n, algorithm=MD5",
                            "Digest realm=r, nonce=n, algorithm=SHA-256", "Bearer realm=r",
                            "Digest realm=r, nonce=n, algorithm=SHA-512-256", "NTLM"});
  struct Case {
    uint32_t allowed;
    uint32_t want;
    const char *algorithm;
  } cases[] = {
      {0xFFFFFFEF, kDigest, "SHA-256"},
      {kBasic | kBearer, kBearer, nullptr},
      {kBasic, kBasic, nullptr},
      {kNtlm | kNegotiate, 0, nullptr},  // offered but not answerable here
      {0, 0, nullptr},
  };
  for (const Case &c : cases) {
    Choice ch = pick_method(offered, c.allowed);
    EXPECT_EQ(ch.method, c.want) << c.allowed;
    if (c.algorithm) {
      // Stops the test before the null pointer would be followed on the next line.
      ASSERT_NE(ch.challenge, nullptr);
      EXPECT_EQ(*ch.challenge->param("algorithm"), c.algorithm);
    }
  }
  // A Digest challenge we cannot answer loses to Basic.
  auto odd = parse_all({"Digest realm=r, nonce=n, algorithm=SHA-512-256, Basic realm=r"});
  EXPECT_EQ(pick_method(odd, 0xFFFFFFEF).method, kBasic);
}

TEST(Redirects, CredentialsStayWithTheOriginalHost) {
  // Scheme, host and port must all match this endpoint. Case and a trailing dot in the host make
  // no difference, but a subdomain counts as another host. The trusted flag lets credentials go to
  // a different host.
  Endpoint a{"http", "Example.com", 80};
  struct Case {
    Endpoint target;
    bool trusted;
    bool send;
  } cases[] = {
      {{"http", "example.com", 80}, false, true},
      {{"HTTP", "EXAMPLE.COM.", 80}, false, true},
      {{"http", "other.com", 80}, false, false},
      {{"http", "www.example.com", 80}, false, false},
      {{"http", "example.com", 8080}, false, false},
      {{"https", "example.com", 443}, false, false},
      {{"http", "other.com", 80}, true, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(may_send_credentials(a, c.target, c.trusted), c.send)
        << c.target.scheme << "://" << c.target.host << ":" << c.target.port;
}

TEST(Redaction, CredentialsLeaveTracesButTheRestStays) {
  // The scheme word is kept and everything after it up to the line end is replaced. A value of one
  // word could be the secret itself, so it is hidden whole. The header name must match in full, so
  // X-Authorization is left alone.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpw\r\nAccept: */*\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Basic [redacted]\r\nAccept: */*\r\n\r\n"},
      {"proxy-authorization:Digest username=\"u\", response=\"x\"\r\n",
       "proxy-authorization:Digest [redacted]\r\n"},
      {"Authorization: AWS4-HMAC-SHA256 Credential=K/x, Signature=ab\r\n",
       "Authorization: AWS4-HMAC-SHA256 [redacted]\r\n"},
      {"Authorization: sekrit\r\n", "Authorization: [redacted]\r\n"},             // no scheme
      {"Authorization:   Bearer   tok", "Authorization:   Bearer   [redacted]"},  // no line end
      {"Authorization:\r\n", "Authorization:\r\n"},                               // nothing to hide
      {"X-Authorization: Basic dTpw\r\nAuthorization-X: y\n",
       "X-Authorization: Basic dTpw\r\nAuthorization-X: y\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(redact_credentials(c.in), c.out) << c.in;
}
