/*
 * Checks AWS-style version 4 request signing against signatures worked out separately. A setting
 * string gives the provider names and, optionally, region and service, and sigv4_sign takes what
 * is missing from the host name and returns the headers to add. The signature covers the method,
 * path, query, signed headers, payload hash and date, so a slip in any of these steps changes it.
 * Besides the signature, the tests look at the list of signed headers and the credential scope,
 * which help to show which step went wrong.
 */
#include "auth/sigv4.h"

#include <gtest/gtest.h>

using namespace vorp::auth;

// Signatures computed independently with Python's hmac and hashlib, straight
// from the algorithm: canonical request, string to sign, derived key.
namespace {
// Returns the value of the first header with exactly this name, letter case included. The marker
// for a missing header keeps it apart from one with an empty value.
std::string find(const std::vector<std::pair<std::string, std::string>> &h, std::string_view name) {
  for (const auto &[k, v] : h)
    if (k == name) return v;
  return "<none>";
}
}  // namespace

TEST(SigV4, SettingSyntax) {
  SigV4Params p;
  ASSERT_TRUE(parse_sigv4_setting("aws:amz:us-east-1:s3", &p));
  EXPECT_EQ(p.provider1, "aws");
  EXPECT_EQ(p.provider2, "amz");
  EXPECT_EQ(p.region, "us-east-1");
  EXPECT_EQ(p.service, "s3");
  // A single name fills both provider fields, and region and service stay empty for the host name
  // to supply later.
  ASSERT_TRUE(parse_sigv4_setting("xyz", &p));
  EXPECT_EQ(p.provider2, "xyz");
  EXPECT_EQ(p.region, "");
  ASSERT_TRUE(parse_sigv4_setting("", &p));  // the option may be given empty
  EXPECT_EQ(p.provider1, "aws");
  EXPECT_EQ(p.provider2, "aws");
  // Refused are empty parts, more than four parts, and spaces or line breaks.
  for (const char *bad : {"a:", ":b", "a:b:c:d:e", "a b", "a:b:c\n", ":"})
    EXPECT_FALSE(parse_sigv4_setting(bad, &p)) << bad;
}

TEST(SigV4, SignsAGetWithQueryAndHeaders) {
  SigV4Params p;
  ASSERT_TRUE(parse_sigv4_setting("aws:amz:us-east-1:iam", &p));
  // The fields are method, host, path, query, headers, body and time. The query is given out of
  // order and the header value has two spaces in a row, so the signature matches only if the query
  // is sorted and the spaces are folded into one.
  SigV4Request req{"GET",
                   "iam.amazonaws.com",
                   "/",
                   "Version=2010-05-08&Action=ListUsers",
                   {{"Content-Type", "application/x-www-form-urlencoded;  charset=utf-8"}},
                   "",
                   1440938160};  // 2015-08-30T12:36:00Z
  std::vector<std::pair<std::string, std::string>> out;
  ASSERT_EQ(sigv4_sign(p, "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", req, &out),
            SigV4Result::kOk);
  EXPECT_EQ(find(out, "X-Amz-Date"), "20150830T123600Z");
  // The payload hash is still part of the signature, but its header is added for s3 and not for
  // this service.
  EXPECT_EQ(find(out, "x-amz-content-sha256"), "<none>");
  EXPECT_EQ(find(out, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(SigV4, ObjectStorePutDerivesRegionAndService) {
  SigV4Params p;
  ASSERT_TRUE(parse_sigv4_setting("aws:amz", &p));
  // With only the providers set, the first host label gives the service and the second the region:
  // s3 and eu-west-1. The query has a repeated key, a raw space and a lower-case escape, all of
  // which must be brought into canonical form.
  SigV4Request req{"PUT",
                   "s3.eu-west-1.example.com",
                   "/bucket/key%20x",
                   "c&b=x y&b=%2f&a=1",
                   {{"X-Meta", "  a   b "}},
                   "hello",
                   1767225600};
  std::vector<std::pair<std::string, std::string>> out;
  ASSERT_EQ(sigv4_sign(p, "KEY", "sekrit", req, &out), SigV4Result::kOk);
  // The SHA-256 hash of the body, hello.
  EXPECT_EQ(find(out, "x-amz-content-sha256"),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(find(out, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=KEY/20260101/eu-west-1/s3/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-meta, "
            "Signature=1e5b6052ecd64880294e417840ab188ebab322c5864f0363216de2e8f648d8dd");
  SigV4Request flat = req;
  // A host with a single label holds no region, so signing stops with an error instead of guessing
  // one.
  flat.host = "localhost:9000";
  out.clear();
  EXPECT_EQ(sigv4_sign(p, "KEY", "sekrit", flat, &out), SigV4Result::kNoRegion);
  // The key is copied into a header, so a line break in it is refused.
  EXPECT_EQ(sigv4_sign(p, "KEY\r\n", "sekrit", req, &out), SigV4Result::kBadSetting);
}

TEST(SigV4, OtherServicesEncodeThePathTwice) {
  SigV4Params p;
  // The name changes case with its place: X-Prov-Date in the header, PROV4 in the algorithm, and
  // prov4_request in the scope.
  ASSERT_TRUE(parse_sigv4_setting("Prov", &p));  // provider names in any case
  // The service is not s3, so the escape %20 in the path is encoded once more, to %2520, before
  // signing.
  SigV4Request req{"GET", "svc.reg.example.com", "/a%20b/c%7Ed", "", {}, "", 1767225600};
  std::vector<std::pair<std::string, std::string>> out;
  ASSERT_EQ(sigv4_sign(p, "K", "s", req, &out), SigV4Result::kOk);
  EXPECT_EQ(find(out, "X-Prov-Date"), "20260101T000000Z");
  EXPECT_EQ(find(out, "Authorization"),
            "PROV4-HMAC-SHA256 Credential=K/20260101/reg/svc/prov4_request, "
            "SignedHeaders=host;x-prov-date, "
            "Signature=fca3c874f838900a6b24a50093bb987abfcb0f96c5b664d8e0d7ee4d11fd7315");
}

TEST(SigV4, PathsWithSpacesAndUnicode) {
  // Raw bytes, a space and an encoded slash in the path: object stores encode
  // each segment once, other services twice.
  struct Case {
    const char *host, *sig, *signed_headers;
  } cases[] = {
      {"s3.r1.example.com", "ba44736af58958aa60f1e98eb8c2cb9326c5409c20be2b8432ca8832b4721a11",
       "host;x-amz-content-sha256;x-amz-date"},
      {"svc.r1.example.com", "53c3e355159b691e1416a491b1f0b19bf7fc137a19e6a68df3e080c3273407e5",
       "host;x-amz-date"},
  };
  SigV4Params p;
  ASSERT_TRUE(parse_sigv4_setting("aws:amz", &p));
  // The path and body are the same in both cases. Only the first host label differs, and it
  // decides both how the path is encoded and whether the payload hash header is added.
  for (const Case &c : cases) {
    SigV4Request req{"PUT",  c.host,    "/my bucket/\xc3\xbcn\xc3\xaf code/a%2Fb", "", {},
                     "data", 1767225600};
    std::vector<std::pair<std::string, std::string>> out;
    ASSERT_EQ(sigv4_sign(p, "K", "s", req, &out), SigV4Result::kOk) << c.host;
    std::string auth = find(out, "Authorization");
    // The comma after the list makes the match exact; without it, a longer list with the same
    // beginning would pass too.
    EXPECT_NE(auth.find("SignedHeaders=" + std::string(c.signed_headers) + ","), std::string::npos)
        << auth;
    EXPECT_NE(auth.find(std::string("Signature=") + c.sig), std::string::npos) << auth;
  }
}

TEST(SigV4, QuerySortsRepeatedKeysAndFillsEmptyValues) {
  // Canonical query: "=x&a=&b=1&b=2&c=&d=~".
  SigV4Params p;
  ASSERT_TRUE(parse_sigv4_setting("aws:amz:reg:svc", &p));
  // The region and service are given in the setting, so an IP address works as the host. The empty
  // piece between the two ampersands is dropped, c gains an equals sign, and %7e becomes a plain
  // tilde.
  SigV4Request req{"GET", "127.0.0.1:8080", "", "b=2&a=&b=1&c&&=x&d=%7e", {}, "", 1767225600};
  std::vector<std::pair<std::string, std::string>> out;
  ASSERT_EQ(sigv4_sign(p, "K", "s", req, &out), SigV4Result::kOk);
  EXPECT_EQ(find(out, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=K/20260101/reg/svc/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=31dcf77323c57561c13cea1e5e6a5d59af7ac4b9647d1812e35dfd3a7a45995e");
}

TEST(SigV4, CallersDateAndUnsignedPayload) {
  SigV4Params p;
  ASSERT_TRUE(parse_sigv4_setting("aws:amz", &p));
  // The clock says 2026 but the caller's header says 2020, and the scope below has to use
  // 20200102. The last field replaces the hash of the body.
  SigV4Request req{"POST",
                   "iam.us-east-1.example.com",
                   "/",
                   "",
                   {{"X-Amz-Date", "20200102T030405Z"}},
                   "",
                   1767225600,
                   kUnsignedPayload};
  std::vector<std::pair<std::string, std::string>> out;
  ASSERT_EQ(sigv4_sign(p, "K", "s", req, &out), SigV4Result::kOk);
  // The caller's date header is signed and not sent twice; the receiver is
  // told the payload is not signed.
  EXPECT_EQ(find(out, "X-Amz-Date"), "<none>");
  EXPECT_EQ(find(out, "x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(find(out, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=K/20200102/us-east-1/iam/aws4_request, "
            "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
            "Signature=d6a1620239f1175683e56a5871352c05c5d89467052f496b42e862279670f611");

  // The date header is found in lower case too. Its value must have the form of a timestamp,
  // because the scope's date is taken from it.
  req.headers = {{"x-amz-date", "yesterday"}};
  EXPECT_EQ(sigv4_sign(p, "K", "s", req, &out), SigV4Result::kBadDate);
}

TEST(SigV4, HostsThatNameNoRegion) {
  SigV4Params p;
  ASSERT_TRUE(parse_sigv4_setting("aws", &p));
  // An IPv4 address has enough dots to look like a host with a region, so it has to be recognised
  // as an address. An empty second label and a host of only two labels give no region either.
  for (const char *host :
       {"127.0.0.1:8080", "[::1]:9000", "[fe80::1]", "localhost", "a..b.c", "s3.example"}) {
    SigV4Request req{"GET", host, "/", "", {}, "", 1767225600};
    std::vector<std::pair<std::string, std::string>> out;
    EXPECT_EQ(sigv4_sign(p, "K", "s", req, &out), SigV4Result::kNoRegion) << host;
  }
}
