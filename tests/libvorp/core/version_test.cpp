#include <gtest/gtest.h>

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

TEST(VersionRecord, EveryCodeHasText) {
  for (int code : {0, 1, 2, 3, 4, 6, 7, 22, 23, 26, 27, 28, 42, 43, 48, 60, 100})
    EXPECT_STRNE(vorp_easy_strerror(code), "Unknown error code") << code;
  EXPECT_STREQ(vorp_easy_strerror(9999), "Unknown error code");
}
