/*
 * Checks Digest authentication from challenge to Authorization header. A session takes a parsed
 * challenge through on_challenge and then answers requests through authorize, counting how often
 * the current nonce was used. That count goes into the response hash, so the order and number of
 * calls change the expected values. Fixed nonces and client nonces make the hashes repeatable.
 */
#include "auth/digest.h"

#include <gtest/gtest.h>

using namespace vorp::auth;

// Expected responses computed independently with Python's hashlib from the
// RFC 2617 / RFC 7616 example inputs, e.g. for MD5 with qop=auth:
//   ha1 = md5("Mufasa:http-auth@example.org:Circle of Life")
//   ha2 = md5("GET:/dir/index.html")
//   md5(f"{ha1}:{nonce}:00000001:{cnonce}:auth:{ha2}")
namespace {

// Both nonces are hashed into the responses, so changing either one means computing every expected
// value that uses it again.
constexpr const char *kNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
constexpr const char *kCnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

// Parses one header and returns its first challenge. A parse failure is recorded without stopping
// the test, and an empty list gives an empty challenge instead of a read past its end.
Challenge challenge(std::string_view header) {
  std::vector<Challenge> out;
  EXPECT_TRUE(parse_challenges(header, &out)) << header;
  return out.empty() ? Challenge{} : out[0];
}

// Cuts the hash out of a header; 10 is the length of the text response=" with its quote. A missing
// field gives an empty string, which matches no expected hash.
std::string response_of(const std::string &auth) {
  size_t p = auth.find("response=\"");
  if (p == std::string::npos) return {};
  p += 10;
  return auth.substr(p, auth.find('"', p) - p);
}

// The fields are method, URI, user, password, body and client nonce. The client nonce is given
// here because a random one would change the response on every run.
DigestRequest get(std::string_view body = {}, std::string_view method = "GET") {
  return {method, "/dir/index.html", "Mufasa", "Circle of Life", body, kCnonce};
}

}  // namespace

TEST(Digest, KnownResponses) {
  struct Case {
    const char *params;  // after the common realm and nonce
    const char *method;
    const char *body;
    const char *want;
  } cases[] = {
      {"qop=\"auth, auth-int\", algorithm=MD5", "GET", "", "8ca523f5e9506fed4657c9700eebdbec"},
      {"qop=auth, algorithm=SHA-256", "GET", "",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {"qop=auth, algorithm=MD5-sess", "GET", "", "e783283f46242139c486a698fec7211d"},
      {"qop=auth, algorithm=SHA-256-sess", "GET", "",
       "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7"},
      {"qop=auth-int", "POST", "hello", "23fef4d928a3e9fa6e0b0de51288c997"},
      {"qop=auth-int, algorithm=SHA-256", "POST", "hello",
       "c98b95dbdb463c4483e324bced57d591946a6f84098142757b1333c52c47d62e"},
      {"", "GET", "", "7b2cc3b30e75b4777ea31027084363fd"},  // no qop: RFC 2069 form
  };
  for (const Case &c : cases) {
    // Each case has a new session, so each is answered with a nonce count of 1.
    DigestSession s;
    // The separator is added only when the case has parameters, so the last case does not end in a
    // stray comma.
    std::string header = std::string("Digest realm=\"http-auth@example.org\", nonce=\"") + kNonce +
                         "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"" +
                         (*c.params ? ", " : "") + c.params;
    ASSERT_EQ(s.on_challenge(challenge(header)), DigestResult::kOk) << header;
    std::string auth = s.authorize(get(c.body, c.method));
    EXPECT_EQ(response_of(auth), c.want) << header;
    EXPECT_NE(auth.find("opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""),
              std::string::npos);
  }
}

TEST(Digest, HeaderShapeCountsAndUserhash) {
  DigestSession s;
  ASSERT_EQ(
      s.on_challenge(challenge(std::string("Digest realm=\"http-auth@example.org\", qop=auth, "
                                           "algorithm=MD5, nonce=\"") +
                               kNonce + "\"")),
      DigestResult::kOk);
  std::string first = s.authorize(get());
  EXPECT_EQ(first,
            std::string("Digest username=\"Mufasa\", realm=\"http-auth@example.org\", nonce=\"") +
                kNonce + "\", uri=\"/dir/index.html\", algorithm=MD5, " +
                "response=\"8ca523f5e9506fed4657c9700eebdbec\", qop=auth, nc=00000001, " +
                "cnonce=\"" + kCnonce + "\"");
  // The same request with the same nonce raises the count to 2, which gives a different response.
  std::string second = s.authorize(get());
  EXPECT_NE(second.find("nc=00000002"), std::string::npos);
  EXPECT_EQ(response_of(second), "4b5d595ecf2db9df612ea5b45cd97101");

  DigestSession h;
  ASSERT_EQ(
      h.on_challenge(challenge(std::string("Digest realm=\"http-auth@example.org\", qop=auth, "
                                           "algorithm=SHA-256, userhash=true, nonce=\"") +
                               kNonce + "\"")),
      DigestResult::kOk);
  std::string hashed = h.authorize(get());
  // With userhash the name is sent as a hash of user and realm, made with the challenge's
  // algorithm, and the plain name must not appear anywhere in the header.
  EXPECT_NE(
      hashed.find("username=\"a947aad205e80e429958a387394944c6b496301e79f89d35a4cc23b6ee12b5b6\""),
      std::string::npos);
  EXPECT_NE(hashed.find("userhash=true"), std::string::npos);
  EXPECT_EQ(hashed.find("Mufasa"), std::string::npos);

  // A random cnonce is made when none is given, and quotes are escaped.
  DigestSession q;
  ASSERT_EQ(q.on_challenge(challenge("Digest realm=\"r\", nonce=\"n\", qop=auth")),
            DigestResult::kOk);
  std::string rnd = q.authorize({"GET", "/", "a\"b", "p", {}, {}});
  EXPECT_NE(rnd.find("username=\"a\\\"b\""), std::string::npos);
  EXPECT_NE(rnd.find("cnonce=\""), std::string::npos);
  // A line break in the user name could start a new header, so the answer is an empty string
  // instead.
  EXPECT_TRUE(q.authorize({"GET", "/", "a\r\nX: y", "p", {}, {}}).empty());
}

TEST(Digest, StaleNonceRetriesWrongPasswordStops) {
  DigestSession s;
  EXPECT_TRUE(s.authorize(get()).empty());  // nothing challenged yet
  ASSERT_EQ(s.on_challenge(challenge("Digest realm=r, nonce=one, qop=auth")), DigestResult::kOk);
  ASSERT_FALSE(s.authorize(get()).empty());
  // An answer was already sent for nonce one. Because the server marks it stale, in any letter
  // case, the new nonce is accepted and the count starts again at zero.
  EXPECT_EQ(s.on_challenge(challenge("Digest realm=r, nonce=two, qop=auth, stale=TRUE")),
            DigestResult::kOk);
  EXPECT_EQ(s.nonce_count(), 0u);
  std::string again = s.authorize(get());
  EXPECT_NE(again.find("nonce=\"two\""), std::string::npos);
  EXPECT_NE(again.find("nc=00000001"), std::string::npos);
  // Without the stale mark, a new challenge after an answer means that the credentials were
  // refused, so the session asks to stop rather than loop.
  EXPECT_EQ(s.on_challenge(challenge("Digest realm=r, nonce=three, qop=auth")),
            DigestResult::kRejected);
}

TEST(Digest, ChallengeErrors) {
  struct Case {
    const char *header;
    DigestResult want;
  } cases[] = {
      {"Digest realm=r", DigestResult::kMalformed},
      {"Digest nonce=n", DigestResult::kMalformed},
      {"Digest realm=r, nonce=\"\"", DigestResult::kMalformed},
      {"Basic realm=r", DigestResult::kMalformed},
      {"Digest realm=r, nonce=n, algorithm=SHA-512-256", DigestResult::kUnsupported},
      {"Digest realm=r, nonce=n, qop=\"auth-conf\"", DigestResult::kUnsupported},
      {"Digest realm=r, nonce=n, algorithm=sha-256-SESS, qop=\"auth-conf, auth\"",
       DigestResult::kOk},
  };
  for (const Case &c : cases) {
    DigestChallenge d;
    EXPECT_EQ(parse_digest(challenge(c.header), &d), c.want) << c.header;
  }
}
