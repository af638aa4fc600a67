// HTTP request options against the section fields they fill, with the exact
// warnings and result codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cmdline/tool_getparam.h"
#include "cmdline/tool_libinfo.h"
#include "cmdline/tool_opts_http.h"
#include "core/tool_cfgable.h"
#include "section_fixture.h"
#include "support/tool_msgs.h"

namespace {

// Runs short argument lists through the option parser, then checks the returned code, the fields
// of the first config section and the text on the error output. A test that calls reset() goes on
// with a fresh section; otherwise later arguments act on what earlier ones stored, and several
// checks depend on that. SetHTTPrequest and customrequest_helper are also called directly, without
// an argument list. The exact texts expected from a failing parse() end with this hint line.
const char kHint[] = "vorp: try 'vorp --help' for more information\n";

class HttpOptions : public SectionTest {
 protected:
  // The feature flags outlive a test, so they are switched off here. If feature_http2 stayed on, a
  // later test in the same process could see --http2 accepted.
  void TearDown() override {
    SectionTest::TearDown();
    feature_http2 = feature_libz = feature_ntlm = false;
  }
  ToolConfig *cfg() { return global.first_config; }
  std::string body() {
    if (!cfg()->post_fields) return "<none>";
    // Both sides are pointers, so this compares addresses: post_fields must follow the buffer when
    // joining a piece moves it.
    EXPECT_EQ(cfg()->post_fields, cfg()->post_data.data);
    return std::string(cfg()->post_data.data, cfg()->post_data.length);
  }
};

// The option that adds a piece decides what goes before it: -d after --json gives a&b, while
// --json after -d gives ab.
TEST_F(HttpOptions, BodyPiecesJoin) {
  // The length 11 is needed because the text holds a NUL; without it the string would end after 9
  // bytes.
  std::string lines = temp_file(std::string("one\r\ntwo\n\0x", 11));
  std::string empty = temp_file("");
  // In the --data-urlencode rows the name before = stays as it is and only the content is encoded,
  // so a b&c becomes a+b%26c. A leading = marks content without a name and is dropped.
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"-d", "a", "-d", "b"}, "a&b"},
      {{"--json", "a", "--json", "b"}, "ab"},
      {{"-d", "a", "--json", "b"}, "ab"},
      {{"--json", "a", "-d", "b"}, "a&b"},
      {{"--data-ascii", "x", "--data-raw", "y"}, "x&y"},
      // -d drops line ends and NUL bytes of a file, --data-binary keeps them
      {{"-d", "@" + lines}, "onetwox"},
      {{"--data-binary", "@" + lines}, std::string("one\r\ntwo\n\0x", 11)},
      {{"--data-raw", "@" + lines}, "@" + lines},
      {{"--data-urlencode", "name=a b&c"}, "name=a+b%26c"},
      {{"--data-urlencode", "=x y", "-d", "z"}, "x+y&z"},
      // an empty file is an empty piece, still joined with &
      {{"-d", "@" + empty}, ""},
      {{"-d", "a", "--data-binary", "@" + empty}, "a&"},
      {{"-d", ""}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Pieces add up within a section, so without a reset the second row would join onto the a&b of
    // the first.
    reset();
    EXPECT_EQ(parse(c.args), PARAM_OK);
    EXPECT_EQ(body(), c.body);
    EXPECT_EQ(err(), "");
  }
}

TEST_F(HttpOptions, JsonFlagAndMissingFile) {
  EXPECT_EQ(parse({"--json", "{}"}), PARAM_OK);
  EXPECT_TRUE(cfg()->json);
  reset();
  EXPECT_EQ(parse({"-d", "@/nonexistent/body"}), PARAM_READ_FAILED);
  EXPECT_EQ(err(), std::string("vorp: Failed to open /nonexistent/body\n") +
                       "vorp: option -d: error encountered when reading a file\n" + kHint);
}

TEST_F(HttpOptions, UrlQueryEncodesUnlessPlus) {
  // Pieces are joined with &. A leading + is removed and the rest is taken as it stands, so the
  // blank and the & of "c d&e" survive, while the slash in k=v/w becomes %2F.
  EXPECT_EQ(parse({"--url-query", "a b", "--url-query", "+c d&e", "--url-query", "k=v/w"}),
            PARAM_OK);
  EXPECT_EQ(*cfg()->url_query, "a+b&c d&e&k=v%2Fw");
}

TEST_F(HttpOptions, HeadersFromArgumentsAndFiles) {
  // The empty line and the comment, even an indented one, are skipped. The last line counts
  // although no line feed ends it, and its leading blanks are kept.
  std::string file = temp_file("X-One: 1\n\n   # a comment\nX-Two: 2\r\n  X-Three: 3");
  EXPECT_EQ(parse({"-H", "A: b", "-H", "@" + file, "--proxy-header", "P: q"}), PARAM_OK);
  // the carriage return of a line stays: the library sees what the file holds
  EXPECT_EQ(cfg()->header, (StringList{"A: b", "X-One: 1", "X-Two: 2\r", "  X-Three: 3"}));
  EXPECT_EQ(cfg()->proxy_header, StringList{"P: q"});
  reset();
  EXPECT_EQ(parse({"-H", "@/nonexistent/headers"}), PARAM_READ_FAILED);
  EXPECT_EQ(err().substr(0, 42), "vorp: Failed to open /nonexistent/headers\n");
}

// A section holds one request kind: asking for the same kind again is fine, a different one is
// refused. The warning names the new request first, then the one already set. Since --no-head asks
// for GET, it clashes with an earlier -I.
TEST_F(HttpOptions, RequestKindConflicts) {
  EXPECT_EQ(parse({"-I", "--no-head"}), PARAM_BAD_USE);
  EXPECT_EQ(err(),
            "Warning: You can only select one HTTP request method! You asked for both GET (-G, "
            "--get) and HEAD (-I, --head).\nvorp: option --no-head: is badly used here\n" +
                std::string(kHint));
  reset();
  EXPECT_EQ(parse({"-I", "-I"}), PARAM_OK);
  EXPECT_TRUE(cfg()->no_body && cfg()->show_headers);
  EXPECT_EQ(cfg()->http_request, HTTPREQ_HEAD);

  reset();
  EXPECT_EQ(parse({"-F", "a=b", "-I"}), PARAM_BAD_USE);
  EXPECT_EQ(err(),
            "Warning: You can only select one HTTP request method! You asked for both HEAD (-I, "
            "--head) and multipart formpost (-F, --form).\nvorp: option -I: is badly used here\n" +
                std::string(kHint));
  reset();
  EXPECT_EQ(parse({"--form-string", "a=@b", "-F", "c=d"}), PARAM_OK);
  EXPECT_EQ(cfg()->http_request, HTTPREQ_MIMEPOST);
  EXPECT_NE(cfg()->form_root, nullptr);
  // a kind set by transfer construction is refused the same way
  HttpRequestKind kind = HTTPREQ_PUT;
  // The helper returns 1 on a conflict and must leave the stored kind alone.
  EXPECT_EQ(SetHTTPrequest(cfg(), HTTPREQ_SIMPLEPOST, &kind), 1);
  EXPECT_EQ(kind, HTTPREQ_PUT);
  EXPECT_NE(err().find("both POST (-d, --data) and PUT (-T, --upload-file).\n"), std::string::npos);
}

TEST_F(HttpOptions, CustomRequestComments) {
  global.trace_type = TRACE_PLAIN;  // notes show only with -v
  // Five calls give three messages. The method name matches in any case ("post"), an unset kind
  // counts as GET, and HEAD over GET earns a warning. DELETE and a null method stay silent.
  customrequest_helper(cfg(), HTTPREQ_SIMPLEPOST, "post");
  customrequest_helper(cfg(), HTTPREQ_GET, "HEAD");
  customrequest_helper(cfg(), HTTPREQ_UNSET, "get");
  customrequest_helper(cfg(), HTTPREQ_GET, "DELETE");
  customrequest_helper(cfg(), HTTPREQ_GET, nullptr);
  EXPECT_EQ(err(),
            "Note: Unnecessary use of -X or --request, POST is already inferred.\n"
            "Warning: Setting custom HTTP method to HEAD with -X/--request may not work the way "
            "you want. Consider using -I/--head instead.\n"
            "Note: Unnecessary use of -X or --request, GET is already inferred.\n");
}

TEST_F(HttpOptions, Referer) {
  struct Case {
    const char *arg;
    bool auto_referer;
    const char *referer;  // null: none
  } cases[] = {
      {";auto", true, nullptr}, {"x;auto", true, "x"}, {"http://a/", false, "http://a/"},
      {"auto", false, "auto"},  {"", false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(parse({"-e", c.arg}), PARAM_OK);
    EXPECT_EQ(cfg()->auto_referer, c.auto_referer);
    EXPECT_EQ(cfg()->referer.has_value(), c.referer != nullptr);
    if (c.referer && cfg()->referer) {
      EXPECT_EQ(*cfg()->referer, c.referer);
    }
  }
}

TEST_F(HttpOptions, TimeCondition) {
  std::string file = temp_file("x");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The first character picks the condition: none or + gives 1, - gives 2 and = gives 3. The rest
  // is a date or the name of a file whose modification time is used.
  struct Case {
    std::string arg;
    int cond;
    int64_t value;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 1, 784111777},
      {"+Sun, 06 Nov 1994 08:49:37 GMT", 1, 784111777},
      {"-Sun, 06 Nov 1994 08:49:37 GMT", 2, 784111777},
      {"=Sun, 06 Nov 1994 08:49:37 GMT", 3, 784111777},
      {"-" + file, 2, static_cast<int64_t>(st.st_mtime)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(parse({"-z", c.arg}), PARAM_OK);
    EXPECT_EQ(cfg()->time_cond, c.cond);
    EXPECT_EQ(cfg()->time_cond_value, c.value);
  }
  EXPECT_EQ(err(), "");
  // An unusable date is no error. The row before left condition 2, so the 0 below shows that it
  // was switched off.
  EXPECT_EQ(parse({"-z", "not a date"}), PARAM_OK);
  EXPECT_EQ(cfg()->time_cond, 0);
  EXPECT_NE(err().find("Warning: Illegal date format for -z, --time-cond (and not a filename). "
                       "Disabling time condition. See vorp_getdate(3) for valid date syntax.\n"),
            std::string::npos);
}

TEST_F(HttpOptions, RedirectsAndFailures) {
  // -1 is the lowest value accepted, and -2 fails as not a number. --location-trusted also turns
  // on location.
  EXPECT_EQ(parse({"--max-redirs", "-1", "--location-trusted"}), PARAM_OK);
  EXPECT_EQ(cfg()->max_redirs, -1);
  EXPECT_TRUE(cfg()->location && cfg()->location_trusted);
  EXPECT_EQ(parse({"--max-redirs", "-2"}), PARAM_NOT_A_NUMBER);
  EXPECT_EQ(err(), "vorp: option --max-redirs: expected a proper numerical parameter\n" +
                       std::string(kHint));

  // Both orders are tried because whichever option comes second must notice the first.
  const std::vector<std::string> both[] = {{"-f", "--fail-with-body"}, {"--fail-with-body", "-f"}};
  for (const auto &args : both) {
    reset();
    EXPECT_EQ(parse(args), PARAM_BAD_USE);
    EXPECT_EQ(err().substr(0, 67),
              "vorp: You must select either --fail or --fail-with-body, not both.\n");
  }
  reset();
  // --no-fail takes back -f, so the pair no longer conflicts.
  EXPECT_EQ(parse({"-f", "--no-fail", "--fail-with-body"}), PARAM_OK);
  EXPECT_TRUE(cfg()->fail_with_body);
  EXPECT_FALSE(cfg()->fail);
}

TEST_F(HttpOptions, HttpVersions) {
  feature_http2 = true;
  EXPECT_EQ(parse({"--http1.1", "--http2"}), PARAM_OK);
  EXPECT_EQ(cfg()->http_version, 3);
  EXPECT_EQ(err(), "Warning: Overrides previous HTTP version option\n");
  reset();
  feature_http2 = true;
  // Repeating the same version is silent; only a change warns.
  EXPECT_EQ(parse({"--http2", "--http2", "-0"}), PARAM_OK);
  EXPECT_EQ(cfg()->http_version, 1);
  EXPECT_EQ(err(), "Warning: Overrides previous HTTP version option\n");  // only for -0
  reset();
  feature_http2 = false;
  EXPECT_EQ(parse({"--http2-prior-knowledge"}), PARAM_NOT_SUPPORTED);
  EXPECT_EQ(cfg()->http_version, 0);
}

TEST_F(HttpOptions, AuthenticationBits) {
  EXPECT_EQ(parse({"--basic", "--digest", "--no-basic", "--oauth2-bearer", "t"}), PARAM_OK);
  EXPECT_EQ(cfg()->auth_methods, AUTH_DIGEST | AUTH_BEARER);
  EXPECT_EQ(*cfg()->oauth2_bearer, "t");
  EXPECT_EQ(parse({"--anyauth", "--aws-sigv4", ""}), PARAM_OK);
  // --anyauth sets all bits except the one worth 16, and --aws-sigv4 takes none away. Its empty
  // argument is stored as an empty string, not as unset.
  EXPECT_EQ(cfg()->auth_methods, 0xFFFFFFEFu);
  EXPECT_EQ(*cfg()->aws_sigv4, "");
  feature_ntlm = false;
  EXPECT_EQ(parse({"--ntlm"}), PARAM_NOT_SUPPORTED);
  EXPECT_EQ(parse({"--no-ntlm"}), PARAM_OK);  // switching off needs no feature
  EXPECT_EQ(cfg()->auth_methods & AUTH_NTLM, 0u);
  EXPECT_EQ(parse({"-u", "", "-n", "--netrc-file", "f"}), PARAM_OK);
  EXPECT_EQ(*cfg()->user, "");
  EXPECT_TRUE(cfg()->netrc);
}

TEST_F(HttpOptions, CookiesAgentsAndSwitches) {
  // The = decides what -b means: a=b is a cookie to send, while jar.txt has none and is a file to
  // read. An empty -A is kept as an empty string, and 2.5 seconds become 2500 milliseconds.
  EXPECT_EQ(parse({"-b",
                   "a=b",
                   "-b",
                   "jar.txt",
                   "-c",
                   "out.txt",
                   "-A",
                   "",
                   "-X",
                   "PATCH",
                   "--request-target",
                   "*",
                   "--expect100-timeout",
                   "2.5",
                   "--path-as-is",
                   "-G",
                   "--raw",
                   "--tr-encoding",
                   "--ignore-content-length",
                   "-j",
                   "-i"}),
            PARAM_OK);
  ToolConfig *c = cfg();
  EXPECT_EQ(c->cookie, StringList{"a=b"});
  EXPECT_EQ(c->cookie_files, StringList{"jar.txt"});
  EXPECT_EQ(*c->cookie_jar, "out.txt");
  EXPECT_EQ(*c->user_agent, "");
  EXPECT_EQ(*c->request, "PATCH");
  EXPECT_EQ(*c->request_target, "*");
  EXPECT_EQ(c->expect100_timeout, 2500);
  EXPECT_TRUE(c->path_as_is && c->get && c->raw && c->tr_encoding && c->ignore_content_length &&
              c->junk_session_cookies && c->show_headers);
  feature_libz = false;
  EXPECT_EQ(parse({"--compressed"}), PARAM_NOT_SUPPORTED);
  feature_libz = true;
  EXPECT_EQ(parse({"--compressed"}), PARAM_OK);
  EXPECT_TRUE(cfg()->compressed);
}

}  // namespace
