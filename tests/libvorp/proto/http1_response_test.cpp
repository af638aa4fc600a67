/*
 * Drives the HTTP/1 response parser with complete, split, malformed and truncated input and checks
 * what it reports. A parser is reset with its options, then fed; it calls a sink for the status,
 * headers, body and trailers, and finish tells it that the connection closed. Recorder is the sink
 * that writes those calls down, and run is the feeding loop shared by most tests. The expected
 * results cover body framing, the byte where a response stops, and the error code for each kind of
 * bad input.
 */
#include "proto/http1/response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorp/vorp.h"

namespace {

using vorp::http1::BodyMode;
using vorp::http1::ParserOptions;
using vorp::http1::ResponseParser;

// Head and trailer calls are logged in order, while body bytes go to a string of their own. The
// number of on_body calls depends on how the input was cut, so logging them would make results
// differ between steps. Returning 0 lets the parser go on.
struct Recorder : vorp::http1::ResponseSink {
  std::vector<std::string> events;
  std::string body;
  int on_status(int version, int code, std::string_view) override {
    events.push_back("status " + std::to_string(version) + " " + std::to_string(code));
    return 0;
  }
  int on_header(std::string_view name, std::string_view value, std::string_view) override {
    events.push_back("header " + std::string(name) + "=" + std::string(value));
    return 0;
  }
  int on_head_end(std::string_view, bool final) override {
    events.push_back(final ? "end" : "end1xx");
    return 0;
  }
  int on_body(const char *d, size_t n) override {
    body.append(d, n);
    return 0;
  }
  int on_trailer(std::string_view name, std::string_view value, std::string_view) override {
    events.push_back("trailer " + std::string(name) + "=" + std::string(value));
    return 0;
  }
};

struct Outcome {
  int rc;  // of feed, or of finish when feeding went well
  bool done;
  // Sum of the bytes the parser reported as used, including those of a feed call that failed.
  size_t consumed;
};

// Feeds the input in pieces of `step` bytes (0: all at once), then signals
// the end of the connection when `eof`.
Outcome run(ResponseParser &p, Recorder &r, const std::string &in, size_t step, bool eof) {
  size_t pos = 0, total = 0;
  // Once the response is complete nothing more is fed, so bytes behind it stay unread in `in`.
  while (pos < in.size() && !p.done()) {
    size_t n = step ? std::min(step, in.size() - pos) : in.size() - pos;
    size_t used = 0;
    int rc = p.feed(in.data() + pos, n, &used, r);
    total += used;
    if (rc) return {rc, p.done(), total};
    pos += used;
    // The parser took less than it was given, so it has stopped; feeding the rest again could loop
    // forever.
    if (used < n) break;
  }
  // A finished response needs no close, so finish runs only for one still open. With empty input
  // the loop is skipped, and finish alone supplies the result.
  int rc = (eof && !p.done()) ? p.finish(r) : 0;
  return {rc, p.done(), total};
}

TEST(Http1Response, FramesBodiesByEachMethodAtAnySplit) {
  struct Case {
    const char *name;
    std::string in;
    bool head;
    bool eof;
    std::string body;
    BodyMode mode;
    bool keep_alive;
  };
  // In the chunked row the sizes 5 and 6 give "hello" and " world"; the extension after the
  // semicolon is ignored. The HEAD and 304 rows announce a length that must not be waited for.
  // Keep-alive is the default for 1.1 and must be asked for in 1.0, and a body that ends with the
  // connection rules it out.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, false, "hello",
       BodyMode::kLength, true},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n"
       "0\r\nX-Sum: 42\r\n\r\n",
       false, false, "hello world", BodyMode::kChunked, true},
      {"close delimited", "HTTP/1.0 200 OK\r\n\r\nuntil the end", false, true, "until the end",
       BodyMode::kClose, false},
      {"HTTP/1.0 keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", false, false,
       "ok", BodyMode::kLength, true},
      {"1.1 with close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
       false, false, "ok", BodyMode::kLength, false},
      {"HEAD ignores length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, false, "",
       BodyMode::kNone, true},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, false, "", BodyMode::kNone,
       true},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, false,
       "", BodyMode::kNone, true},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       false, false, "ab", BodyMode::kChunked, true},
      {"bare LF line endings", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", false, false, "abc",
       BodyMode::kLength, true},
  };
  for (const Case &c : cases) {
    // Step 0 feeds everything at once, 1 cuts inside every token and line ending, and 7 cuts at
    // shifting places. Results must be the same for all three.
    for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
      ResponseParser p;
      ParserOptions o;
      o.head_request = c.head;
      p.reset(o);
      Recorder r;
      Outcome out = run(p, r, c.in, step, c.eof);
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      EXPECT_EQ(out.rc, VORP_OK);
      EXPECT_TRUE(out.done);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(p.body_mode(), c.mode);
      EXPECT_EQ(p.keep_alive(), c.keep_alive);
    }
  }
}

TEST(Http1Response, StopsAtTheEndOfTheResponse) {
  ResponseParser p;
  p.reset({});
  Recorder r;
  std::string in = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1";
  size_t used = 0;
  ASSERT_EQ(p.feed(in.data(), in.size(), &used, r), VORP_OK);
  EXPECT_TRUE(p.done());
  // The head takes 38 bytes and the body 5, so `used` is 43 and the start of the next response is
  // left to the caller.
  EXPECT_EQ(in.substr(used), "HTTP/1.1");
}

TEST(Http1Response, InformationalResponsesComeBeforeTheFinalOne) {
  ResponseParser p;
  p.reset({});
  Recorder r;
  std::string in =
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
      "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
  // Pieces of 3 bytes make the boundaries between the three heads fall inside a feed call, so one
  // call may end a head and begin the next.
  Outcome out = run(p, r, in, 3, false);
  EXPECT_EQ(out.rc, VORP_OK);
  EXPECT_EQ(p.code(), 201);
  // Each 1xx head closes with "end1xx", and only the 201 gives "end". Its length of 0 completes
  // the response without a body.
  std::vector<std::string> want = {"status 11 100",           "end1xx", "status 11 103",
                                   "header Link=</a>",        "end1xx", "status 11 201",
                                   "header Content-Length=0", "end"};
  EXPECT_EQ(r.events, want);
}

TEST(Http1Response, ContinuationLinesAndTrailersAreReported) {
  ResponseParser p;
  p.reset({});
  Recorder r;
  std::string in =
      "HTTP/1.1 200 OK\r\nX-Long: first\r\n  second\r\nTransfer-Encoding: chunked\r\n\r\n"
      "0\r\nX-T: 1\r\n\r\n";
  ASSERT_EQ(run(p, r, in, 0, false).rc, VORP_OK);
  EXPECT_EQ(r.events[1], "header X-Long=first");
  // A continuation line is a header event of its own with an empty name and its leading blanks
  // removed; it is not joined to "first". A sink that wants the full value has to append it to the
  // previous header.
  EXPECT_EQ(r.events[2], "header =second");
  EXPECT_EQ(r.events.back(), "trailer X-T=1");
}

TEST(Http1Response, MalformedInputGivesTheRightCode) {
  struct Case {
    const char *name;
    std::string in;
    bool eof;
    int rc;
  };
  // At 204,800 bytes this is too long for a single header line.
  const std::string big(200 * 1024, 'a');
  // Rows with `eof` false never reach finish, so feed itself must detect the error. The 20-digit
  // length and the 20 hex digits of the chunk size both exceed 64 bits. In the 5000-zero row the
  // value stays 0, so only the length of the line can trigger the error. In the truncated rows the
  // code depends on the place of the cut: nothing received, inside the head, or inside the body.
  const Case cases[] = {
      {"garbage", std::string("\x01\x02\xff\x00garbage", 11), false, VORP_WEIRD_SERVER_REPLY},
      {"HTTP/0.9 not allowed", "hello there\n", false, VORP_WEIRD_SERVER_REPLY},
      {"bad version", "HTTP/3.0 200 OK\r\n\r\n", false, VORP_WEIRD_SERVER_REPLY},
      {"bad code", "HTTP/1.1 2x0 OK\r\n\r\n", false, VORP_WEIRD_SERVER_REPLY},
      {"code below 100", "HTTP/1.1 099 Low\r\n\r\n", false, VORP_WEIRD_SERVER_REPLY},
      {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, VORP_WEIRD_SERVER_REPLY},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false,
       VORP_WEIRD_SERVER_REPLY},
      {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       false, VORP_WEIRD_SERVER_REPLY},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       false, VORP_WEIRD_SERVER_REPLY},
      {"oversized header line", "HTTP/1.1 200 OK\r\nX: " + big + "\r\n\r\n", false,
       VORP_HEADER_TOO_LARGE},
      {"oversized header block",
       "HTTP/1.1 200 OK\r\n" +
           [] {
             // No line here reaches 100 bytes, but together they exceed 370,000, so the limit has
             // to apply to the block as a whole.
             std::string s;
             for (int i = 0; i < 4000; ++i)
               s += "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'v') + "\r\n";
             return s;
           }(),
       false, VORP_HEADER_TOO_LARGE},
      {"endless informational responses",
       [] {
         // Each head is only 25 bytes, so the total of 500,000 is caught only if the count carries
         // on across informational responses. Otherwise a server could keep the client reading
         // forever.
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s;
       }(),
       false, VORP_HEADER_TOO_LARGE},
      {"endless trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" +
           [] {
             // Trailers arrive after the head has ended and need a bound too: 20,000 lines of 27
             // bytes make 540,000.
             std::string s;
             for (int i = 0; i < 20000; ++i) s += "X-T: " + std::string(20, 't') + "\r\n";
             return s;
           }(),
       false, VORP_HEADER_TOO_LARGE},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       VORP_BAD_CHUNK},
      {"chunk size empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", false,
       VORP_BAD_CHUNK},
      {"chunk size overflows",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n", false,
       VORP_BAD_CHUNK},
      {"chunk without CRLF after data",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY\r\n", false, VORP_BAD_CHUNK},
      {"endless chunk size line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '0'), false,
       VORP_BAD_CHUNK},
      {"nothing at all", "", true, VORP_GOT_NOTHING},
      {"truncated head", "HTTP/1.1 200 OK\r\nContent-", true, VORP_WEIRD_SERVER_REPLY},
      {"truncated length body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true,
       VORP_PARTIAL_FILE},
      {"truncated chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       true, VORP_PARTIAL_FILE},
      {"missing last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n",
       true, VORP_PARTIAL_FILE},
  };
  for (const Case &c : cases) {
    ResponseParser p;
    p.reset({});
    Recorder r;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(p, r, c.in, 0, c.eof).rc, c.rc);
  }
}

TEST(Http1Response, Http09OnlyWhenAllowed) {
  ParserOptions o;
  o.allow_http09 = true;
  ResponseParser p;
  p.reset(o);
  Recorder r;
  Outcome out = run(p, r, "plain old body", 2, true);
  EXPECT_EQ(out.rc, VORP_OK);
  EXPECT_EQ(r.body, "plain old body");
  // Versions are major times ten plus minor, so 0.9 reads as 9, like 11 for HTTP/1.1.
  EXPECT_EQ(p.version(), 9);
  // A response that looks like a status line at first is not taken as 0.9.
  p.reset(o);
  Recorder r2;
  // Allowing 0.9 must not turn a cut-off status line into body text, so the close here is an
  // error, not the end of a body.
  EXPECT_EQ(run(p, r2, "HTTP/1.1 20", 0, true).rc, VORP_WEIRD_SERVER_REPLY);
}

TEST(Http1Response, RawModePassesChunkFramingThrough) {
  ParserOptions o;
  o.decode_chunks = false;
  ResponseParser p;
  p.reset(o);
  Recorder r;
  std::string framed = "3\r\nabc\r\n0\r\n\r\n";
  ASSERT_EQ(
      run(p, r, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + framed, 4, false).rc,
      VORP_OK);
  // Even without decoding, the parser has to follow the chunk sizes, since nothing else tells it
  // where this body ends; no close is signalled here.
  EXPECT_TRUE(p.done());
  // Size lines, line breaks and the last chunk all reach the sink unchanged.
  EXPECT_EQ(r.body, framed);
}

TEST(Http1Response, ReportsTransferCodingsBeforeTheChunking) {
  struct Case {
    const char *te;
    BodyMode mode;
    const char *codings;
  };
  // "chunked" sets the framing and is left out of the reported codings, which name only what the
  // caller still has to undo. With gzip alone no framing is given, so the body runs to the close.
  for (const Case &c :
       {Case{"gzip, chunked", BodyMode::kChunked, "gzip"}, Case{"chunked", BodyMode::kChunked, ""},
        Case{"gzip", BodyMode::kClose, "gzip"}}) {
    SCOPED_TRACE(c.te);
    ResponseParser p;
    p.reset({});
    Recorder r;
    std::string head = std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + c.te + "\r\n\r\n";
    size_t used = 0;
    // Only the head is fed, so mode and codings must be known before any body byte arrives.
    ASSERT_EQ(p.feed(head.data(), head.size(), &used, r), VORP_OK);
    EXPECT_EQ(p.body_mode(), c.mode);
    EXPECT_EQ(p.transfer_codings(), c.codings);
  }
}

TEST(Http1Response, IgnoringContentLengthReadsToTheClose) {
  ParserOptions o;
  o.ignore_content_length = true;
  ResponseParser p;
  p.reset(o);
  Recorder r;
  // The header promises 2 bytes but 13 follow, and all of them must be delivered. The body then
  // ends only with the connection, which therefore cannot be reused.
  Outcome out = run(p, r, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nmore than two", 5, true);
  EXPECT_EQ(out.rc, VORP_OK);
  EXPECT_EQ(r.body, "more than two");
  EXPECT_FALSE(p.keep_alive());
}

TEST(Http1Response, SinkErrorsStopParsing) {
  // It fails on the first body bytes but still records the head, so the error arises in the middle
  // of a feed call.
  struct Refuser : Recorder {
    int on_body(const char *, size_t) override { return VORP_WRITE_ERROR; }
  } r;
  ResponseParser p;
  p.reset({});
  // The sink's own code must come back from feed unchanged, so the caller sees a write error and
  // not a parse error.
  EXPECT_EQ(run(p, r, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 0, false).rc,
            VORP_WRITE_ERROR);
}

}  // namespace
