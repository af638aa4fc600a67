/*
 * Checks the translation between HTTP/1 text and HTTP/2 header lists in both directions. On the
 * request side, a head written as HTTP/1 text is turned into a HeaderList, which flat() renders as
 * one string so that order and content are compared together. On the response side, fields, block
 * ends and DATA go into a ResponseMapper, which reports them to a Recorder as HTTP/1 events. A
 * mapper is reset() before its first block, and a block's fields come before its block_end(),
 * whose argument says whether the stream ended too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/http1/request.h"
#include "proto/http2/request.h"
#include "proto/http2/response.h"
#include "vorp/vorp.h"

namespace {

using vorp::http2::HeaderList;

// Keeps the order of the list, so the expected strings also fix that pseudo-headers come before
// ordinary fields.
std::string flat(const HeaderList &h) {
  std::string s;
  for (const auto &[n, v] : h) s += n + "=" + v + "\n";
  return s;
}

TEST(Http2Request, HeadBecomesPseudoHeadersAndLowerCaseFields) {
  vorp::http1::RequestHead head;
  head.method = "POST";
  head.target = "/p?q=1";
  head.headers = {{"Host", "example.test:8443"},
                  {"User-Agent", "ua/1"},
                  {"Accept", "*/*"},
                  {"Content-Length", "3"},
                  {"Expect", "100-continue"}};
  struct Case {
    const char *name;
    std::vector<std::string> custom;
    std::string want;
  };
  // The first four fields of each case that leaves Host alone; the port stays in :authority and
  // the query in :path.
  const std::string pseudo =
      ":method=POST\n:scheme=https\n:authority=example.test:8443\n:path=/p?q=1\n";
  // Custom lines land behind the head's own fields, in the order given. In the second case ACCEPT
  // takes out the original accept and its replacement follows x-new, while "X-Empty;" yields an
  // empty value and "User-Agent:" drops the field.
  const Case cases[] = {
      {"own fields; no Expect without an interim answer to wait for",
       {},
       pseudo + "user-agent=ua/1\naccept=*/*\ncontent-length=3\n"},
      {"custom: add, replace, blank, remove",
       {"X-New: 1", "ACCEPT: text/html", "X-Empty;", "User-Agent:"},
       pseudo + "content-length=3\nx-new=1\naccept=text/html\nx-empty=\n"},
      {"connection-specific fields dropped, TE only as trailers",
       {"Connection: close", "Keep-Alive: 5", "Transfer-Encoding: chunked", "Upgrade: x",
        "Proxy-Connection: y", "TE: gzip"},
       pseudo + "user-agent=ua/1\naccept=*/*\ncontent-length=3\n"},
      {"TE trailers kept",
       {"TE: trailers"},
       pseudo + "user-agent=ua/1\naccept=*/*\ncontent-length=3\nte=trailers\n"},
      {"custom Host names the authority",
       {"Host: other.test"},
       ":method=POST\n:scheme=https\n:authority=other.test\n:path=/p?q=1\n"
       "user-agent=ua/1\naccept=*/*\ncontent-length=3\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList out;
    // The head goes through HTTP/1 text on its way to the list, so each expectation covers
    // write_request_head() and request_headers() together.
    ASSERT_TRUE(vorp::http2::request_headers(vorp::http1::write_request_head(head, c.custom),
                                             "https", &out));
    EXPECT_EQ(flat(out), c.want);
  }
}

TEST(Http2Request, TargetsAndBadHeads) {
  HeaderList out;
  ASSERT_TRUE(vorp::http2::request_headers(
      "GET http://a.test:81/x HTTP/1.1\r\nAccept: */*\r\n\r\n", "http", &out));
  EXPECT_EQ(flat(out), ":method=GET\n:scheme=http\n:authority=a.test:81\n:path=/x\naccept=*/*\n");
  // The reverse direction: :authority comes back as a Host line, the ordinary name stays in lower
  // case and :scheme is not shown.
  EXPECT_EQ(vorp::http2::trace_head(out), "GET /x HTTP/2\r\nHost: a.test:81\r\naccept: */*\r\n\r\n");
  // out still holds the GET fields here. The list expected next has none of them, so a call
  // replaces the old content.
  ASSERT_TRUE(vorp::http2::request_headers("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "http", &out));
  EXPECT_EQ(flat(out), ":method=OPTIONS\n:scheme=http\n:authority=h\n:path=*\n");
  EXPECT_FALSE(vorp::http2::request_headers("", "http", &out));
  EXPECT_FALSE(vorp::http2::request_headers("GET\r\n\r\n", "http", &out));
}

// Records what the mapper hands on, in the HTTP/1 sink's terms.
struct Recorder : vorp::http1::ResponseSink {
  // One log for all callbacks, so a comparison also catches events in the wrong order. Lines
  // arrive with their own CRLF; body chunks get a newline added, which keeps their borders
  // visible.
  std::string log;
  int on_status(int version, int code, std::string_view line) override {
    log += "status " + std::to_string(version) + " " + std::to_string(code) + " " +
           std::string(line);
    return 0;
  }
  int on_header(std::string_view, std::string_view, std::string_view line) override {
    log += "header " + std::string(line);
    return 0;
  }
  int on_head_end(std::string_view line, bool final) override {
    log += std::string(final ? "end " : "end-1xx ") + std::string(line);
    return 0;
  }
  int on_body(const char *d, size_t n) override {
    log += "body " + std::string(d, n) + "\n";
    return 0;
  }
  int on_trailer(std::string_view, std::string_view, std::string_view line) override {
    log += "trailer " + std::string(line);
    return 0;
  }
};

TEST(Http2Response, BlocksBecomeHttp1Heads) {
  Recorder r;
  vorp::http2::ResponseMapper m(r);
  m.reset(false);
  EXPECT_EQ(m.header(":status", "103"), VORP_OK);
  EXPECT_EQ(m.header("link", "</a>"), VORP_OK);
  EXPECT_EQ(m.block_end(false), VORP_OK);
  // An interim 1xx block leaves the head open; the next block starts a new head with its own
  // :status.
  EXPECT_FALSE(m.head_done());
  EXPECT_EQ(m.header(":status", "200"), VORP_OK);
  EXPECT_EQ(m.header("content-length", "5"), VORP_OK);
  EXPECT_EQ(m.block_end(false), VORP_OK);
  EXPECT_TRUE(m.head_done());
  EXPECT_EQ(m.content_length(), 5);
  EXPECT_EQ(m.data("hel", 3), VORP_OK);
  EXPECT_EQ(m.data("lo", 2), VORP_OK);
  // After the final head, a field without a :status before it is a trailer. Its block adds no
  // second "end" entry to the log.
  EXPECT_EQ(m.header("x-sum", "abc"), VORP_OK);
  EXPECT_EQ(m.block_end(true), VORP_OK);
  EXPECT_TRUE(m.done());
  EXPECT_EQ(r.log,
            "status 20 103 HTTP/2 103\r\nheader link: </a>\r\nend-1xx \r\n"
            "status 20 200 HTTP/2 200\r\nheader content-length: 5\r\nend \r\n"
            "body hel\nbody lo\ntrailer x-sum: abc\r\n");
}

TEST(Http2Response, HeadAnswerAndEndings) {
  {
    Recorder r;
    vorp::http2::ResponseMapper m(r);
    m.reset(true);  // HEAD: any DATA is not body
    // END_STREAM on the header block itself finishes the response, with no DATA and no
    // stream_end() call.
    EXPECT_EQ(m.header(":status", "204"), VORP_OK);
    EXPECT_EQ(m.block_end(true), VORP_OK);
    EXPECT_TRUE(m.done());
    EXPECT_EQ(r.log, "status 20 204 HTTP/2 204\r\nend \r\n");
  }
  {
    Recorder r;
    vorp::http2::ResponseMapper m(r);
    m.reset(false);
    EXPECT_EQ(m.header(":status", "200"), VORP_OK);
    EXPECT_EQ(m.block_end(false), VORP_OK);
    EXPECT_EQ(m.stream_end(), VORP_OK);  // END_STREAM on an empty DATA frame
    EXPECT_TRUE(m.done());
  }
}

TEST(Http2Response, MalformedBlocksAreRefused) {
  struct Step {
    const char *name, *value;
  };
  struct Case {
    const char *what;
    std::vector<Step> fields;
    bool end_stream;
  };
  const Case cases[] = {
      {"status not three digits", {{":status", "20"}}, false},
      {"status with letters", {{":status", "2x0"}}, false},
      {"field before the status", {{"server", "x"}}, false},
      {"second status in one block", {{":status", "200"}, {":status", "201"}}, false},
      {"unknown pseudo-header", {{":status", "200"}, {":path", "/"}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    vorp::http2::ResponseMapper m(r);
    m.reset(false);
    // Holds the first refusal: once rc is not VORP_OK no further field is fed, so the code
    // compared belongs to the field that failed.
    int rc = VORP_OK;
    for (const Step &s : c.fields)
      if (rc == VORP_OK) rc = m.header(s.name, s.value);
    EXPECT_EQ(rc, VORP_WEIRD_SERVER_REPLY);
  }
  Recorder r;
  vorp::http2::ResponseMapper m(r);
  m.reset(false);
  EXPECT_EQ(m.data("x", 1), VORP_WEIRD_SERVER_REPLY);  // DATA before any head
  EXPECT_EQ(m.header(":status", "100"), VORP_OK);
  EXPECT_EQ(m.block_end(true), VORP_WEIRD_SERVER_REPLY);  // ended after an interim answer
}

TEST(Http2Response, HeadsKeepTheHttp1Limits) {
  // One line of 100 KiB at most, 300 KiB for all heads of a response.
  Recorder r;
  vorp::http2::ResponseMapper m(r);
  m.reset(false);
  EXPECT_EQ(m.header(":status", "200"), VORP_OK);
  // The value alone is 102400 bytes; the name, separator and line end take the line past the
  // limit.
  EXPECT_EQ(m.header("x-one", std::string(100 * 1024, 'a')), VORP_HEADER_TOO_LARGE);
  m.reset(false);
  EXPECT_EQ(m.header(":status", "103"), VORP_OK);
  EXPECT_EQ(m.header("x-a", std::string(90 * 1024, 'a')), VORP_OK);
  EXPECT_EQ(m.block_end(false), VORP_OK);
  EXPECT_EQ(m.header(":status", "200"), VORP_OK);
  EXPECT_EQ(m.header("x-b", std::string(90 * 1024, 'b')), VORP_OK);
  EXPECT_EQ(m.header("x-c", std::string(90 * 1024, 'c')), VORP_OK);
  // The total runs across blocks: 90 KiB in the 103 head plus two lines of 90 make 270, which
  // fits, and this line would make 360. Without the interim head, the three lines of the 200 would
  // come to 270 and pass.
  EXPECT_EQ(m.header("x-d", std::string(90 * 1024, 'd')), VORP_HEADER_TOO_LARGE);
}

}  // namespace
