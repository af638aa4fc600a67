/*
 * Checks the exact bytes of a serialized request head and the lookups in the user's custom header
 * lines. Each table row applies its custom lines to the same base request and compares the whole
 * text, so header order and line endings count too.
 */
#include "proto/http1/request.h"

#include <gtest/gtest.h>

namespace {

using vorp::http1::RequestHead;
using vorp::http1::write_request_head;

RequestHead base() {
  RequestHead h;
  h.method = "GET";
  h.target = "/p?q=1";
  h.headers = {{"Host", "example.test"}, {"Accept", "*/*"}, {"User-Agent", "ua/1"}};
  return h;
}

TEST(Http1Request, CustomHeadersAddReplaceBlankAndRemove) {
  struct Case {
    const char *name;
    std::vector<std::string> custom;
    std::string want;
  };
  // A custom line that matches a header by name, in any case, removes the original, and the new
  // line goes after the remaining headers, not in the old place. "Name:" only removes, while
  // "Name;" sends the header with an empty value. An entry with a line break is dropped whole, so
  // not even its "X-A: 1" part is sent.
  const Case cases[] = {
      {"own headers only",
       {},
       "GET /p?q=1 HTTP/1.1\r\nHost: example.test\r\nAccept: */*\r\nUser-Agent: ua/1\r\n\r\n"},
      {"add",
       {"X-New: 1"},
       "GET /p?q=1 HTTP/1.1\r\nHost: example.test\r\nAccept: */*\r\nUser-Agent: ua/1\r\n"
       "X-New: 1\r\n\r\n"},
      {"replace any case",
       {"accept: text/html"},
       "GET /p?q=1 HTTP/1.1\r\nHost: example.test\r\nUser-Agent: ua/1\r\naccept: "
       "text/html\r\n\r\n"},
      {"remove",
       {"User-Agent:"},
       "GET /p?q=1 HTTP/1.1\r\nHost: example.test\r\nAccept: */*\r\n\r\n"},
      {"blank",
       {"X-Empty;"},
       "GET /p?q=1 HTTP/1.1\r\nHost: example.test\r\nAccept: */*\r\nUser-Agent: ua/1\r\n"
       "X-Empty:\r\n\r\n"},
      {"a semicolon in a value is just text",
       {"X-V: a;b"},
       "GET /p?q=1 HTTP/1.1\r\nHost: example.test\r\nAccept: */*\r\nUser-Agent: ua/1\r\n"
       "X-V: a;b\r\n\r\n"},
      {"junk and injected line breaks are dropped",
       {"no separator", "X-A: 1\r\nEvil: 2", ": x"},
       "GET /p?q=1 HTTP/1.1\r\nHost: example.test\r\nAccept: */*\r\nUser-Agent: ua/1\r\n\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_request_head(base(), c.custom), c.want);
  }
}

TEST(Http1Request, VersionAndCustomLookups) {
  RequestHead h = base();
  h.version = 10;
  // Without headers the request line is followed directly by the blank line.
  h.headers.clear();
  EXPECT_EQ(write_request_head(h, {}), "GET /p?q=1 HTTP/1.0\r\n\r\n");
  std::vector<std::string> custom = {"Transfer-Encoding: chunked", "Expect:"};
  std::string scratch;
  const std::string *v = vorp::http1::custom_value(custom, "transfer-encoding", &scratch);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, "chunked");
  EXPECT_TRUE(vorp::http1::custom_has(custom, "EXPECT"));
  // For "Expect:", custom_has says true while custom_value gives null, so a caller can tell a
  // header the user removed from one never mentioned.
  EXPECT_EQ(vorp::http1::custom_value(custom, "Expect", &scratch), nullptr);
}

}  // namespace
