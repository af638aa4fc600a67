// Per-section preparation: JSON headers, when a password is asked for, and
// the default user agent. The prompt itself is tested through a terminal in
// the whole-program tests.
#include <gtest/gtest.h>

#include <string>

#include "core/tool_cfgable.h"
#include "core/tool_getargs.h"

namespace {

TEST(HeaderPresent, NameThenColonOrSemicolon) {
  const StringList headers = {"content-type: text/plain", "X-Empty;", "Acceptable: no"};
  EXPECT_TRUE(header_present(headers, "Content-Type"));
  EXPECT_TRUE(header_present(headers, "x-empty"));
  EXPECT_FALSE(header_present(headers, "Accept"));  // a longer name is another header
  EXPECT_FALSE(header_present(headers, "Content"));
  EXPECT_FALSE(header_present({}, "Accept"));
}

class GetArgs : public ::testing::Test {
 protected:
  void SetUp() override { config = config_alloc(&global); }
  void TearDown() override { config_free(config); }
  GlobalSettings global;
  ToolConfig *config = nullptr;
};

TEST_F(GetArgs, JsonAddsOnlyMissingHeaders) {
  config->json = true;
  config->header = {"content-type: text/x-mine"};
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(config->header, (StringList{"content-type: text/x-mine", "Accept: application/json"}));

  config->header.clear();
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(config->header,
            (StringList{"Content-Type: application/json", "Accept: application/json"}));

  config->json = false;
  config->header.clear();
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_TRUE(config->header.empty());
}

TEST_F(GetArgs, DefaultUserAgentOnlyWhenUnset) {
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(*config->user_agent, std::string("vorp/") + VORP_VERSION);
  config->user_agent = "";
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(*config->user_agent, "");
}

TEST_F(GetArgs, CredentialsThatNeverPrompt) {
  // Each of these already has a password, or is not a user name at all.
  for (const char *user : {"alice:", "alice:secret", ";auth=x", "alice;auth=x:pw"}) {
    SCOPED_TRACE(user);
    config->user = user;
    config->proxy_user = user;
    ASSERT_EQ(get_args(config, 0), 0);
    EXPECT_EQ(*config->user, user);
    EXPECT_EQ(*config->proxy_user, user);
  }
  // With a bearer token the host password is not asked for.
  config->user = "alice";
  config->oauth2_bearer = "token";
  config->proxy_user.reset();
  ASSERT_EQ(get_args(config, 0), 0);
  EXPECT_EQ(*config->user, "alice");
  OptString none;
  EXPECT_EQ(prompt_password("host", 0, true, &none), 0);
  EXPECT_FALSE(none.has_value());
}

}  // namespace
