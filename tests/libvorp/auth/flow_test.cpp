/*
 * Runs AuthFlow as a transfer would: ask for the header of a request, hand over the challenges of
 * the reply, then retry or stop. The flow remembers what it has sent, so the same kind of
 * challenge leads to a retry at first and to a rejection after an answer.
 */
#include "auth/flow.h"

#include <gtest/gtest.h>

using namespace vorp::auth;

TEST(AuthFlow, PreemptiveOnlyForASingleSimpleMethod) {
  // Credentials are given as user, password and bearer token. Digest is not sent up front because
  // it needs the server's nonce.
  struct Case {
    uint32_t allowed;
    Credentials cred;
    uint32_t want;
  } cases[] = {
      {0, {"u", "p", ""}, kBasic},  // nothing chosen means Basic
      {kBasic, {"u", "p", ""}, kBasic},
      {kBasic, {"", "", ""}, 0},
      {kBearer, {"", "", "tok"}, kBearer},
      {kBearer | kNtlm, {"", "", "tok"}, kBearer},  // NTLM is not answerable here
      {kDigest, {"u", "p", ""}, 0},
      {0xFFFFFFEF, {"u", "p", "tok"}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(AuthFlow(c.allowed, c.cred).preemptive(), c.want) << c.allowed;
  AuthFlow basic(0, {"Aladdin", "open sesame", ""});
  EXPECT_EQ(basic.authorization("GET", "/"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(AuthFlow, AnyPicksFromTheChallengeAndStopsOnRefusal) {
  AuthFlow any(0xFFFFFFEF, {"u", "p", ""});
  EXPECT_EQ(any.authorization("GET", "/"), "");  // the first request goes out bare
  ASSERT_EQ(any.on_challenge({"Basic realm=r", "Digest realm=r, nonce=n1, qop=auth"}),
            ChallengeResult::kRetry);
  EXPECT_EQ(any.method(), kDigest);
  EXPECT_EQ(any.authorization("GET", "/x").rfind("Digest username=\"u\"", 0), 0u);
  // Stale nonce: retry; a fresh one: the password is wrong.
  EXPECT_EQ(any.on_challenge({"Digest realm=r, nonce=n2, qop=auth, stale=true"}),
            ChallengeResult::kRetry);
  EXPECT_NE(any.authorization("GET", "/x").find("nonce=\"n2\""), std::string::npos);
  EXPECT_EQ(any.on_challenge({"Digest realm=r, nonce=n3, qop=auth"}), ChallengeResult::kRejected);

  AuthFlow basic(kBasic, {"u", "p", ""});
  // The header itself is not needed here, but the call is: it marks Basic as sent, so the
  // challenge that follows is a refusal.
  basic.authorization("GET", "/");
  EXPECT_EQ(basic.on_challenge({"Basic realm=r"}), ChallengeResult::kRejected);

  AuthFlow none(kBasic | kDigest, {"u", "p", ""});
  EXPECT_EQ(none.on_challenge({"Negotiate", "NTLM"}), ChallengeResult::kNoMethod);
  AuthFlow nouser(0xFFFFFFEF, {"", "", ""});
  EXPECT_EQ(nouser.on_challenge({"Basic realm=r"}), ChallengeResult::kNoMethod);
  // A line break in the user name gives no header at all.
  AuthFlow injected(kBasic, {"u\r\nX: 1", "p", ""});
  EXPECT_EQ(injected.authorization("GET", "/"), "");
}
