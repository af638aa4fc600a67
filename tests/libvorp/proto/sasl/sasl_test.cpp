// Expected values of the SCRAM, CRAM-MD5 and DIGEST-MD5 exchanges were
// computed independently with Python's hmac/hashlib from the published
// example inputs (user "user"/"pencil", "tim"/"tanstaaftanstaaf",
// "chris"/"secret").
#include <gtest/gtest.h>

#include <string>

#include "proto/sasl/base64.h"
#include "proto/sasl/choose.h"
#include "proto/sasl/codes.h"
#include "proto/sasl/digest_md5.h"
#include "proto/sasl/mechanism.h"
#include "proto/sasl/scram.h"

namespace vorp::sasl {
namespace {

using namespace std::string_literals;

// The defaults the tests share. Host and service end up in DIGEST-MD5's digest-uri, host and port
// in the OAUTHBEARER message; a test that needs other values changes its copy.
Credentials creds(std::string user, std::string password) {
  Credentials c;
  c.user = std::move(user);
  c.password = std::move(password);
  c.host = "mail.example";
  c.port = 587;
  c.service = "smtp";
  return c;
}

TEST(SaslBase64, DecodesStrictly) {
  EXPECT_EQ(base64_decode("dGVzdA=="), "test");
  EXPECT_EQ(base64_decode(""), "");
  // In turn: too little padding, a length that is no multiple of four, padding inside, data after
  // padding, spare bits that are not zero, a foreign character, and padding alone. "dGVzdB=="
  // would give the same bytes as "dGVzdA==", since B differs from A only in bits that are dropped;
  // refusing it leaves one spelling for each value.
  for (const char *bad : {"dGVzdA=", "dGVzd", "dG=zdA==", "dGVzdA==QQ==", "dGVzdB==", "dGV*dA==", "===="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

// One whole exchange, with the messages in the order they travel. The nonce is passed in because a
// random one would change each later message and the proof.
struct ScramCase {
  Mech mech;
  const char *nonce;
  const char *client_first;
  const char *server_first;
  const char *client_final;
  const char *server_final;
};

// In both rows the server's nonce begins with the client's and goes on with its own part. "c=biws"
// is the base64 form of "n,,", the header at the front of client_first.
const ScramCase kScram[] = {
    {Mech::kScramSha1, "fyko+d2lbbFgONRv9qkxdawL", "n,,n=user,r=fyko+d2lbbFgONRv9qkxdawL",
     "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
     "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
     "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
    {Mech::kScramSha256, "rOprNGfwEbeRWgbNEkqO", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO",
     "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
     "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
     "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
     "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
};

class Scram : public ::testing::TestWithParam<ScramCase> {};

TEST_P(Scram, PublishedExchange) {
  const ScramCase &s = GetParam();
  auto m = make_mechanism(s.mech, creds("user", "pencil"), s.nonce);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->client_first());
  EXPECT_EQ(m->initial(), s.client_first);
  std::string r;
  ASSERT_EQ(m->respond(s.server_first, &r), kOk);
  EXPECT_EQ(r, s.client_final);
  // The signature may arrive as a last challenge or with the success.
  ASSERT_EQ(m->respond(s.server_final, &r), kOk);
  // The server's signature needs no answer, so r must be emptied and not keep the client-final
  // message from the step before.
  EXPECT_EQ(r, "");
  EXPECT_EQ(m->complete(""), kOk);

  auto m2 = make_mechanism(s.mech, creds("user", "pencil"), s.nonce);
  // Called only for its effect: the first message counts as sent, so the next respond() takes the
  // server's challenge.
  m2->initial();
  ASSERT_EQ(m2->respond(s.server_first, &r), kOk);
  EXPECT_EQ(m2->complete(s.server_final), kOk);
}

TEST_P(Scram, ServerThatCannotProveItselfFails) {
  const ScramCase &s = GetParam();
  std::string wrong = std::string(s.server_final);
  // Index 3 is the second character of the signature, after "v=". Exchanging it for another base64
  // letter keeps the text decodable, so the comparison itself has to fail.
  wrong[3] = wrong[3] == 'A' ? 'B' : 'A';
  std::string r;
  for (const std::string &final : {wrong, "e=invalid-proof"s, "v="s, "x=1"s}) {
    auto m = make_mechanism(s.mech, creds("user", "pencil"), s.nonce);
    m->initial();
    ASSERT_EQ(m->respond(s.server_first, &r), kOk);
    EXPECT_EQ(m->respond(final, &r), kAuthFailed) << final;
    // The failure must stick: an empty success message afterwards cannot turn a refused exchange
    // into a good one.
    EXPECT_EQ(m->complete(""), kAuthFailed) << final;
  }
  // Success announced without any signature is not success.
  auto m = make_mechanism(s.mech, creds("user", "pencil"), s.nonce);
  m->initial();
  ASSERT_EQ(m->respond(s.server_first, &r), kOk);
  EXPECT_EQ(m->complete(""), kAuthFailed);
}

// Runs both TEST_P bodies once for each row, SHA-1 and SHA-256 alike.
INSTANTIATE_TEST_SUITE_P(Vectors, Scram, ::testing::ValuesIn(kScram));

TEST(ScramServerFirst, RejectsMalformedAndHostile) {
  std::string r;
  const char *bad[] = {
      "",                                              // empty
      "r=fyko+d2lbbFgONRv9qkxdawL",                   // no salt, no count
      "r=other3rfcNHYJY,s=QSXCR+Q6sek8bf92,i=4096",    // nonce does not extend ours
      "r=fyko+d2lbbFgONRv9qkxdawL,s=QSXCR+Q6sek8bf92,i=4096",  // nothing added by the server
      "r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf9,i=4096",  // salt not base64
      "r=fyko+d2lbbFgONRv9qkxdawLx,s=,i=4096",         // empty salt
      "r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=0",
      "r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=-1",
      "r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=99999999999",
      "r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=1000001",  // too costly
      "m=ext,r=fyko+d2lbbFgONRv9qkxdawLx,s=QSXCR+Q6sek8bf92,i=4096",
      "s=QSXCR+Q6sek8bf92,r=fyko+d2lbbFgONRv9qkxdawLx,i=4096",  // out of order
  };
  for (const char *b : bad) {
    // A fresh mechanism for each row, since a failed one could not show what the next message
    // does. The nonce is the one the rows extend, so a row fails for its own defect and not for a
    // foreign nonce.
    auto m = make_mechanism(Mech::kScramSha256, creds("user", "pencil"), "fyko+d2lbbFgONRv9qkxdawL");
    m->initial();
    EXPECT_EQ(m->respond(b, &r), kAuthFailed) << b;
  }
  ScramServerFirst f;
  // The parser is not given the client's nonce, so "ab" passes here; the check that the nonce
  // extends ours belongs to the mechanism. "QQ==" decodes to the single byte "A". An unknown
  // attribute after the count is ignored, while "m=" at the front is refused above because it
  // marks an extension the client must understand.
  EXPECT_EQ(parse_scram_server_first("r=ab,s=QQ==,i=1,x=ext", &f), kOk);  // optional extension
  EXPECT_EQ(f.salt, "A");
}

// Commas separate SCRAM attributes and "=" starts an escape, so in names they become =2C and =3D:
// "a=b,c" turns into "a=3Db=2Cc". Without this, a name could add attributes of its own.
TEST(Scram, EscapesNamesAndCarriesAuthzid) {
  Credentials c = creds("a=b,c", "p");
  c.authzid = "adm,in";
  auto m = make_mechanism(Mech::kScramSha1, c, "NONCE");
  EXPECT_EQ(m->initial(), "n,a=adm=2Cin,n=a=3Db=2Cc,r=NONCE");
  // The channel-binding field repeats the GS2 header.
  std::string r;
  ASSERT_EQ(m->respond("r=NONCEsrv,s=QQ==,i=1", &r), kOk);
  // Cuts the answer before ",r=" and compares the c= part. It has to encode the header exactly as
  // sent, authzid and escapes included, because the server compares the two.
  EXPECT_EQ(r.substr(0, r.find(",r=")), "c=" + base64_encode("n,a=adm=2Cin,"));
}

TEST(CramMd5, PublishedExchange) {
  auto m = make_mechanism(Mech::kCramMd5, creds("tim", "tanstaaftanstaaf"));
  ASSERT_TRUE(m);
  // The server's challenge comes first in CRAM-MD5, so there is no initial response to send.
  EXPECT_FALSE(m->client_first());
  std::string r;
  ASSERT_EQ(m->respond("<1896.697170952@postoffice.reston.mci.net>", &r), kOk);
  // The answer is the user name, a space and the HMAC-MD5 of the challenge in hex, keyed with the
  // password. The mechanism has one step only: a second challenge is refused, and so is an empty
  // one, which leaves nothing to sign.
  EXPECT_EQ(r, "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(m->respond("again", &r), kAuthFailed);
  auto empty = make_mechanism(Mech::kCramMd5, creds("tim", "x"));
  EXPECT_EQ(empty->respond("", &r), kAuthFailed);
}

TEST(DigestMd5, PublishedExchange) {
  Credentials c = creds("chris", "secret");
  c.host = "elwood.innosoft.com";
  c.service = "imap";
  // Here the nonce argument is the client's own, sent as cnonce; the server's nonce arrives in the
  // challenge.
  auto m = make_mechanism(Mech::kDigestMd5, c, "OA6MHXh6VqTrRk");
  ASSERT_TRUE(m);
  std::string r;
  ASSERT_EQ(m->respond("realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\","
                       "algorithm=md5-sess,charset=utf-8",
                       &r),
            kOk);
  EXPECT_EQ(r,
            "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\","
            "cnonce=\"OA6MHXh6VqTrRk\",nc=00000001,qop=auth,digest-uri=\"imap/elwood.innosoft.com\","
            "response=d388dad90d4bbd760a152321f2143af7");
  auto wrong = make_mechanism(Mech::kDigestMd5, c, "OA6MHXh6VqTrRk");
  std::string w;
  wrong->respond("realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess", &w);
  // The client's answer was produced normally, but a server whose rspauth does not match has not
  // shown that it knows the password, so the login fails.
  EXPECT_EQ(wrong->respond("rspauth=00000000000000000000000000000000", &w), kAuthFailed);
  ASSERT_EQ(m->respond("rspauth=ea40f60335c427b5527b84dbabcdfffd", &r), kOk);
  EXPECT_EQ(m->complete(""), kOk);
}

TEST(DigestMd5, ChallengeDecoder) {
  DigestChallenge d;
  // The backslash is removed from the quoted value, leaving a"b. With no qop given, "auth" is
  // assumed, as qop_auth shows.
  EXPECT_EQ(parse_digest_challenge("nonce=\"a\\\"b\",algorithm=md5-sess", &d), kOk);
  EXPECT_EQ(d.nonce, "a\"b");
  EXPECT_TRUE(d.qop_auth);
  EXPECT_EQ(parse_digest_challenge("nonce=x,qop=\"auth-int,auth\",algorithm=md5-sess", &d), kOk);
  // In turn: nothing at all, no algorithm, no nonce, an unclosed quote, a qop list without "auth",
  // a field without a name, and a nonce given twice. Guessing between two nonces would let both
  // sides compute different digests.
  for (const char *bad : {"", "nonce=x", "algorithm=md5-sess", "nonce=\"x,algorithm=md5-sess",
                          "nonce=x,qop=auth-conf,algorithm=md5-sess", "=x,nonce=y,algorithm=md5-sess",
                          "nonce=x,nonce=y,algorithm=md5-sess"})
    EXPECT_EQ(parse_digest_challenge(bad, &d), kAuthFailed) << bad;
}

TEST(SimpleMechanisms, Messages) {
  Credentials c = creds("u", "p");
  std::string r;
  auto plain = make_mechanism(Mech::kPlain, c);
  // Without an initial response the server's empty challenge asks for it.
  ASSERT_EQ(plain->respond("", &r), kOk);
  // PLAIN is authzid, NUL, user, NUL, password; an empty authzid leaves the leading NUL in place.
  // The message is sent once, so a further challenge fails.
  EXPECT_EQ(r, "\0u\0p"s);
  EXPECT_EQ(plain->respond("", &r), kAuthFailed);
  c.authzid = "boss";
  EXPECT_EQ(make_mechanism(Mech::kPlain, c)->initial(), "boss\0u\0p"s);
  // EXTERNAL sends only the authzid, because the identity is proved outside the exchange.
  EXPECT_EQ(make_mechanism(Mech::kExternal, c)->initial(), "boss");
  c.authzid.clear();

  auto login = make_mechanism(Mech::kLogin, c);
  ASSERT_EQ(login->respond("Username:", &r), kOk);
  EXPECT_EQ(r, "u");
  ASSERT_EQ(login->respond("Password:", &r), kOk);
  EXPECT_EQ(r, "p");
  // With an initial response the user name has already gone out, so the first prompt to answer is
  // the one for the password.
  auto login_ir = make_mechanism(Mech::kLogin, c);
  EXPECT_EQ(login_ir->initial(), "u");
  ASSERT_EQ(login_ir->respond("Password:", &r), kOk);
  EXPECT_EQ(r, "p");

  c.bearer = "tok";
  // The literal is split after \x01 because a hex escape takes in each hex digit that follows, and
  // the "a" of "auth" is one.
  EXPECT_EQ(make_mechanism(Mech::kXoauth2, c)->initial(), "user=u\x01" "auth=Bearer tok\x01\x01");
  auto ob = make_mechanism(Mech::kOauthBearer, c);
  // Unlike XOAUTH2, this form starts with a SCRAM-style "n,a=...," header and also names the host
  // and port.
  EXPECT_EQ(ob->initial(), "n,a=u,\x01host=mail.example\x01port=587\x01" "auth=Bearer tok\x01\x01");
  // A refused token comes back as an error document, answered with ^A.
  ASSERT_EQ(ob->respond("{\"status\":\"invalid_token\"}", &r), kOk);
  EXPECT_EQ(r, "\x01");
}

// The same object is parsed into again and again, so each call must start from fresh values:
// AUTH=+LOGIN leaves allowed at 0 although the call before had set two bits.
TEST(LoginOptions, Parse) {
  LoginOptions o;
  ASSERT_EQ(parse_login_options("", &o), kOk);
  EXPECT_EQ(o.allowed, kAllMechs);
  // named holds only mechanisms the user spelled out, while allowed also covers the default.
  // choose() needs the difference, since sending a password in clear depends on naming.
  EXPECT_EQ(o.named, 0);
  ASSERT_EQ(parse_login_options("AUTH=*", &o), kOk);
  EXPECT_EQ(o.allowed, kAllMechs);
  ASSERT_EQ(parse_login_options("AUTH=plain;auth=CRAM-MD5", &o), kOk);
  EXPECT_EQ(o.allowed, bit(Mech::kPlain) | bit(Mech::kCramMd5));
  EXPECT_EQ(o.named, o.allowed);
  ASSERT_EQ(parse_login_options("AUTH=+LOGIN", &o), kOk);
  // The plus sign selects the mail protocol's own login command, not the SASL mechanism LOGIN, so
  // no mechanism bit is set.
  EXPECT_TRUE(o.command_login);
  EXPECT_EQ(o.allowed, 0);
  ASSERT_EQ(parse_login_options("AUTH=+APOP", &o), kOk);
  EXPECT_TRUE(o.apop);
  ASSERT_EQ(parse_login_options("AUTH=NTLM", &o), kOk);  // known to servers, not to us
  EXPECT_EQ(o.allowed, 0);
  // A wrong key or an empty value is an error. An unsupported mechanism above was not: it parses,
  // but allows nothing.
  EXPECT_EQ(parse_login_options("AUHT=PLAIN", &o), kBadArgument);
  EXPECT_EQ(parse_login_options("AUTH=", &o), kBadArgument);
}

TEST(MechList, ParsesNamesSkippingUnknown) {
  // Runs of blanks, tabs and a leading space all separate names, letter case is ignored, and
  // unsupported names are dropped without spoiling the rest.
  EXPECT_EQ(parse_mech_list(" PLAIN  ntlm\tscram-sha-256 GSSAPI LOGIN"),
            bit(Mech::kPlain) | bit(Mech::kScramSha256) | bit(Mech::kLogin));
  EXPECT_EQ(parse_mech_list(""), 0);
  EXPECT_EQ(mech_name(Mech::kScramSha1), "SCRAM-SHA-1");
}

// One decision: what the server offers, what the user allows, and what the client has. bearer
// means a token instead of a password, not in addition to one.
struct ChoiceCase {
  const char *offered;
  const char *options;
  bool encrypted;
  bool bearer;
  bool cert;
  const char *expect;  // "" for none
};

// The order of the server's list does not count: "LOGIN PLAIN" still gives PLAIN. Options only
// narrow the choice, so AUTH=PLAIN against a server with SCRAM-SHA-256 alone finds nothing, and
// "AUTH=*" does not count as naming a mechanism.
const ChoiceCase kChoices[] = {
    {"PLAIN LOGIN CRAM-MD5 SCRAM-SHA-1 SCRAM-SHA-256", "", true, false, false, "SCRAM-SHA-256"},
    {"PLAIN LOGIN CRAM-MD5 SCRAM-SHA-1", "", true, false, false, "SCRAM-SHA-1"},
    {"PLAIN LOGIN DIGEST-MD5 CRAM-MD5", "", true, false, false, "DIGEST-MD5"},
    {"LOGIN PLAIN", "", true, false, false, "PLAIN"},
    {"LOGIN", "", true, false, false, "LOGIN"},
    // Not encrypted: a challenge mechanism, never the password itself...
    {"PLAIN LOGIN CRAM-MD5", "", false, false, false, "CRAM-MD5"},
    {"PLAIN LOGIN", "", false, false, false, ""},
    {"PLAIN LOGIN", "AUTH=*", false, false, false, ""},
    // ...unless the user names it.
    {"PLAIN LOGIN CRAM-MD5", "AUTH=PLAIN", false, false, false, "PLAIN"},
    {"PLAIN LOGIN", "AUTH=LOGIN", false, false, false, "LOGIN"},
    {"SCRAM-SHA-256 PLAIN", "AUTH=PLAIN", true, false, false, "PLAIN"},
    {"SCRAM-SHA-256", "AUTH=PLAIN", true, false, false, ""},
    {"SCRAM-SHA-1 SCRAM-SHA-256", "AUTH=SCRAM-SHA-1;AUTH=PLAIN", true, false, false, "SCRAM-SHA-1"},
    {"PLAIN", "AUTH=+LOGIN", true, false, false, ""},
    // Bearer tokens use only the token mechanisms, and also travel in clear.
    {"PLAIN XOAUTH2 OAUTHBEARER", "", true, true, false, "OAUTHBEARER"},
    {"PLAIN XOAUTH2", "", true, true, false, "XOAUTH2"},
    {"PLAIN SCRAM-SHA-256", "", true, true, false, ""},
    {"XOAUTH2", "", false, true, false, ""},
    {"XOAUTH2", "AUTH=XOAUTH2", false, true, false, "XOAUTH2"},
    {"XOAUTH2 PLAIN", "", true, false, false, "PLAIN"},
    // A client certificate is used first; without one EXTERNAL needs naming.
    {"EXTERNAL SCRAM-SHA-256", "", true, false, true, "EXTERNAL"},
    {"EXTERNAL SCRAM-SHA-256", "", true, false, false, "SCRAM-SHA-256"},
    {"EXTERNAL", "AUTH=EXTERNAL", false, false, false, "EXTERNAL"},
    {"", "", true, false, false, ""},
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, Table) {
  const ChoiceCase &c = GetParam();
  ChoiceInput in;
  in.offered = parse_mech_list(c.offered);
  ASSERT_EQ(parse_login_options(c.options, &in.options), kOk);
  in.encrypted = c.encrypted;
  // Exactly one of password and token is present in each row.
  in.have_password = !c.bearer;
  in.have_bearer = c.bearer;
  in.have_client_cert = c.cert;
  auto m = choose(in);
  // A missing choice is turned into "" so that it can be compared with the table.
  EXPECT_EQ(m ? mech_name(*m) : "", std::string_view(c.expect))
      << c.offered << " / " << c.options << " enc=" << c.encrypted;
}

INSTANTIATE_TEST_SUITE_P(Cases, Choice, ::testing::ValuesIn(kChoices));

// have_password and have_bearer keep their defaults, which must be false here. EXTERNAL is offered
// from the start, but without a certificate or an option naming it, it is not picked.
TEST(Choice, NoPasswordLeavesOnlyTheCertificate) {
  ChoiceInput in;
  in.offered = parse_mech_list("PLAIN SCRAM-SHA-256 EXTERNAL");
  in.encrypted = true;
  EXPECT_FALSE(choose(in));
  in.have_client_cert = true;
  EXPECT_EQ(choose(in), Mech::kExternal);
}

}  // namespace
}  // namespace vorp::sasl
