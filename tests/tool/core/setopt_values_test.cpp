// Enumerated settings across the seam: a command line, the number the tool
// keeps, and the number handed to the library, which must be the library's
// own name for that meaning.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../cmdline/section_fixture.h"
#include "cmdline/tool_libinfo.h"
#include "core/tool_setopt_values.h"
#include "vorp/easy.h"

namespace {

// Runs the shared command line fixture with the feature flags of this test switched on. Those
// flags are globals, so whatever SetUp turns on has to be turned off again in TearDown.
class SetoptValues : public SectionTest {
 protected:
  void SetUp() override {
    SectionTest::SetUp();
    // Options whose feature this build may lack still parse here.
    feature_ssl = feature_http2 = feature_http3 = feature_ntlm = feature_spnego = true;
  }
  void TearDown() override {
    SectionTest::TearDown();
    // The flags go back to false instead of to saved values; a flag added to SetUp needs adding
    // here too, or it stays on for later tests in the same process.
    feature_ssl = feature_http2 = feature_http3 = feature_ntlm = feature_spnego = false;
  }
};

// Each row parses its arguments into a fresh configuration, then has its getter convert the stored
// setting to the library's number. The expected side uses the library's constants, so a mismatch
// between the tool's numbering and the library's fails the row.
TEST_F(SetoptValues, CommandLineToLibraryValue) {
  using Get = std::function<long(const ToolConfig *)>;
  const Get http = [](const ToolConfig *c) { return library_http_version(c->http_version); };
  const Get proxy = [](const ToolConfig *c) { return library_proxy_type(c->proxy_type); };
  const Get auth = [](const ToolConfig *c) { return library_auth_bits(c->auth_methods); };
  // The netrc getter takes the whole configuration, not one field: the rows reach a mode through
  // several options, and --netrc-file alone already means VORP_NETRC_REQUIRED.
  const Get netrc = [](const ToolConfig *c) { return library_netrc_mode(c); };
  const Get cond = [](const ToolConfig *c) { return library_time_condition(c->time_cond); };
  const char *date = "Sat, 01 Jan 2000 00:00:00 GMT";
  const struct {
    std::vector<std::string> args;
    Get get;
    long want;
  } cases[] = {
      {{}, http, VORP_HTTP_VERSION_ANY},
      {{"-0"}, http, VORP_HTTP_VERSION_1_0},
      {{"--http1.0"}, http, VORP_HTTP_VERSION_1_0},
      {{"--http1.1"}, http, VORP_HTTP_VERSION_1_1},
      {{"--http2"}, http, VORP_HTTP_VERSION_2},
      {{"--http2-prior-knowledge"}, http, VORP_HTTP_VERSION_2_PRIOR},
      {{"--http3"}, http, VORP_HTTP_VERSION_3},
      {{"--http3-only"}, http, VORP_HTTP_VERSION_3_ONLY},
      {{"-x", "p:1"}, proxy, VORP_PROXY_HTTP},
      {{"--proxy1.0", "p:1"}, proxy, VORP_PROXY_HTTP_1_0},
      {{"--socks4", "p:1"}, proxy, VORP_PROXY_SOCKS4},
      {{"--socks4a", "p:1"}, proxy, VORP_PROXY_SOCKS4A},
      {{"--socks5", "p:1"}, proxy, VORP_PROXY_SOCKS5},
      {{"--socks5-hostname", "p:1"}, proxy, VORP_PROXY_SOCKS5_HOSTNAME},
      {{"--basic"}, auth, VORP_AUTH_BASIC},
      {{"--digest"}, auth, VORP_AUTH_DIGEST},
      {{"--ntlm"}, auth, VORP_AUTH_NTLM},
      {{"--negotiate"}, auth, VORP_AUTH_NEGOTIATE},
      {{"--basic", "--digest"}, auth, VORP_AUTH_BASIC | VORP_AUTH_DIGEST},
      {{"--oauth2-bearer", "t"}, auth, VORP_AUTH_BEARER},
      {{"--aws-sigv4", "aws:amz"}, auth, VORP_AUTH_AWS_SIGV4},
      {{}, netrc, VORP_NETRC_IGNORED},
      {{"-n"}, netrc, VORP_NETRC_REQUIRED},
      {{"--netrc-file", "/dev/null"}, netrc, VORP_NETRC_REQUIRED},
      {{"--netrc-optional"}, netrc, VORP_NETRC_OPTIONAL},
      {{}, cond, VORP_TIMECOND_NONE},
      {{"-z", date}, cond, VORP_TIMECOND_IF_MODIFIED_SINCE},
      {{"-z", std::string("-") + date}, cond, VORP_TIMECOND_IF_UNMODIFIED_SINCE},
      {{"-z", std::string("=") + date}, cond, VORP_TIMECOND_LAST_MODIFIED},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Rows share one fixture object, so without this step the options of one row could show up in
    // the next.
    reset();
    // A row that does not parse ends the whole test, as its getter would have nothing meaningful
    // to read. A wrong value is only noted and the next row still runs.
    ASSERT_EQ(parse(c.args), 0) << err();
    EXPECT_EQ(c.get(global.first_config), c.want);
  }
}

}  // namespace
