#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorp/vorp.h"

TEST(VersionRecord, AnswersKnownAgesOnly) {
  ASSERT_EQ(vorp_global_init(), VORP_OK);
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->age, VORP_VERSION_RECORD);
  EXPECT_NE(info->version, nullptr);
  ASSERT_NE(info->protocols, nullptr);
  ASSERT_NE(info->feature_names, nullptr);
  EXPECT_EQ(vorp_version_info(VORP_VERSION_RECORD + 1), nullptr);
  vorp_global_cleanup();
}

TEST(VersionRecord, ListsWhatIsBuiltIn) {
  const VorpVersionInfo *info = vorp_version_info(VORP_VERSION_RECORD);
  ASSERT_NE(info, nullptr);
  std::vector<std::string> protocols, features;
  for (const char *const *p = info->protocols; *p; ++p) protocols.push_back(*p);
  for (const char *const *p = info->feature_names; *p; ++p) features.push_back(*p);
  EXPECT_EQ(protocols, (std::vector<std::string>{"file", "http", "https"}));
  EXPECT_EQ(features,
            (std::vector<std::string>{"alt-svc", "AsynchDNS", "brotli", "HSTS", "IPv6", "Largefile",
                                      "libz", "PSL", "SSL", "SSLS-EXPORT", "UnixSockets", "zstd"}));
  // The old bit set says the same for readers of older records.
  EXPECT_EQ(info->features, VORP_FEATURE_ASYNCHDNS | VORP_FEATURE_BROTLI | VORP_FEATURE_IPV6 |
                                VORP_FEATURE_LARGEFILE | VORP_FEATURE_LIBZ | VORP_FEATURE_ZSTD |
                                VORP_FEATURE_UNIXSOCKETS | VORP_FEATURE_ALTSVC | VORP_FEATURE_HSTS |
                                VORP_FEATURE_PSL | VORP_FEATURE_SSL);
  EXPECT_GT(info->ares_num, 0);
  EXPECT_NE(info->libz_version, nullptr);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_EQ(std::string(info->ssl_version).find(' '), std::string::npos);
  EXPECT_EQ(info->libssh_version, nullptr);
}

TEST(VersionRecord, EveryCodeHasText) {
  for (int code : {0,   1,   2,   3,   4,   5,   6,   7,   12,  22,  23,  26,  27,  28,
                   42,  43,  48,  60,  61,  100, 101, 102, 103, 104, 105, 106, 107, 108,
                   109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121})
    EXPECT_STRNE(vorp_easy_strerror(code), "Unknown error code") << code;
  EXPECT_STREQ(vorp_easy_strerror(9999), "Unknown error code");
}
