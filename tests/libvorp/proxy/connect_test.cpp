/*
 * Checks both halves of opening a tunnel through an HTTP proxy: the text of the CONNECT request
 * and the incremental parser for the answer. Responses go through feed_all in pieces of several
 * sizes, since the result must not depend on how the bytes arrive. Besides the status, the parser
 * has to tell whether the tunnel is open, whether the connection must be closed, and where the
 * response ends, because the bytes after it belong to someone else. Limits on head size, header
 * count and drained body are tested separately.
 */
#include "proxy/connect.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace vorp::proxy;

TEST(ConnectRequest, Builds) {
  std::string out;
  ConnectRequest r;
  r.host = "example.test";
  r.port = 443;
  r.proxy_authorization = "Basic dTpw";
  r.user_agent = "vorp/1";
  // The caller's headers win over the built-in ones whatever their case: "user-agent: other/2"
  // replaces vorp/1 in the usual place. A name with nothing after the colon adds no line.
  r.extra = {"X-Trace: 1", "user-agent: other/2", "Proxy-Connection:"};
  ASSERT_TRUE(build_connect(r, &out));
  EXPECT_EQ(out,
            "CONNECT example.test:443 HTTP/1.1\r\n"
            "Host: example.test:443\r\n"
            "Proxy-Authorization: Basic dTpw\r\n"
            "User-Agent: other/2\r\n"
            "X-Trace: 1\r\n"
            "\r\n");

  ConnectRequest v6;
  v6.host = "::1";
  v6.port = 8443;
  // HTTP/1.0 does not keep connections open by default, so the request asks for it with
  // Proxy-Connection.
  v6.http10 = true;
  ASSERT_TRUE(build_connect(v6, &out));
  EXPECT_EQ(
      out,
      "CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  // An address that already has brackets must not get a second pair.
  v6.host = "[::1]";
  ASSERT_TRUE(build_connect(v6, &out));
  // rfind with position 0 looks only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("CONNECT [::1]:8443 ", 0), 0u);
}

TEST(ConnectRequest, RefusesInjection) {
  std::string out;
  // Applies one edit to a valid request and returns true if it is refused. The last call edits
  // nothing and must be accepted, which shows that the refusals above it come from the edits.
  auto bad = [&](auto edit) {
    ConnectRequest r;
    r.host = "h.test";
    r.port = 80;
    edit(r);
    return !build_connect(r, &out);
  };
  // A line break in the host would end the request line and turn the rest into a header of its
  // own; a blank would shift the fields of the request line.
  EXPECT_TRUE(bad([](ConnectRequest &r) { r.host = "h.test\r\nX: y"; }));
  EXPECT_TRUE(bad([](ConnectRequest &r) { r.host = "h.test x"; }));
  EXPECT_TRUE(bad([](ConnectRequest &r) { r.host = ""; }));
  EXPECT_TRUE(bad([](ConnectRequest &r) { r.port = 0; }));
  EXPECT_TRUE(bad([](ConnectRequest &r) { r.port = 65536; }));
  EXPECT_TRUE(bad([](ConnectRequest &r) { r.proxy_authorization = "Basic x\r\nEvil: 1"; }));
  EXPECT_TRUE(bad([](ConnectRequest &r) { r.extra = {"NoColon"}; }));
  EXPECT_TRUE(bad([](ConnectRequest &r) { r.extra = {"A: b\nC: d"}; }));
  EXPECT_FALSE(bad([](ConnectRequest &) {}));
}

namespace {
// Feeds the text in pieces of `step` bytes; returns the final result and the
// bytes that were not part of the response.
ConnectResponse::Result feed_all(ConnectResponse &r, std::string_view text, size_t step,
                                 size_t *rest) {
  ConnectResponse::Result res = ConnectResponse::Result::kNeedMore;
  size_t pos = 0;
  while (pos < text.size()) {
    // Left unset, so feed has to store the consumed count on each call, also when it reports an
    // error.
    size_t used;
    res = r.feed(text.substr(pos, std::min(step, text.size() - pos)), &used);
    // Advances by what was consumed, not by what was offered: with "TLS" behind the head in the
    // same piece, feed stops short and the 3 bytes count as rest. While the result is kNeedMore,
    // feed must consume something, or this loop would not end.
    pos += used;
    if (res != ConnectResponse::Result::kNeedMore) break;
  }
  *rest = text.size() - pos;
  return res;
}
}  // namespace

TEST(ConnectResponse, TunnelAndRefusals) {
  struct Case {
    const char *text;
    ConnectResponse::Result want;
    int status;
    // True for a 2xx answer. The tunnel then starts right after the blank line, and a
    // Content-Length such as 99 is ignored.
    bool open;
    // Whether the connection is unusable for another request. A refusal with a short, delimited
    // body is read to its end, chunk extensions and trailers included, and the connection stays
    // usable; a body that runs until close, or is too big, forces closing.
    bool close;
    // Bytes left unread, compared only for rows that expect kDone.
    size_t rest;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\nContent-Length: 99\r\n\r\nTLS",
       ConnectResponse::Result::kDone, 200, true, false, 3},
      {"HTTP/1.0 200 OK\n\n", ConnectResponse::Result::kDone, 200, true, true, 0},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", ConnectResponse::Result::kDone, 200,
       true, false, 0},
      {"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=p\r\nContent-Length: 5\r\n\r\nhelloX",
       ConnectResponse::Result::kDone, 407, false, false, 1},
      {"HTTP/1.1 407 Auth\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nT: "
       "1\r\n\r\nX",
       ConnectResponse::Result::kDone, 407, false, false, 1},
      {"HTTP/1.1 403 No\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       ConnectResponse::Result::kDone, 403, false, true, 0},
      {"HTTP/1.1 502 Bad\r\n\r\nbody to close", ConnectResponse::Result::kDone, 502, false, true,
       13},
      // Bodies too big to drain: close instead.
      {"HTTP/1.1 407 A\r\nContent-Length: 9999999999\r\n\r\nxx", ConnectResponse::Result::kDone,
       407, false, true, 2},
      {"HTTP/1.1 407 A\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFF\r\nxx",
       ConnectResponse::Result::kDone, 407, false, true, 2},
      {"HTTP/1.1 200", ConnectResponse::Result::kNeedMore, 0, false, false, 0},
      {"SSH-2.0-x\r\n", ConnectResponse::Result::kError, 0, false, false, 0},
      {"HTTP/1.1 20x OK\r\n", ConnectResponse::Result::kError, 0, false, false, 0},
      {"HTTP/1.1 407 A\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       ConnectResponse::Result::kError, 407, false, false, 0},
      {"HTTP/1.1 407 A\r\n folded\r\n\r\n", ConnectResponse::Result::kError, 407, false, false, 0},
      {"HTTP/1.1 407 A\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       ConnectResponse::Result::kError, 407, false, false, 0},
  };
  // Single bytes cut at every position, 7 puts the cuts at shifting places within lines, and 4096
  // delivers each of these texts whole.
  for (size_t step : {size_t(1), size_t(7), size_t(4096)}) {
    for (const Case &c : cases) {
      ConnectResponse r;
      size_t rest;
      EXPECT_EQ(feed_all(r, c.text, step, &rest), c.want) << c.text << " step " << step;
      // For incomplete and failed responses only the result is checked; the other columns are
      // fillers.
      if (c.want != ConnectResponse::Result::kDone) continue;
      EXPECT_EQ(r.status(), c.status) << c.text;
      EXPECT_EQ(r.tunnel_open(), c.open) << c.text;
      EXPECT_EQ(r.must_close(), c.close) << c.text;
      EXPECT_EQ(rest, c.rest) << c.text << " step " << step;
    }
  }
  ConnectResponse r;
  size_t rest;
  feed_all(r,
           "HTTP/1.1 407 A\r\nProxy-Authenticate: Basic realm=a\r\nproxy-authenticate: Digest "
           "realm=b, nonce=n\r\nContent-Length: 0\r\n\r\n",
           4096, &rest);
  // Names match in any case, and each header line stays one value: the comma inside the Digest
  // challenge does not split it.
  auto v = r.header_values("Proxy-Authenticate");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1], "Digest realm=b, nonce=n");
  EXPECT_EQ(r.head().rfind("HTTP/1.1 407 A\r\n", 0), 0u);
}

TEST(ConnectResponse, HeadIsBounded) {
  ConnectResponse r;
  // The header line never ends and the head exceeds the limit, so the parser must give up instead
  // of asking for more.
  std::string big = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxConnectHead, 'a');
  size_t rest;
  EXPECT_EQ(feed_all(r, big, 65536, &rest), ConnectResponse::Result::kError);
  ConnectResponse many;
  std::string lots = "HTTP/1.1 200 OK\r\n";
  // The <= adds one header more than the limit.
  for (size_t i = 0; i <= kMaxConnectHeaders; ++i) lots += "H: v\r\n";
  EXPECT_EQ(feed_all(many, lots, 65536, &rest), ConnectResponse::Result::kError);
}

TEST(ConnectResponse, ChunkedRefusalDrainsUpToTheLimitInAll) {
  // Two chunks each under the limit, together over it: the second size line
  // ends the reading and its data stays unread.
  const size_t half = kMaxConnectDrain / 2 + 1;
  // Half the limit plus one: a single chunk fits, two together do not. The size is printed in hex,
  // as chunk sizes are written.
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", half);
  const std::string head = "HTTP/1.1 407 A\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string text = head + size_line + std::string(half, 'a') + "\r\n" + size_line + "bb";
  for (size_t step : {size_t(1), size_t(4096), text.size()}) {
    ConnectResponse r;
    size_t rest;
    EXPECT_EQ(feed_all(r, text, step, &rest), ConnectResponse::Result::kDone) << step;
    EXPECT_TRUE(r.must_close());
    // Just the "bb" after the second size line; the first chunk was drained in full.
    EXPECT_EQ(rest, 2u) << step;
    EXPECT_EQ(r.head(), head);
  }
}

TEST(ConnectResponse, HeadKeepsInterimResponses) {
  ConnectResponse r;
  size_t rest;
  // The interim 100 does not end the parsing. Its bytes stay in head(), while headers() starts
  // afresh with the final response.
  const std::string text = "HTTP/1.1 100 Wait\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nY: 2\r\n\r\n";
  ASSERT_EQ(feed_all(r, text, 3, &rest), ConnectResponse::Result::kDone);
  EXPECT_EQ(r.head(), text);
  ASSERT_EQ(r.headers().size(), 1u);  // the interim headers are not the answer's
  EXPECT_EQ(r.headers()[0].first, "Y");
}
