#include "support/tool_base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "vorp/vorp.h"

namespace {

std::string encode(const std::string &in) {
  char *out = nullptr;
  size_t len = 0;
  EXPECT_EQ(vorpx_base64_encode(in.data(), in.size(), &out, &len), VORP_OK);
  std::string text(out, len);
  EXPECT_EQ(out[len], '\0');
  std::free(out);
  return text;
}

int decode(const char *text, std::string *bytes) {
  unsigned char *out = nullptr;
  size_t len = 0;
  int rc = vorpx_base64_decode(text, &out, &len);
  if (rc == VORP_OK) {
    EXPECT_EQ(out[len], 0);
    bytes->assign(reinterpret_cast<char *>(out), len);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
  }
  std::free(out);
  return rc;
}

}  // namespace

TEST(Base64, KnownVectors) {
  // RFC 4648 section 10, plus bytes that use the last two alphabet letters.
  const std::pair<std::string, std::string> cases[] = {
      {"Man", "TWFu"},
      {"Ma", "TWE="},
      {"M", "TQ=="},
      {"foobar", "Zm9vYmFy"},
      {"fooba", "Zm9vYmE="},
      {"foob", "Zm9vYg=="},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto &[plain, coded] : cases) {
    EXPECT_EQ(encode(plain), coded);
    std::string back;
    EXPECT_EQ(decode(coded.c_str(), &back), VORP_OK) << coded;
    EXPECT_EQ(back, plain) << coded;
  }
}

TEST(Base64, LengthZeroMeansNulTerminatedInput) {
  char *out = nullptr;
  size_t len = 0;
  ASSERT_EQ(vorpx_base64_encode("Man", 0, &out, &len), VORP_OK);
  EXPECT_STREQ(out, "TWFu");
  EXPECT_EQ(len, 4u);
  std::free(out);
}

TEST(Base64, RoundTripsRandomBytes) {
  std::mt19937 rng(20261222);
  for (size_t n = 1; n < 300; n += 7) {
    std::string bytes(n, '\0');
    for (char &c : bytes) c = static_cast<char>(rng());
    std::string coded = encode(bytes);
    EXPECT_EQ(coded.size(), (n + 2) / 3 * 4);
    std::string back;
    ASSERT_EQ(decode(coded.c_str(), &back), VORP_OK);
    EXPECT_EQ(back, bytes);
  }
}

TEST(Base64, RejectsMalformedInput) {
  const char *bad[] = {
      "",         "TQ=",             // not a multiple of 4
      "TWF",      "T===",   "====",  // three or more padding characters
      "TQ=A",     "T=Q=",            // padding before data in the last group
      "TW=uTWFu",                    // padding inside an earlier group
      "TW-u",     "TW_u",            // URL-safe alphabet
      "TW u",     "TWFu\n", "TW\xc3\xa9",
  };
  for (const char *text : bad) {
    std::string out;
    EXPECT_EQ(decode(text, &out), VORPX_BAD_CONTENT_ENCODING) << text;
  }
}

TEST(Base64, LeftoverBitsOfAPaddedGroupAreIgnored) {
  std::string out;
  ASSERT_EQ(decode("TR==", &out), VORP_OK);  // 'R' carries bits beyond the byte
  EXPECT_EQ(out, "M");
}
