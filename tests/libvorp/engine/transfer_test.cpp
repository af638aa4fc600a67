// The engine end to end against a scripted server on loopback: blocking
// performs, the multi handle, file:// and the hostile cases.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "server_process.h"
#include "vorp/easy.h"
#include "vorp/mime.h"
#include "vorp/multi.h"
#include "vorp/share.h"
#include "vorp/slist.h"

namespace {

// Serves as both the body and the header callback, so user must point to a std::string. It appends
// because the engine may hand data over in several pieces. It returns the full byte count to say
// that everything was taken; refusing_write below returns 0 instead and the transfer fails with
// VORP_WRITE_ERROR.
size_t append_cb(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

// One transfer handle with its body and headers collected.
struct Fetch {
  // The handle is given the addresses of body, headers and error, so a Fetch must not be copied or
  // moved while its handle lives. Tests that need several of them in a vector hold each through a
  // unique_ptr.
  explicit Fetch(const std::string &url) : h(vorp_easy_init()) {
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, append_cb);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, &body);
    vorp_easy_setopt(h, VORPOPT_HEADER_FUNCTION, append_cb);
    vorp_easy_setopt(h, VORPOPT_HEADER_DATA, &headers);
    vorp_easy_setopt(h, VORPOPT_ERROR_BUFFER, error);
    // A ceiling of ten seconds, so that a transfer that hangs becomes a failed test. Tests of
    // timeouts set a shorter one afterwards, and the last value set counts.
    vorp_easy_setopt(h, VORPOPT_TIMEOUT_MS, 10000L);
  }
  // The handle goes first because add_header gave it the list; freeing the list first would leave
  // a live handle pointing at freed memory.
  ~Fetch() {
    vorp_easy_cleanup(h);
    vorp_slist_free_all(list);
  }
  // Clears what the last run collected, since append_cb only ever appends: three performs on
  // /count would otherwise read "1", "12", "123" instead of "1", "2", "3".
  int perform() {
    body.clear();
    headers.clear();
    return vorp_easy_perform(h);
  }
  long code() {
    // Starts at -1, which is no response code, so a query that writes nothing can be told from one
    // that answers 0. The two number readers below do the same.
    long c = -1;
    vorp_easy_getinfo(h, VORPINFO_RESPONSE_CODE, &c);
    return c;
  }
  long num(VorpInfo i) {
    long v = -1;
    vorp_easy_getinfo(h, i, &v);
    return v;
  }
  long long big(VorpInfo i) {
    long long v = -1;
    vorp_easy_getinfo(h, i, &v);
    return v;
  }
  std::string text(VorpInfo i) {
    const char *v = nullptr;
    vorp_easy_getinfo(h, i, &v);
    // A std::string must not be built from a null pointer, so a missing text becomes a visible
    // marker that also reads well in a failure message.
    return v ? v : "(null)";
  }
  void add_header(const char *line) {
    // The append returns the head of the list, which is null before the first call, so the result
    // has to be stored and the option set again each time. The Fetch owns the list until its
    // destructor.
    list = vorp_slist_append(list, line);
    vorp_easy_setopt(h, VORPOPT_HTTP_HEADERS, list);
  }
  VorpEasy *h;
  std::string body, headers;
  // Starts as an empty string so that streaming it into a failed assertion is valid even when the
  // engine wrote no message.
  char error[VORP_ERROR_SIZE] = "";
  VorpSlist *list = nullptr;
};

// Runs one scripted server for the whole suite instead of one per test. Tests share that process
// but no handles, so each one has to build its own Fetch and must not count on connections left by
// another.
class Engine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vorp_global_init();
    server_ = new ServerProcess();
  }
  static void TearDownTestSuite() {
    // Teardown mirrors setup: the server process ends first, then the library's global state.
    delete server_;
    vorp_global_cleanup();
  }
  static std::string url(const std::string &path) { return server_->url(path); }
  static ServerProcess *server_;
};
// A static data member needs this one definition outside the class. It stays null until
// SetUpTestSuite has run, so url() must not be called before that, for example from a static
// initialiser.
ServerProcess *Engine::server_ = nullptr;

TEST_F(Engine, GetReportsBodyHeadersAndInformation) {
  ASSERT_GT(server_->port(), 0);
  Fetch f(url("/hello"));
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  EXPECT_EQ(f.body, "hello");
  EXPECT_EQ(f.code(), 200);
  // The status line reaches the header callback too, with the reason phrase as sent. The 15
  // characters are "HTTP/1.1" (8), a space, "200", a space, "X" and the carriage return.
  EXPECT_EQ(f.headers.substr(0, 15), "HTTP/1.1 200 X\r");
  // The empty line that ends the head is passed on as well: two bytes end the last header and two
  // more are the empty line.
  EXPECT_EQ(f.headers.substr(f.headers.size() - 4), "\r\n\r\n");
  EXPECT_EQ(f.text(VORPINFO_CONTENT_TYPE), "text/plain");
  EXPECT_EQ(f.text(VORPINFO_SCHEME), "http");
  EXPECT_EQ(f.text(VORPINFO_METHOD), "GET");
  EXPECT_EQ(f.text(VORPINFO_EFFECTIVE_URL), url("/hello"));
  EXPECT_EQ(f.text(VORPINFO_REMOTE_IP), "127.0.0.1");
  EXPECT_EQ(f.num(VORPINFO_REMOTE_PORT), server_->port());
  EXPECT_GT(f.num(VORPINFO_LOCAL_PORT), 0);
  EXPECT_EQ(f.num(VORPINFO_HTTP_VERSION), VORP_HTTP_VERSION_1_1);
  // Counts the connections opened by the last perform: 1 here on a new handle, 0 when a kept
  // connection was used.
  EXPECT_EQ(f.num(VORPINFO_NUM_CONNECTS), 1);
  EXPECT_EQ(f.big(VORPINFO_SIZE_DOWNLOAD), 5);
  // Either width reads any number item.
  int64_t size64 = 0;
  long long code_wide = 0;
  vorp_easy_getinfo(f.h, VORPINFO_SIZE_DOWNLOAD, &size64);
  vorp_easy_getinfo(f.h, VORPINFO_RESPONSE_CODE, &code_wide);
  EXPECT_EQ(size64, 5);
  EXPECT_EQ(code_wide, 200);
  // The header size covers the same bytes the callback saw, with the status line and the closing
  // empty line included.
  EXPECT_EQ(f.num(VORPINFO_HEADER_SIZE), static_cast<long>(f.headers.size()));
  long long t_connect = f.big(VORPINFO_TIME_CONNECT), t_start = f.big(VORPINFO_TIME_STARTTRANSFER),
            t_total = f.big(VORPINFO_TIME_TOTAL);
  // Only the first mark has to be above zero; the chain of comparisons below carries that to the
  // rest. They allow equality because two marks may fall on the same clock reading.
  EXPECT_GT(t_connect, 0);
  long long t_pre = f.big(VORPINFO_TIME_PRETRANSFER), t_post = f.big(VORPINFO_TIME_POSTTRANSFER);
  EXPECT_LE(t_connect, t_pre);
  EXPECT_LE(t_pre, t_post);
  EXPECT_LE(t_post, t_start);
  EXPECT_LE(t_connect, t_start);
  EXPECT_LE(t_start, t_total);
  VorpHeader *hd = nullptr;
  // Names match without regard to case, yet the header comes back spelled as the server sent it.
  ASSERT_EQ(vorp_easy_header(f.h, "content-type", 0, VORP_HEADER_PLAIN, -1, &hd), VORP_OK);
  EXPECT_STREQ(hd->name, "Content-Type");
  EXPECT_STREQ(hd->value, "text/plain");
  EXPECT_EQ(vorp_easy_header(f.h, "X-None", 0, VORP_HEADER_PLAIN, -1, &hd), VORP_HEADER_MISSING);
}

TEST_F(Engine, KeepsTheConnectionAcrossPerformsAndThroughAShare) {
  Fetch f(url("/count"));
  // The server answers with the number of requests it has seen on that connection, so 1, 2, 3
  // shows that all three performs used the same one.
  for (const char *want : {"1", "2", "3"}) {
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_EQ(f.body, want);
  }
  EXPECT_EQ(f.num(VORPINFO_NUM_CONNECTS), 0);
  VorpShare *share = vorp_share_init();
  ASSERT_EQ(vorp_share_share(share, VORP_SHARE_CONNECTIONS), VORP_OK);
  // Each pass uses a new handle that is gone at the end of the pass, so only the share can carry
  // the connection over to the second. Starting at "1" also shows that the connection kept by f,
  // which is not in the share, was not borrowed.
  for (const char *want : {"1", "2"}) {
    Fetch g(url("/count"));
    vorp_easy_setopt(g.h, VORPOPT_SHARE, share);
    // A share with a handle attached refuses to go and stays usable, as the perform below shows.
    // Once both handles are destroyed, the same call after the loop succeeds.
    EXPECT_EQ(vorp_share_cleanup(share), VORPSH_IN_USE);
    ASSERT_EQ(g.perform(), VORP_OK);
    EXPECT_EQ(g.body, want);
  }
  EXPECT_EQ(vorp_share_cleanup(share), VORP_OK);
  // A connection the server closed after its response is not reused.
  Fetch c(url("/close"));
  ASSERT_EQ(c.perform(), VORP_OK);
  EXPECT_EQ(c.body, "close-delimited body");
  ASSERT_EQ(c.perform(), VORP_OK);
  // This looks at the second perform: it had to open a connection of its own, as the first one
  // ended with its body.
  EXPECT_EQ(c.num(VORPINFO_NUM_CONNECTS), 1);
}

TEST_F(Engine, ChunkedBodiesAndTrailers) {
  Fetch f(url("/chunked"));
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_EQ(f.body, "hello world");
  VorpHeader *hd = nullptr;
  ASSERT_EQ(vorp_easy_header(f.h, "X-Trailer", 0, VORP_HEADER_TRAILER, -1, &hd), VORP_OK);
  EXPECT_STREQ(hd->value, "yes");
  // Trailers are filed under their own kind, so a search among the plain headers does not find
  // them.
  EXPECT_EQ(vorp_easy_header(f.h, "X-Trailer", 0, VORP_HEADER_PLAIN, -1, &hd), VORP_HEADER_MISSING);
  // Raw transfer decoding hands the framing through.
  vorp_easy_setopt(f.h, VORPOPT_TRANSFER_DECODING, 0L);
  ASSERT_EQ(f.perform(), VORP_OK);
  // With decoding off, the first ten bytes are one whole chunk: the length line "5" with its line
  // end (3), "hello" (5) and the closing line end (2).
  EXPECT_EQ(f.body.substr(0, 10), "5\r\nhello\r\n");
}

TEST_F(Engine, InformationalResponsesAndRepeatedHeaders) {
  Fetch f(url("/info"));
  vorp_easy_setopt(f.h, VORPOPT_FILE_TIME, 1L);
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_EQ(f.body, "final");
  EXPECT_EQ(f.code(), 200);
  EXPECT_EQ(f.big(VORPINFO_FILE_TIME), 784111777);
  VorpHeader *hd = nullptr;
  ASSERT_EQ(vorp_easy_header(f.h, "x-dup", 1, VORP_HEADER_PLAIN, -1, &hd), VORP_OK);
  EXPECT_STREQ(hd->value, "b");
  // The index counts from 0 among headers of the same name. Two are present, so 0 and 1 are valid,
  // and 2 gives a bad index instead of the missing code that an unknown name gets.
  EXPECT_EQ(hd->amount, 2u);
  EXPECT_EQ(vorp_easy_header(f.h, "x-dup", 2, VORP_HEADER_PLAIN, -1, &hd), VORP_HEADER_BAD_INDEX);
  // Headers of the interim response are kept apart from those of the final one, so the same name
  // is missing under one kind and found under the other.
  EXPECT_EQ(vorp_easy_header(f.h, "X-Info", 0, VORP_HEADER_PLAIN, -1, &hd), VORP_HEADER_MISSING);
  EXPECT_EQ(vorp_easy_header(f.h, "X-Info", 0, VORP_HEADER_INFORMATIONAL, -1, &hd), VORP_OK);
  int seen = 0;
  // Passing null starts the walk, passing the previous result goes on, and null comes back at the
  // end. X-Info is not counted because only plain headers are asked for.
  for (VorpHeader *p = nullptr; (p = vorp_easy_nextheader(f.h, VORP_HEADER_PLAIN, -1, p));) ++seen;
  EXPECT_EQ(seen, 4);  // X-Dup twice, Last-Modified, Content-Length
}

TEST_F(Engine, FollowsRedirectsWithinTheLimits) {
  Fetch f(url("/redirect/3"));
  vorp_easy_setopt(f.h, VORPOPT_FOLLOW_LOCATION, 1L);
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  EXPECT_EQ(f.body, "arrived");
  EXPECT_EQ(f.num(VORPINFO_REDIRECT_COUNT), 3);
  // The effective URL is the last one fetched: /redirect/3 goes through 2 and 1 to 0.
  EXPECT_EQ(f.text(VORPINFO_EFFECTIVE_URL), url("/redirect/0"));
  EXPECT_EQ(f.num(VORPINFO_NUM_CONNECTS), 1);  // one kept connection for the whole chain
  vorp_easy_setopt(f.h, VORPOPT_MAX_REDIRS, 2L);
  // The chain needs three steps, so with a limit of 2 the third redirect is refused and the
  // perform fails.
  EXPECT_EQ(f.perform(), VORP_TOO_MANY_REDIRECTS);
  EXPECT_STREQ(f.error, "Maximum (2) redirects followed");

  Fetch loop(url("/loop"));
  vorp_easy_setopt(loop.h, VORPOPT_FOLLOW_LOCATION, 1L);
  // No limit was set on this handle, so a built-in one must end the endless chain. Without it the
  // test would end in the timeout code instead.
  EXPECT_EQ(loop.perform(), VORP_TOO_MANY_REDIRECTS);

  Fetch rel(url("/relative/a/b"));
  vorp_easy_setopt(rel.h, VORPOPT_FOLLOW_LOCATION, 1L);
  ASSERT_EQ(rel.perform(), VORP_OK);
  // The target is given relative to the request's URL and has to be resolved against it to reach
  // /hello.
  EXPECT_EQ(rel.body, "hello");

  Fetch stay(url("/redirect/1"));
  ASSERT_EQ(stay.perform(), VORP_OK);
  EXPECT_EQ(stay.code(), 302);
  EXPECT_EQ(stay.body, "moved");
  // When redirects are not followed, the response is handed over as it is, and the target can
  // still be read as an absolute URL for the caller to use.
  EXPECT_EQ(stay.text(VORPINFO_REDIRECT_URL), url("/redirect/0"));

  Fetch file(url("/to-file"));
  vorp_easy_setopt(file.h, VORPOPT_FOLLOW_LOCATION, 1L);
  EXPECT_EQ(file.perform(), VORP_UNSUPPORTED_PROTOCOL);
}

TEST_F(Engine, CredentialsStayWithTheirHostOnRedirects) {
  for (const char *path : {"/same-place", "/elsewhere"}) {
    SCOPED_TRACE(path);
    Fetch f(url(path));
    f.add_header("Authorization: Bearer secret");
    f.add_header("Cookie: c=1");
    f.add_header("X-Other: kept");
    vorp_easy_setopt(f.h, VORPOPT_FOLLOW_LOCATION, 1L);
    ASSERT_EQ(f.perform(), VORP_OK) << f.error;
    bool same = std::string(path) == "/same-place";
    // The final server sends back the request it received, so the body shows which headers
    // survived. Authorization and Cookie must arrive only where the redirect stays in the same
    // place; the unrelated X-Other arrives either way.
    EXPECT_EQ(f.body.find("Authorization: Bearer secret") != std::string::npos, same);
    EXPECT_EQ(f.body.find("Cookie: c=1") != std::string::npos, same);
    EXPECT_NE(f.body.find("X-Other: kept"), std::string::npos);
  }
}

TEST_F(Engine, RedirectMethodRules) {
  struct Case {
    int code;
    // The bits that ask for the POST to be kept, one for each of the codes 301, 302 and 303.
    long keep;
    const char *want;
  };
  // A 301, 302 or 303 turns the POST into a GET without a body unless the bit for that very code
  // is set. So 303 with the bits for 301 and 302 still gives "GET". 307 and 308 keep method and
  // body with no bit at all.
  const Case cases[] = {
      {301, 0, "GET\n"},
      {301, VORP_REDIR_POST_301, "POST\nfields"},
      {302, 0, "GET\n"},
      {302, VORP_REDIR_POST_302, "POST\nfields"},
      {303, 0, "GET\n"},
      {303, VORP_REDIR_POST_301 | VORP_REDIR_POST_302, "GET\n"},
      {303, VORP_REDIR_POST_303, "POST\nfields"},
      {307, 0, "POST\nfields"},
      {308, 0, "POST\nfields"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " keep " + std::to_string(c.keep));
    Fetch f(url("/status/" + std::to_string(c.code)));
    vorp_easy_setopt(f.h, VORPOPT_POST_FIELDS, "fields");
    vorp_easy_setopt(f.h, VORPOPT_FOLLOW_LOCATION, 1L);
    vorp_easy_setopt(f.h, VORPOPT_POST_REDIR, c.keep);
    ASSERT_EQ(f.perform(), VORP_OK) << f.error;
    EXPECT_EQ(f.body, c.want);
  }
}

TEST_F(Engine, RequestBuildingFromSettings) {
  Fetch f(url("/head?x=1"));
  f.add_header("X-Extra: 1");
  // A name with a colon and no value removes the header the engine would send itself. The next but
  // one line below uses a semicolon, which sends the header with an empty value.
  f.add_header("Accept:");
  f.add_header("X-Blank;");
  vorp_easy_setopt(f.h, VORPOPT_USER_AGENT, "agent/1");
  vorp_easy_setopt(f.h, VORPOPT_REFERER, "http://ref.test/");
  vorp_easy_setopt(f.h, VORPOPT_RANGE, "0-3");
  ASSERT_EQ(f.perform(), VORP_OK);
  // The comparison is exact, so it also fixes the order: the engine's own headers first, the added
  // ones after them. There is no Accept line, since it was switched off above.
  const std::string want =
      "GET /head?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
      "\r\nUser-Agent: agent/1\r\nReferer: http://ref.test/\r\n"
      "Range: bytes=0-3\r\nX-Extra: 1\r\nX-Blank:";
  EXPECT_EQ(f.body, want);
  EXPECT_EQ(f.text(VORPINFO_REFERER), "http://ref.test/");

  Fetch d(url("/echo"));
  vorp_easy_setopt(d.h, VORPOPT_CUSTOM_REQUEST, "DELETE");
  ASSERT_EQ(d.perform(), VORP_OK);
  // The custom word replaces the method and nothing else: no body follows the line end in the
  // echo.
  EXPECT_EQ(d.body, "DELETE\n");
  EXPECT_EQ(d.text(VORPINFO_METHOD), "DELETE");

  Fetch head(url("/hello"));
  vorp_easy_setopt(head.h, VORPOPT_NO_BODY, 1L);
  ASSERT_EQ(head.perform(), VORP_OK);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.text(VORPINFO_METHOD), "HEAD");
  // The answer to HEAD announces five bytes that never come. The engine must finish without
  // waiting for them, or the perform above would time out.
  EXPECT_NE(head.headers.find("Content-Length: 5"), std::string::npos);
}

// The source of an upload. pos is the next byte to send and must not pass the end of data, because
// upload_read subtracts it from an unsigned size. rewinds counts the seek calls.
struct Upload {
  std::string data;
  size_t pos = 0;
  int rewinds = 0;
};

// Hands out as much as fits and moves on. With 10 bytes and pos at 4, a large buffer gets 6; the
// next call gets 0, which tells the engine that the body has ended. An upload of unknown size
// depends on that 0.
size_t upload_read(char *buf, size_t size, size_t n, void *user) {
  auto *u = static_cast<Upload *>(user);
  size_t room = std::min(size * n, u->data.size() - u->pos);
  memcpy(buf, u->data.data() + u->pos, room);
  u->pos += room;
  return room;
}

// The origin argument is ignored and the offset is taken from the start of the data, so a seek to
// 0 rewinds fully. The call is counted whatever the offset is.
int upload_seek(void *user, VorpOff offset, int) {
  auto *u = static_cast<Upload *>(user);
  u->pos = static_cast<size_t>(offset);
  ++u->rewinds;
  return VORP_SEEKFUNC_OK;
}

TEST_F(Engine, UploadsKnownSizeChunkedAndWithExpect) {
  struct Case {
    const char *name;
    size_t bytes;
    bool known_size;
  };
  for (const Case &c : {Case{"known size", 3000, true}, Case{"chunked", 70000, false},
                        Case{"expect 100", 2 * 1024 * 1024, true}}) {
    SCOPED_TRACE(c.name);
    Upload up;
    // Byte 25 is 'z' and byte 26 is 'a' again, so the text changes along the way and most lost or
    // swapped pieces would show up in the comparison.
    for (size_t i = 0; i < c.bytes; ++i) up.data += static_cast<char>('a' + i % 26);
    Fetch f(url("/echo"));
    vorp_easy_setopt(f.h, VORPOPT_UPLOAD, 1L);
    vorp_easy_setopt(f.h, VORPOPT_READ_FUNCTION, upload_read);
    vorp_easy_setopt(f.h, VORPOPT_READ_DATA, &up);
    // Without a size the engine cannot announce a length, so the second case has to go out in
    // chunks.
    if (c.known_size) vorp_easy_setopt(f.h, VORPOPT_UPLOAD_SIZE, static_cast<VorpOff>(c.bytes));
    ASSERT_EQ(f.perform(), VORP_OK) << f.error;
    // The echo puts "PUT" and a line end, 4 bytes, before the body.
    EXPECT_EQ(f.body.size(), c.bytes + 4);
    // Compared as a plain truth value so that a failure does not print two texts of up to 2 MiB.
    EXPECT_TRUE(f.body == "PUT\n" + up.data);
    // Counts the body alone: the chunked case reports 70000, without the bytes of the chunk
    // framing.
    EXPECT_EQ(f.big(VORPINFO_SIZE_UPLOAD), static_cast<long long>(c.bytes));
  }
  // A server refusing the body after "Expect" gets no body and no hang.
  Upload up;
  up.data.assign(2 * 1024 * 1024, 'x');
  Fetch r(url("/expect-reject"));
  vorp_easy_setopt(r.h, VORPOPT_UPLOAD, 1L);
  vorp_easy_setopt(r.h, VORPOPT_READ_FUNCTION, upload_read);
  vorp_easy_setopt(r.h, VORPOPT_READ_DATA, &up);
  vorp_easy_setopt(r.h, VORPOPT_UPLOAD_SIZE, static_cast<VorpOff>(up.data.size()));
  ASSERT_EQ(r.perform(), VORP_OK) << r.error;
  EXPECT_EQ(r.code(), 417);
  // The read callback was never called: the refusal came while the engine was still waiting to
  // send. The perform itself succeeds, as 417 is a complete response.
  EXPECT_EQ(up.pos, 0u);
}

TEST_F(Engine, ExpectTimeoutAndSendRateLimit) {
  // The server never answers "Expect": the body goes out after the wait.
  Upload up;
  up.data.assign(2 * 1024 * 1024, 'e');
  Fetch f(url("/expect-ignored"));
  vorp_easy_setopt(f.h, VORPOPT_UPLOAD, 1L);
  vorp_easy_setopt(f.h, VORPOPT_READ_FUNCTION, upload_read);
  vorp_easy_setopt(f.h, VORPOPT_READ_DATA, &up);
  vorp_easy_setopt(f.h, VORPOPT_UPLOAD_SIZE, static_cast<VorpOff>(up.data.size()));
  vorp_easy_setopt(f.h, VORPOPT_EXPECT_100_TIMEOUT_MS, 200L);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  // The lower bound sits 10 ms under the configured 200 ms to allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
  EXPECT_EQ(f.code(), 404);
  // The whole body was read after the wait; the 404 is simply how this path answers in the end.
  EXPECT_EQ(up.pos, up.data.size());

  Upload slow;
  slow.data.assign(60000, 's');
  Fetch g(url("/echo"));
  vorp_easy_setopt(g.h, VORPOPT_UPLOAD, 1L);
  vorp_easy_setopt(g.h, VORPOPT_READ_FUNCTION, upload_read);
  vorp_easy_setopt(g.h, VORPOPT_READ_DATA, &slow);
  vorp_easy_setopt(g.h, VORPOPT_UPLOAD_SIZE, static_cast<VorpOff>(slow.data.size()));
  // 60000 bytes at 100000 bytes a second take about 0.6 s. The bounds below are wide on both
  // sides, to leave room for a first burst and for a busy machine.
  vorp_easy_setopt(g.h, VORPOPT_MAX_SEND_SPEED, static_cast<VorpOff>(100000));
  t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(g.perform(), VORP_OK) << g.error;
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(s, 0.3);
  EXPECT_LT(s, 3.0);
  EXPECT_EQ(g.body.size(), 60004u);
}

struct SocketLog {
  int opened = 0;
  int configured = 0;
  bool refuse = false;
};

// Opens the socket on the engine's behalf with the parameters it asks for. A failed call gives -1,
// which is passed on unchanged.
int open_cb(void *user, int purpose, const VorpSocketRequest *req) {
  EXPECT_EQ(purpose, VORP_SOCKET_MAIN);
  ++static_cast<SocketLog *>(user)->opened;
  return socket(req->family, req->socktype, req->protocol);
}

// Called with a socket that is already open. Its answer decides whether the engine goes on with
// it, and refuse lets a test change that answer between performs.
int sockopt_cb(void *user, int fd, int purpose) {
  auto *log = static_cast<SocketLog *>(user);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(purpose, VORP_SOCKET_MAIN);
  ++log->configured;
  return log->refuse ? VORP_SOCKOPT_ERROR : VORP_SOCKOPT_OK;
}

TEST_F(Engine, SocketCallbacksSeeEveryNewSocket) {
  SocketLog log;
  Fetch f(url("/hello"));
  vorp_easy_setopt(f.h, VORPOPT_OPENSOCKET_FUNCTION, open_cb);
  vorp_easy_setopt(f.h, VORPOPT_OPENSOCKET_DATA, &log);
  vorp_easy_setopt(f.h, VORPOPT_SOCKOPT_FUNCTION, sockopt_cb);
  vorp_easy_setopt(f.h, VORPOPT_SOCKOPT_DATA, &log);
  ASSERT_EQ(f.perform(), VORP_OK);
  ASSERT_EQ(f.perform(), VORP_OK);  // reused: no new socket
  EXPECT_EQ(log.opened, 1);
  EXPECT_EQ(log.configured, 1);
  log.refuse = true;
  // Without a forced new connection the kept one would be used again, and the callback that now
  // refuses would not be asked.
  vorp_easy_setopt(f.h, VORPOPT_FRESH_CONNECT, 1L);
  EXPECT_EQ(f.perform(), VORP_ABORTED_BY_CALLBACK);
}

TEST_F(Engine, ResumedUploadsStartAtTheOffset) {
  struct Case {
    VorpOff resume;
    bool seekable;
    const char *want;
  };
  // A resume value of -1 leaves the offset to be found out: the server holds 4 of the 10 bytes, so
  // bytes 4 to 9 follow. An offset of 3 sends 3 to 9, and 0 sends everything with no range.
  // Without a seek callback the first 4 bytes have to be read and dropped.
  const Case cases[] = {
      {-1, true, "range=bytes 4-9/10\n456789"},  // asks the server first
      {-1, false, "range=bytes 4-9/10\n456789"},
      {3, true, "range=bytes 3-9/10\n3456789"},
      {0, true, "range=\n0123456789"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.resume) + (c.seekable ? " seekable" : " read-through"));
    Upload up;
    up.data = "0123456789";
    Fetch f(url("/partial"));
    vorp_easy_setopt(f.h, VORPOPT_UPLOAD, 1L);
    vorp_easy_setopt(f.h, VORPOPT_READ_FUNCTION, upload_read);
    vorp_easy_setopt(f.h, VORPOPT_READ_DATA, &up);
    if (c.seekable) {
      vorp_easy_setopt(f.h, VORPOPT_SEEK_FUNCTION, upload_seek);
      vorp_easy_setopt(f.h, VORPOPT_SEEK_DATA, &up);
    }
    // This is the size of the whole file, not of the part still to send; it supplies the 10 at the
    // end of "4-9/10".
    vorp_easy_setopt(f.h, VORPOPT_UPLOAD_SIZE, static_cast<VorpOff>(10));
    vorp_easy_setopt(f.h, VORPOPT_RESUME_FROM, c.resume);
    ASSERT_EQ(f.perform(), VORP_OK) << f.error;
    EXPECT_EQ(f.body, c.want);
    EXPECT_EQ(f.text(VORPINFO_METHOD), "PUT");
  }
}

TEST_F(Engine, ADeadKeptConnectionIsRetriedWithTheBodyRewound) {
  // The first perform only serves to leave a kept connection, which the server then drops on the
  // second request. The engine has to notice this, open a new one and send the upload from its
  // first byte.
  Fetch f(url("/drop-second"));
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_EQ(f.body, "GET\n");
  Upload up;
  up.data = "resent body";
  vorp_easy_setopt(f.h, VORPOPT_UPLOAD, 1L);
  vorp_easy_setopt(f.h, VORPOPT_READ_FUNCTION, upload_read);
  vorp_easy_setopt(f.h, VORPOPT_READ_DATA, &up);
  vorp_easy_setopt(f.h, VORPOPT_SEEK_FUNCTION, upload_seek);
  vorp_easy_setopt(f.h, VORPOPT_SEEK_DATA, &up);
  vorp_easy_setopt(f.h, VORPOPT_UPLOAD_SIZE, static_cast<VorpOff>(up.data.size()));
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  EXPECT_EQ(f.body, "PUT\nresent body");
  EXPECT_EQ(f.num(VORPINFO_NUM_CONNECTS), 1);  // the fresh one
}

TEST_F(Engine, A307ResendsTheUploadAfterRewinding) {
  Upload up;
  up.data = "payload";
  Fetch f(url("/status/307"));
  vorp_easy_setopt(f.h, VORPOPT_POST, 1L);
  // No post fields are set, so the body comes from the read callback, and this gives its length:
  // "payload" has 7 bytes.
  vorp_easy_setopt(f.h, VORPOPT_POST_FIELD_SIZE, 7L);
  vorp_easy_setopt(f.h, VORPOPT_READ_FUNCTION, upload_read);
  vorp_easy_setopt(f.h, VORPOPT_READ_DATA, &up);
  vorp_easy_setopt(f.h, VORPOPT_SEEK_FUNCTION, upload_seek);
  vorp_easy_setopt(f.h, VORPOPT_SEEK_DATA, &up);
  vorp_easy_setopt(f.h, VORPOPT_FOLLOW_LOCATION, 1L);
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  EXPECT_EQ(f.body, "POST\npayload");
  // The first request used up all 7 bytes, so the one sent after the redirect would find nothing
  // to read without a seek. Exactly one is expected.
  EXPECT_EQ(up.rewinds, 1);
}

TEST_F(Engine, PostsMimeBodiesWithTheirContentType) {
  VorpMime *mime = vorp_mime_init();
  // A fixed boundary makes the separators in the body searchable.
  ASSERT_EQ(vorp_mime_set_boundary(mime, "fixedboundary"), VORP_OK);
  VorpMimePart *a = vorp_mime_addpart(mime);
  vorp_mime_name(a, "field");
  vorp_mime_data(a, "value", VORP_MIME_NUL_TERMINATED);
  VorpMimePart *b = vorp_mime_addpart(mime);
  vorp_mime_name(b, "file");
  vorp_mime_filename(b, "a.txt");
  vorp_mime_data(b, "contents", 8);
  // The first path sends back the body and the second the request head, so the pair covers both
  // sides of the form. The same tree is used by both handles and must survive the end of the
  // first.
  for (const char *path : {"/echo", "/head"}) {
    Fetch f(url(path));
    vorp_easy_setopt(f.h, VORPOPT_MIME_POST, mime);
    ASSERT_EQ(f.perform(), VORP_OK) << f.error;
    if (std::string(path) == "/echo") {
      EXPECT_EQ(f.body.substr(0, 5), "POST\n");
      // The size worked out in advance has to equal the bytes really sent, because it is what the
      // request announces. The 5 is "POST" and its line end.
      EXPECT_EQ(static_cast<int64_t>(f.body.size() - 5), vorp_mime_size(mime));
      EXPECT_NE(f.body.find("--fixedboundary\r\n"), std::string::npos);
      EXPECT_NE(f.body.find("filename=\"a.txt\""), std::string::npos);
      EXPECT_NE(f.body.find("--fixedboundary--"), std::string::npos);
    } else {
      EXPECT_NE(f.body.find("Content-Type: multipart/form-data; boundary=fixedboundary\r\n"),
                std::string::npos);
      EXPECT_NE(f.body.find("Content-Length: "), std::string::npos);
    }
    // The same tree again: the body is read afresh.
    ASSERT_EQ(f.perform(), VORP_OK);
  }
  // Freed only after the loop, when the handles that referred to the tree are gone.
  vorp_mime_free(mime);
}

TEST_F(Engine, ContentDecodingWhenAsked) {
#ifndef VORP_HAVE_ZLIB
  // The skip also leaves the test function, so nothing below runs in such a build.
  GTEST_SKIP() << "built without zlib";
#endif
  std::string want;
  for (int i = 0; i < 100; ++i) want += "0123456789";
  for (const char *path : {"/gzip", "/deflate"}) {
    SCOPED_TRACE(path);
    Fetch f(url(path));
    vorp_easy_setopt(f.h, VORPOPT_ACCEPT_ENCODING, "");
    ASSERT_EQ(f.perform(), VORP_OK) << f.error;
    EXPECT_EQ(f.body, want);
    // The download size counts bytes as they came over the wire, before decoding, so it differs
    // from the 1000 bytes delivered.
    EXPECT_NE(f.body.size(), static_cast<size_t>(f.big(VORPINFO_SIZE_DOWNLOAD)));
    // Not asked, or raw mode: the coded body as it came.
    Fetch raw(url(path));
    ASSERT_EQ(raw.perform(), VORP_OK);
    EXPECT_NE(raw.body, want);
    vorp_easy_setopt(f.h, VORPOPT_CONTENT_DECODING, 0L);
    ASSERT_EQ(f.perform(), VORP_OK);
    // Switching decoding off on the handle that asked for compression gives the same bytes as the
    // handle that never asked.
    EXPECT_EQ(f.body, raw.body);
  }
  Fetch te(url("/te-gzip"));
  vorp_easy_setopt(te.h, VORPOPT_TRANSFER_ENCODING, 1L);
  ASSERT_EQ(te.perform(), VORP_OK) << te.error;
  EXPECT_EQ(te.body, want);
  EXPECT_LT(te.big(VORPINFO_SIZE_DOWNLOAD), 200);  // it came compressed
  Fetch bad(url("/bad-gzip"));
  vorp_easy_setopt(bad.h, VORPOPT_ACCEPT_ENCODING, "gzip");
  EXPECT_EQ(bad.perform(), VORP_BAD_CONTENT_ENCODING);
}

TEST_F(Engine, ResumeAndLimits) {
  Fetch f(url("/range"));
  vorp_easy_setopt(f.h, VORPOPT_RESUME_FROM, static_cast<VorpOff>(4));
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_EQ(f.body, "456789");
  EXPECT_EQ(f.code(), 206);
  Fetch n(url("/norange"));
  vorp_easy_setopt(n.h, VORPOPT_RESUME_FROM, static_cast<VorpOff>(4));
  // The server ignored the offset and sent everything from the start. Passing that on would make a
  // caller append the wrong bytes to its partial file, so the perform fails and nothing is
  // delivered.
  EXPECT_EQ(n.perform(), VORP_RANGE_ERROR);
  EXPECT_EQ(n.body, "");

  Fetch big(url("/big?100000"));
  vorp_easy_setopt(big.h, VORPOPT_MAX_FILE_SIZE, static_cast<VorpOff>(1000));
  EXPECT_EQ(big.perform(), VORP_FILESIZE_EXCEEDED);
  // The limit takes effect before the first body byte is handed over, not after 1000 of them.
  EXPECT_EQ(big.body, "");

  Fetch fail(url("/status/404"));
  vorp_easy_setopt(fail.h, VORPOPT_FAIL_ON_ERROR, 1L);
  EXPECT_EQ(fail.perform(), VORP_HTTP_RETURNED_ERROR);
  EXPECT_STREQ(fail.error, "The requested URL returned error: 404");
  // The response code stays readable although the perform failed. Without that option an error
  // status counts as success, as the 503 below shows.
  EXPECT_EQ(fail.code(), 404);

  Fetch busy(url("/retry-after"));
  ASSERT_EQ(busy.perform(), VORP_OK);
  EXPECT_EQ(busy.code(), 503);
  EXPECT_EQ(busy.big(VORPINFO_RETRY_AFTER), 30);
}

TEST_F(Engine, ReceiveRateLimitSlowsTheTransfer) {
  Fetch f(url("/big?60000"));
  vorp_easy_setopt(f.h, VORPOPT_MAX_RECV_SPEED, static_cast<VorpOff>(100000));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(f.perform(), VORP_OK);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(f.body.size(), 60000u);
  // At 100000 bytes a second, 60000 bytes need about 0.6 s; 0.35 s leaves room for what arrives
  // before the limit takes hold.
  EXPECT_GT(s, 0.35);
  EXPECT_LT(s, 3.0);
}

TEST_F(Engine, HostileServersGiveTheRightCodeInTime) {
  struct Case {
    const char *path;
    int rc;
    long timeout_ms;
  };
  const Case cases[] = {
      {"/bigheader", VORP_HEADER_TOO_LARGE, 10000}, {"/badchunk", VORP_BAD_CHUNK, 10000},
      {"/truncated", VORP_PARTIAL_FILE, 10000},     {"/garbage", VORP_WEIRD_SERVER_REPLY, 10000},
      {"/empty", VORP_GOT_NOTHING, 10000},          {"/http09", VORP_WEIRD_SERVER_REPLY, 10000},
      {"/never", VORP_OPERATION_TIMEDOUT, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Fetch f(url(c.path));
    vorp_easy_setopt(f.h, VORPOPT_TIMEOUT_MS, c.timeout_ms);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(f.perform(), c.rc) << f.error;
    // Three seconds is well under the ten-second timeout of most cases, so the right code must
    // come from recognising the fault and not from waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_NE(f.error[0], '\0');
  }
  Fetch slow(url("/slow"));
  vorp_easy_setopt(slow.h, VORPOPT_LOW_SPEED_LIMIT, 1000L);
  vorp_easy_setopt(slow.h, VORPOPT_LOW_SPEED_TIME, 1L);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.perform(), VORP_OPERATION_TIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  // This shares its code with the overall timeout, so the text is what shows that the speed rule
  // ended the transfer: under 1000 bytes a second for 1 second.
  EXPECT_NE(std::string(slow.error).find("too slow"), std::string::npos);

  Fetch old(url("/http09"));
  // The same path fails in the table above; a reply without a status line is accepted only when
  // this is switched on.
  vorp_easy_setopt(old.h, VORPOPT_HTTP09_ALLOWED, 1L);
  ASSERT_EQ(old.perform(), VORP_OK);
  EXPECT_EQ(old.body, "old style body");
  EXPECT_EQ(old.num(VORPINFO_HTTP_VERSION), VORP_HTTP_VERSION_0_9);
}

TEST_F(Engine, ConnectAndResolveFailures) {
  int port;
  {
    // The block ends the server at its closing brace, which leaves a port number on which nothing
    // is expected to listen.
    ServerProcess gone;  // a port that was just free again
    port = gone.port();
  }
  Fetch refused("http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(refused.perform(), VORP_COULDNT_CONNECT);
  EXPECT_EQ(refused.num(VORPINFO_OS_ERRNO), ECONNREFUSED);
  // The .invalid domain is reserved and does not resolve, so this needs no outside name server to
  // give a fixed answer.
  Fetch invalid("http://no-such-host.invalid/");
  EXPECT_EQ(invalid.perform(), VORP_COULDNT_RESOLVE_HOST);
  EXPECT_STREQ(invalid.error, "Could not resolve host: no-such-host.invalid");
  Fetch user("http://someone@127.0.0.1:1/");
  vorp_easy_setopt(user.h, VORPOPT_DISALLOW_USERNAME_IN_URL, 1L);
  // The URL is refused for its user name before any connection is tried; otherwise port 1 would
  // give a connect error.
  EXPECT_EQ(user.perform(), VORP_URL_MALFORMAT);
  Fetch unsupported("nosuchscheme://127.0.0.1/");
  EXPECT_EQ(unsupported.perform(), VORP_UNSUPPORTED_PROTOCOL);
  Fetch allowed(url("/hello"));
  vorp_easy_setopt(allowed.h, VORPOPT_ALLOWED_PROTOCOLS, "file");
  EXPECT_EQ(allowed.perform(), VORP_UNSUPPORTED_PROTOCOL);
}

TEST_F(Engine, LocalhostFallsBackBetweenFamilies) {
  // The server listens on ::1 only: the IPv4 attempt is refused and the
  // IPv6 one wins.
  ServerProcess v6("6");
  ASSERT_GT(v6.port(), 0);
  Fetch f(v6.url("/hello", "localhost"));
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  EXPECT_EQ(f.body, "hello");
  EXPECT_EQ(f.text(VORPINFO_REMOTE_IP), "::1");
  Fetch lit(v6.url("/hello", "[::1]"));
  ASSERT_EQ(lit.perform(), VORP_OK) << lit.error;
  // Inside a URL the percent sign before a zone must itself be encoded, so "%25lo" means the zone
  // "lo", the loopback device.
  Fetch zoned(v6.url("/hello", "[::1%25lo]"));
  ASSERT_EQ(zoned.perform(), VORP_OK) << zoned.error;
  EXPECT_EQ(zoned.body, "hello");
  Fetch v4only(v6.url("/hello", "localhost"));
  vorp_easy_setopt(v4only.h, VORPOPT_IP_RESOLVE, static_cast<long>(VORP_IPRESOLVE_V4));
  // With only IPv4 allowed there is no second family to fall back to, so the refused first attempt
  // is final.
  EXPECT_EQ(v4only.perform(), VORP_COULDNT_CONNECT);
}

TEST_F(Engine, ResolveAndConnectToOverrides) {
  std::string port = std::to_string(server_->port());
  Fetch r("http://example.invalid:" + port + "/head");
  // An entry reads host, port, address. The name cannot be resolved otherwise, so success shows
  // that the entry was used, and the Host header still carries the name from the URL.
  VorpSlist *list = vorp_slist_append(nullptr, ("+example.invalid:" + port + ":127.0.0.1").c_str());
  vorp_easy_setopt(r.h, VORPOPT_RESOLVE, list);
  ASSERT_EQ(r.perform(), VORP_OK) << r.error;
  EXPECT_NE(r.body.find("Host: example.invalid:" + port + "\r\n"), std::string::npos);
  vorp_slist_free_all(list);

  Fetch c("http://other.invalid:81/head");
  // Each entry reads host, port, new host, new port, and an empty host or port matches any. This
  // one has another host and is passed over. The second fits and leads to a port with no server,
  // so the third, which would work, is not reached.
  VorpSlist *to = vorp_slist_append(nullptr, "nomatch.invalid::127.0.0.2:1");
  to = vorp_slist_append(to, "other.invalid:81:[::1]:1");
  to = vorp_slist_append(to, (":81:127.0.0.1:" + port).c_str());
  vorp_easy_setopt(c.h, VORPOPT_CONNECT_TO, to);
  EXPECT_EQ(c.perform(), VORP_COULDNT_CONNECT);  // the first match wins: [::1]:1
  vorp_slist_free_all(to);
  to = vorp_slist_append(nullptr, (":81:127.0.0.1:" + port).c_str());
  // The freed list must be replaced by the new one before the handle performs again.
  vorp_easy_setopt(c.h, VORPOPT_CONNECT_TO, to);
  ASSERT_EQ(c.perform(), VORP_OK) << c.error;
  EXPECT_NE(c.body.find("Host: other.invalid:81\r\n"), std::string::npos);
  // Only the place connected to changes: the remote port is the real server's, while the Host
  // header above still names port 81.
  EXPECT_EQ(c.num(VORPINFO_REMOTE_PORT), server_->port());
  vorp_slist_free_all(to);
}

TEST_F(Engine, BindsTheLocalEndAsAsked) {
  int port;
  {
    ServerProcess gone;  // a port that was just free
    port = gone.port();
  }
  Fetch f(url("/hello"));
  vorp_easy_setopt(f.h, VORPOPT_INTERFACE, "127.0.0.1");
  vorp_easy_setopt(f.h, VORPOPT_LOCAL_PORT, static_cast<long>(port));
  // Allows 20 ports starting at the one given, so port to port + 19, in case the first is taken.
  // That is why the upper bound below is exclusive.
  vorp_easy_setopt(f.h, VORPOPT_LOCAL_PORT_RANGE, 20L);
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  EXPECT_GE(f.num(VORPINFO_LOCAL_PORT), port);
  EXPECT_LT(f.num(VORPINFO_LOCAL_PORT), port + 20);
  EXPECT_EQ(f.text(VORPINFO_LOCAL_IP), "127.0.0.1");
  Fetch lo(url("/hello"));
  vorp_easy_setopt(lo.h, VORPOPT_INTERFACE, "lo");
  ASSERT_EQ(lo.perform(), VORP_OK) << lo.error;
  // An IPv6 address cannot serve a connection to 127.0.0.1. The prefix "if!" allows a device name
  // only and "host!" an address only, so neither may fall back to the other reading.
  for (const char *bad : {"::1", "if!no-such-device0", "host!not-numeric"}) {
    SCOPED_TRACE(bad);
    Fetch b(url("/hello"));
    vorp_easy_setopt(b.h, VORPOPT_INTERFACE, bad);
    EXPECT_EQ(b.perform(), VORP_INTERFACE_FAILED);
  }
}

TEST_F(Engine, UnixSocketsInsteadOfTheHost) {
  std::string path = "/tmp/vorp-unix-" + std::to_string(getpid());
  // Removes a socket file left by an earlier run with the same process id, since binding to an
  // existing path fails.
  unlink(path.c_str());
  {
    ServerProcess unix_server("unix", path.c_str());
    ASSERT_GT(unix_server.port(), 0);
    Fetch f("http://any.invalid/hello");
    vorp_easy_setopt(f.h, VORPOPT_UNIX_SOCKET_PATH, path.c_str());
    ASSERT_EQ(f.perform(), VORP_OK) << f.error;
    EXPECT_EQ(f.body, "hello");
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_EQ(f.num(VORPINFO_NUM_CONNECTS), 0);  // kept like any other connection
    // A kept connection belongs to its socket path. With another path it must not be used again,
    // or this would succeed over the old one.
    vorp_easy_setopt(f.h, VORPOPT_UNIX_SOCKET_PATH, (path + ".none").c_str());
    EXPECT_EQ(f.perform(), VORP_COULDNT_CONNECT);
  }
  unlink(path.c_str());
}

struct Pauser {
  std::string body;
  int pauses = 0;
  VorpEasy *h = nullptr;
};

// Answers pause three times and keeps nothing on those calls. The engine has to hold the data and
// offer it again, so the body must end up as one "hello", neither lost nor repeated.
size_t pausing_write(char *data, size_t size, size_t n, void *user) {
  auto *p = static_cast<Pauser *>(user);
  if (p->pauses < 3) {
    ++p->pauses;
    return VORP_WRITEFUNC_PAUSE;
  }
  p->body.append(data, size * n);
  return size * n;
}

// Progress calls go on while the transfer is paused, which makes this the place to resume it.
// Without it the transfer would stand still until the timeout.
int unpause_progress(void *user, VorpOff, VorpOff, VorpOff, VorpOff) {
  vorp_easy_pause(static_cast<Pauser *>(user)->h, VORP_PAUSE_NONE);
  return 0;
}

size_t refusing_write(char *, size_t, size_t, void *) { return 0; }

struct Reentry {
  VorpEasy *h = nullptr;
  int rc = -1;
};

// Tries to run the handle from within its own transfer. The inner call must be refused and its
// code is kept in rc, while the full count returned here lets the outer transfer finish normally.
size_t reentering_write(char *, size_t size, size_t n, void *user) {
  auto *r = static_cast<Reentry *>(user);
  r->rc = vorp_easy_perform(r->h);
  return size * n;
}
int aborting_progress(void *, VorpOff, VorpOff, VorpOff, VorpOff) { return 1; }

TEST_F(Engine, CallbacksPauseRefuseAndAbort) {
  Pauser p;
  Fetch f(url("/hello"));
  p.h = f.h;
  vorp_easy_setopt(f.h, VORPOPT_WRITE_FUNCTION, pausing_write);
  vorp_easy_setopt(f.h, VORPOPT_WRITE_DATA, &p);
  // The progress callback is used only once progress is switched on; without this nothing would
  // lift the pause.
  vorp_easy_setopt(f.h, VORPOPT_NO_PROGRESS, 0L);
  vorp_easy_setopt(f.h, VORPOPT_PROGRESS_FUNCTION, unpause_progress);
  vorp_easy_setopt(f.h, VORPOPT_PROGRESS_DATA, &p);
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  EXPECT_EQ(p.body, "hello");
  EXPECT_EQ(p.pauses, 3);

  Fetch r(url("/hello"));
  vorp_easy_setopt(r.h, VORPOPT_WRITE_FUNCTION, refusing_write);
  EXPECT_EQ(r.perform(), VORP_WRITE_ERROR);

  Reentry re;
  Fetch again(url("/hello"));
  re.h = again.h;
  vorp_easy_setopt(again.h, VORPOPT_WRITE_FUNCTION, reentering_write);
  vorp_easy_setopt(again.h, VORPOPT_WRITE_DATA, &re);
  EXPECT_EQ(again.perform(), VORP_OK);
  EXPECT_EQ(re.rc, VORP_RECURSIVE_CALL);

  Fetch a(url("/never"));
  vorp_easy_setopt(a.h, VORPOPT_NO_PROGRESS, 0L);
  vorp_easy_setopt(a.h, VORPOPT_PROGRESS_FUNCTION, aborting_progress);
  // No data ever arrives on this path, so the abort shows that progress is also reported while
  // waiting.
  EXPECT_EQ(a.perform(), VORP_ABORTED_BY_CALLBACK);
}

struct PausingUpload {
  Upload up;
  int pauses = 0;
  VorpEasy *h = nullptr;
};

// The pause value is returned in place of a byte count, and the upload position stays where it
// was. From the third call on it reads like upload_read.
size_t pausing_read(char *buf, size_t size, size_t n, void *user) {
  auto *p = static_cast<PausingUpload *>(user);
  if (p->pauses < 2) {
    ++p->pauses;
    return VORP_READFUNC_PAUSE;
  }
  return upload_read(buf, size, n, &p->up);
}

int unpause_upload(void *user, VorpOff, VorpOff, VorpOff, VorpOff) {
  vorp_easy_pause(static_cast<PausingUpload *>(user)->h, VORP_PAUSE_NONE);
  return 0;
}

TEST_F(Engine, APausedUploadResumesWhenUnpaused) {
  for (bool file : {false, true}) {
    SCOPED_TRACE(file ? "file" : "http");
    char tmpl[] = "/tmp/vorp-up-XXXXXX";
    int fd = mkstemp(tmpl);
    // Only the name is needed: the call above has created the file, and the engine opens it by its
    // path.
    close(fd);
    PausingUpload p;
    p.up.data = "paused then sent";
    Fetch f(file ? std::string("file://") + tmpl : url("/echo"));
    p.h = f.h;
    vorp_easy_setopt(f.h, VORPOPT_UPLOAD, 1L);
    vorp_easy_setopt(f.h, VORPOPT_READ_FUNCTION, pausing_read);
    vorp_easy_setopt(f.h, VORPOPT_READ_DATA, &p);
    vorp_easy_setopt(f.h, VORPOPT_UPLOAD_SIZE, static_cast<VorpOff>(p.up.data.size()));
    vorp_easy_setopt(f.h, VORPOPT_NO_PROGRESS, 0L);
    vorp_easy_setopt(f.h, VORPOPT_PROGRESS_FUNCTION, unpause_upload);
    vorp_easy_setopt(f.h, VORPOPT_PROGRESS_DATA, &p);
    ASSERT_EQ(f.perform(), VORP_OK) << f.error;
    EXPECT_EQ(p.pauses, 2);
    if (file) {
      std::ifstream in(tmpl);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), p.up.data);
    } else {
      EXPECT_EQ(f.body, "PUT\n" + p.up.data);
    }
    unlink(tmpl);
  }
}

TEST_F(Engine, MultiRunsTransfersTogether) {
  VorpMulti *m = vorp_multi_init();
  const char *paths[] = {"/hello", "/chunked", "/status/404", "/never", "/redirect/2"};
  std::vector<std::unique_ptr<Fetch>> fetches;
  for (const char *p : paths) {
    // The handles hold addresses inside each Fetch. When the vector grows it moves the pointers
    // and leaves the objects where they are.
    fetches.push_back(std::make_unique<Fetch>(url(p)));
    Fetch &f = *fetches.back();
    vorp_easy_setopt(f.h, VORPOPT_FOLLOW_LOCATION, 1L);
    // Lets the loop below get from a finished handle back to its Fetch.
    vorp_easy_setopt(f.h, VORPOPT_PRIVATE, &f);
    if (std::string(p) == "/never") vorp_easy_setopt(f.h, VORPOPT_TIMEOUT_MS, 300L);
    ASSERT_EQ(vorp_multi_add_handle(m, f.h), VORPM_OK);
  }
  // A handle that belongs to a multi can neither be added again nor be performed on its own.
  EXPECT_EQ(vorp_multi_add_handle(m, fetches[0]->h), VORPM_ADDED_ALREADY);
  EXPECT_EQ(vorp_easy_perform(fetches[0]->h), VORP_BAD_FUNCTION_ARGUMENT);
  int running = 1, finished = 0;
  auto t0 = std::chrono::steady_clock::now();
  // The time limit keeps a lost completion message from looping for ever; the count check after
  // the loop then reports it.
  while (finished < 5 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
    ASSERT_EQ(vorp_multi_perform(m, &running), VORPM_OK);
    int left = 0;
    // Several transfers may finish in one round, so the queue is emptied each time.
    while (VorpMsg *msg = vorp_multi_info_read(m, &left)) {
      void *priv = nullptr;
      vorp_easy_getinfo(msg->handle, VORPINFO_PRIVATE, &priv);
      auto *f = static_cast<Fetch *>(priv);
      int want = f == fetches[3].get() ? VORP_OPERATION_TIMEDOUT : VORP_OK;
      EXPECT_EQ(msg->result, want);
      ++finished;
    }
    // Once all five are done there is nothing left to wait for, and polling could only cost up to
    // a second.
    if (finished < 5) {
      ASSERT_EQ(vorp_multi_poll(m, 1000, nullptr), VORPM_OK);
    }
  }
  EXPECT_EQ(finished, 5);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(fetches[0]->body, "hello");
  EXPECT_EQ(fetches[1]->body, "hello world");
  EXPECT_EQ(fetches[2]->code(), 404);
  EXPECT_EQ(fetches[4]->body, "arrived");
  // Every handle leaves the multi before the multi is cleaned up and before the Fetch objects
  // destroy the handles.
  for (auto &f : fetches) EXPECT_EQ(vorp_multi_remove_handle(m, f->h), VORPM_OK);
  EXPECT_EQ(vorp_multi_info_read(m, nullptr), nullptr);
  EXPECT_EQ(vorp_multi_cleanup(m), VORPM_OK);
}

TEST_F(Engine, MultiWaitsForAConnectionOnlyWhenLimited) {
  for (bool limit : {false, true}) {
    SCOPED_TRACE(limit ? "connection limit" : "wait for reuse");
    VorpMulti *m = vorp_multi_init();
    if (limit) {
      ASSERT_EQ(vorp_multi_setopt(m, VORPMOPT_MAX_TOTAL_CONNECTIONS, 1L), VORPM_OK);
    }
    std::vector<std::unique_ptr<Fetch>> fetches;
    for (int i = 0; i < 4; ++i) {
      fetches.push_back(std::make_unique<Fetch>(url("/count")));
      if (!limit) vorp_easy_setopt(fetches.back()->h, VORPOPT_WAIT_FOR_REUSE, 1L);
      vorp_multi_add_handle(m, fetches.back()->h);
    }
    int running = 1;
    // Bounded rounds, so that a transfer that never ends shows up as a failed comparison and not
    // as a hang.
    for (int rounds = 0; running && rounds < 1000; ++rounds) {
      vorp_multi_perform(m, &running);
      if (running) vorp_multi_poll(m, 1000, nullptr);
    }
    long connects = 0;
    std::string bodies;
    for (auto &f : fetches) {
      connects += f->num(VORPINFO_NUM_CONNECTS);
      bodies += f->body;
      vorp_multi_remove_handle(m, f->h);
    }
    // Which handle gets the connection first is not fixed, so the digits are sorted before they
    // are compared.
    std::sort(bodies.begin(), bodies.end());
    if (limit) {
      EXPECT_EQ(bodies, "1234");  // four requests on one connection
      EXPECT_EQ(connects, 1);
    } else {
      // HTTP/1 cannot share: waiting would only serialise them.
      EXPECT_EQ(bodies, "1111");
      EXPECT_EQ(connects, 4);
    }
    vorp_multi_cleanup(m);
  }
}

struct Trace {
  std::string text, header_out, header_in, data_in;
};

// Sorts the traced bytes by kind and ignores the kinds not listed. The data comes with a length,
// so the string is built from both and not read up to a zero byte.
int trace_cb(VorpEasy *, int kind, char *data, size_t size, void *user) {
  auto *t = static_cast<Trace *>(user);
  std::string s(data, size);
  if (kind == VORP_DEBUG_TEXT) t->text += s;
  if (kind == VORP_DEBUG_HEADER_OUT) t->header_out += s;
  if (kind == VORP_DEBUG_HEADER_IN) t->header_in += s;
  if (kind == VORP_DEBUG_DATA_IN) t->data_in += s;
  return 0;
}

TEST_F(Engine, TracesAndTheBuiltInMeter) {
  Trace t;
  Fetch f(url("/hello"));
  vorp_easy_setopt(f.h, VORPOPT_DEBUG_FUNCTION, trace_cb);
  vorp_easy_setopt(f.h, VORPOPT_DEBUG_DATA, &t);
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_EQ(t.text, "");  // nothing without the verbose switch
  vorp_easy_setopt(f.h, VORPOPT_VERBOSE, 1L);
  // The perform below may still take the connection kept from the first one but has to close it
  // afterwards. That gives both messages checked here and forces the third perform to connect
  // anew.
  vorp_easy_setopt(f.h, VORPOPT_FORBID_REUSE, 1L);
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_NE(t.text.find("Re-using existing connection"), std::string::npos);
  EXPECT_NE(t.text.find("Closing connection"), std::string::npos);
  // The request line has 19 characters and its line end 2; the last is the "H" of the next header.
  EXPECT_EQ(t.header_out.substr(0, 22), "GET /hello HTTP/1.1\r\nH");
  // This must be compared before the third perform: headers is cleared on each run, while the
  // trace keeps growing.
  EXPECT_EQ(t.header_in, f.headers);
  EXPECT_EQ(t.data_in, "hello");
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_NE(t.text.find("Trying 127.0.0.1:"), std::string::npos);
  EXPECT_NE(t.text.find("Connected to 127.0.0.1 (127.0.0.1) port"), std::string::npos);

  FILE *err = tmpfile();
  Fetch meter(url("/hello"));
  vorp_easy_setopt(meter.h, VORPOPT_NO_PROGRESS, 0L);
  vorp_easy_setopt(meter.h, VORPOPT_STDERR, static_cast<void *>(err));
  ASSERT_EQ(meter.perform(), VORP_OK);
  // Goes back to the start, which is also required between writing to a stream and reading from
  // it.
  rewind(err);
  char buf[512] = "";
  size_t n = fread(buf, 1, sizeof buf - 1, err);
  fclose(err);
  std::string shown(buf, n);
  EXPECT_NE(shown.find("100%  5 B of 5 B"), std::string::npos) << shown;
  EXPECT_EQ(shown.back(), '\n');
}

TEST(Settings, AnswersByRoleAndKind) {
  VorpEasy *h = vorp_easy_init();
  EXPECT_EQ(vorp_easy_setopt(h, static_cast<VorpOpt>(9999), 1L), VORP_UNKNOWN_OPTION);
  // The option is known but its feature is absent, so a real value is refused. Clearing it with
  // null, or with 0 for the switch below, asks for nothing and is accepted.
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_PROXY_SERVICE_NAME, "svc"), VORP_NOT_BUILT_IN);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_PROXY_SERVICE_NAME, nullptr), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_USERPWD, static_cast<const char *>(nullptr)), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_SOCKS5_GSSAPI_NEC, 0L), VORP_OK);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_SOCKS5_GSSAPI_NEC, 1L), VORP_NOT_BUILT_IN);
  // The kind of the argument is checked: a number for a text, a text for a number, or a callback
  // of another signature is refused at once.
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_URL, 5L), VORP_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_VERBOSE, "yes"), VORP_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_SEEK_FUNCTION, append_cb), VORP_BAD_FUNCTION_ARGUMENT);
#ifdef VORP_HAVE_NGHTTP2
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_HTTP_VERSION, static_cast<long>(VORP_HTTP_VERSION_2)),
            VORP_OK);
#else
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_HTTP_VERSION, static_cast<long>(VORP_HTTP_VERSION_2)),
            VORP_NOT_BUILT_IN);
#endif
#ifdef VORP_HAVE_HTTP3
  const int want_h3 = VORP_OK;
#else
  const int want_h3 = VORP_NOT_BUILT_IN;
#endif
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_HTTP_VERSION, static_cast<long>(VORP_HTTP_VERSION_3)),
            want_h3);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_HTTP_VERSION, static_cast<long>(VORP_HTTP_VERSION_3_ONLY)),
            want_h3);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_HTTP_VERSION, 15L), VORP_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(vorp_easy_setopt(h, VORPOPT_MAX_RECV_SPEED, static_cast<VorpOff>(-1)),
            VORP_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(vorp_easy_setopt(nullptr, VORPOPT_URL, "x"), VORP_BAD_FUNCTION_ARGUMENT);
  vorp_easy_cleanup(h);
}

// Gives each test a directory of its own with a file of ten known bytes, so these tests need no
// server.
class FileUrls : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorp-engine-XXXXXX";
    // The call fills in the template in place and returns that same local array, so the name is
    // copied into dir_ before the array goes away.
    dir_ = mkdtemp(tmpl);
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the test reads it.
    std::ofstream(dir_ + "/ten") << "0123456789";
  }
  void TearDown() override {
    unlink((dir_ + "/ten").c_str());
    unlink((dir_ + "/up").c_str());
    // Only an empty directory can be removed, so the files go first. Removing "up" just fails,
    // without harm, if no upload made it.
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(FileUrls, DownloadRangesUploadAndErrors) {
  Fetch f("file://" + dir_ + "/ten");
  vorp_easy_setopt(f.h, VORPOPT_FILE_TIME, 1L);
  ASSERT_EQ(f.perform(), VORP_OK) << f.error;
  EXPECT_EQ(f.body, "0123456789");
  EXPECT_GT(f.big(VORPINFO_FILE_TIME), 0);
  EXPECT_EQ(f.text(VORPINFO_SCHEME), "file");
  vorp_easy_setopt(f.h, VORPOPT_RANGE, "2-4");
  ASSERT_EQ(f.perform(), VORP_OK);
  // Both ends of a range are included: positions 2, 3 and 4.
  EXPECT_EQ(f.body, "234");
  // The range is cleared before the offset is set, so that the next perform is governed by the
  // offset alone: from position 7 to the end, "789".
  vorp_easy_setopt(f.h, VORPOPT_RANGE, nullptr);
  vorp_easy_setopt(f.h, VORPOPT_RESUME_FROM, static_cast<VorpOff>(7));
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_EQ(f.body, "789");

  EXPECT_EQ(f.headers, "");  // a plain download describes nothing
  Fetch head("file://" + dir_ + "/ten");
  vorp_easy_setopt(head.h, VORPOPT_NO_BODY, 1L);
  vorp_easy_setopt(head.h, VORPOPT_FILE_TIME, 1L);
  ASSERT_EQ(head.perform(), VORP_OK);
  EXPECT_EQ(head.body, "");
  // The two lines have 20 and 22 bytes with their line ends, 42 together. When only the
  // description is asked for, the file's size and date are presented as headers.
  EXPECT_EQ(head.headers.substr(0, 42), "Content-Length: 10\r\nAccept-ranges: bytes\r\n");
  EXPECT_NE(head.headers.find("Last-Modified: "), std::string::npos);

  Fetch missing("file://" + dir_ + "/none");
  EXPECT_EQ(missing.perform(), VORP_FILE_COULDNT_READ);
  EXPECT_EQ(std::string(missing.error), "Couldn't open file " + dir_ + "/none");
  Fetch directory("file://" + dir_ + "/");
  EXPECT_EQ(directory.perform(), VORP_FILE_COULDNT_READ);

  Upload up;
  up.data = "uploaded text";
  Fetch u("file://" + dir_ + "/up");
  vorp_easy_setopt(u.h, VORPOPT_UPLOAD, 1L);
  vorp_easy_setopt(u.h, VORPOPT_READ_FUNCTION, upload_read);
  vorp_easy_setopt(u.h, VORPOPT_READ_DATA, &up);
  // No size was set, so the upload ends when upload_read returns 0 after its 13 bytes.
  ASSERT_EQ(u.perform(), VORP_OK) << u.error;
  std::ifstream in(dir_ + "/up");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "uploaded text");
  EXPECT_EQ(u.big(VORPINFO_SIZE_UPLOAD), 13);
}

}  // namespace
