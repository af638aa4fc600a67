// Cookies and server authentication through the engine, against the
// scripted server on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "auth/sigv4.h"
#include "server_process.h"
#include "vorp/easy.h"
#include "vorp/share.h"
#include "vorp/slist.h"

namespace {

// Fetches pages from a scripted server and checks which Cookie and Authorization headers it
// received. Fetch owns one easy handle and gathers the response through append_cb, so a test sets
// options on f.h, calls get() and searches the body, in which the server echoes the request head.
// The cookie tests follow cookies between handle, jar file, redirect and share handle; the
// authentication tests run tables of methods, netrc texts and signing settings against expected
// status codes or header lines. What a handle has learned stays with it between calls of get(), so
// most table rows start with a new Fetch.
size_t append_cb(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

struct Fetch {
  Fetch() : h(vorp_easy_init()) {
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, append_cb);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, &body);
    vorp_easy_setopt(h, VORPOPT_TIMEOUT_MS, 10000L);
  }
  ~Fetch() { vorp_easy_cleanup(h); }
  int get(const std::string &url) {
    // The body is emptied here only, so after the call it holds what this one transfer delivered,
    // while options and cookies on the handle carry over.
    body.clear();
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    return vorp_easy_perform(h);
  }
  long code() {
    // The -1 remains if getinfo stores nothing, and it matches no HTTP status.
    long c = -1;
    vorp_easy_getinfo(h, VORPINFO_RESPONSE_CODE, &c);
    return c;
  }
  VorpEasy *h;
  std::string body;
};

std::string temp_path(const char *name) {
  return std::string(::testing::TempDir()) + "/" + name + std::to_string(getpid());
}

std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// One whole line of the request head the server echoed.
bool has_line(const std::string &text, const std::string &line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    // getline cuts at the line feed and leaves the carriage return of a header line, which would
    // spoil the comparison. Comparing whole lines also catches extras: "Cookie: sid=abc; x=1" does
    // not match "Cookie: sid=abc".
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == line) return true;
  }
  return false;
}

// googletest builds a new fixture object for each test, so every test talks to a server process of
// its own.
class CookieTest : public ::testing::Test {
 protected:
  ServerProcess server;
};

TEST_F(CookieTest, StoredCookiesGoBackAndReachTheJar) {
  std::string jar = temp_path("jar");
  {
    // The inner scope ends the handle before the jar is read, because the jar is written when the
    // handle is cleaned up.
    Fetch f;
    vorp_easy_setopt(f.h, VORPOPT_COOKIE_FILE, "");
    vorp_easy_setopt(f.h, VORPOPT_COOKIE_JAR, jar.c_str());
    ASSERT_EQ(f.get(server.url("/setcookie")), VORP_OK);
    EXPECT_FALSE(has(f.body, "Cookie:"));
    ASSERT_EQ(f.get(server.url("/head")), VORP_OK);
    EXPECT_TRUE(has_line(f.body, "Cookie: sid=abc"))
        << f.body;  // not deep (path), not bad (domain)
  }
  std::string saved = slurp(jar);
  // The fields are domain, subdomain flag, path, secure flag, expiry, name and value, separated by
  // tabs. An expiry of 0 marks a session cookie, and it is saved all the same.
  EXPECT_TRUE(has(saved, "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc")) << saved;
  EXPECT_FALSE(has(saved, "\tbad\t"));

  // A new handle reads the jar back; the cookie text comes first.
  Fetch g;
  vorp_easy_setopt(g.h, VORPOPT_COOKIE_FILE, jar.c_str());
  vorp_easy_setopt(g.h, VORPOPT_COOKIE, "mine=1");
  ASSERT_EQ(g.get(server.url("/head")), VORP_OK);
  EXPECT_TRUE(has_line(g.body, "Cookie: mine=1; sid=abc")) << g.body;
  unlink(jar.c_str());
}

TEST_F(CookieTest, RedirectsCarryCookiesByTheirRules) {
  Fetch f;
  vorp_easy_setopt(f.h, VORPOPT_COOKIE_FILE, "");
  vorp_easy_setopt(f.h, VORPOPT_FOLLOW_LOCATION, 1L);
  // The handle starts with no cookies, so hop=yes on the final request must have been picked up
  // from an answer within this same followed transfer.
  ASSERT_EQ(f.get(server.url("/cookie-hop")), VORP_OK);
  EXPECT_TRUE(has_line(f.body, "Cookie: hop=yes")) << f.body;
  // Another host name: the cookies of 127.0.0.1 stay behind.
  ASSERT_EQ(f.get(server.url("/elsewhere")), VORP_OK);
  // Shows that the redirect was followed to the other host name. Without it, the missing Cookie
  // header below would prove nothing.
  EXPECT_TRUE(has(f.body, "Host: localhost:"));
  EXPECT_FALSE(has(f.body, "Cookie:")) << f.body;
}

TEST_F(CookieTest, SessionCookiesDroppedOnRequest) {
  std::string file = temp_path("cookies");
  {
    std::ofstream out(file);
    // The two cookies differ in the expiry field: 0 makes the first a session cookie, the second
    // has a date far ahead. The last line has no tab-separated fields and must not spoil the
    // loading of the others.
    out << "# a cookie file\n"
        << "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\t1\n"
        << "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkept\t2\n"
        << "this line is junk\n";
  }
  // The loop value is what VORPOPT_COOKIE_SESSION is set to: with 0 both cookies are sent, with 1
  // session=1 is dropped and kept=2 still goes out.
  for (long junk : {0L, 1L}) {
    Fetch f;
    vorp_easy_setopt(f.h, VORPOPT_COOKIE_FILE, file.c_str());
    vorp_easy_setopt(f.h, VORPOPT_COOKIE_SESSION, junk);
    ASSERT_EQ(f.get(server.url("/head")), VORP_OK);
    EXPECT_EQ(has(f.body, "session=1"), junk == 0) << f.body;
    EXPECT_TRUE(has(f.body, "kept=2"));
  }
  unlink(file.c_str());
}

TEST_F(CookieTest, ShareHandleSharesTheStore) {
  VorpShare *sh = vorp_share_init();
  vorp_share_share(sh, VORP_SHARE_COOKIES);
  {
    // Both handles live in this inner scope so that they are cleaned up before the share they
    // point to.
    Fetch a, b;
    for (Fetch *f : {&a, &b}) {
      vorp_easy_setopt(f->h, VORPOPT_SHARE, sh);
      vorp_easy_setopt(f->h, VORPOPT_COOKIE_FILE, "");
    }
    ASSERT_EQ(a.get(server.url("/setcookie")), VORP_OK);
    // Handle b never asked for /setcookie, so the cookie it sends can only have come from the
    // store it shares with a.
    ASSERT_EQ(b.get(server.url("/head")), VORP_OK);
    EXPECT_TRUE(has_line(b.body, "Cookie: sid=abc")) << b.body;
  }
  vorp_share_cleanup(sh);
}

TEST_F(CookieTest, CookieTextMustFitAHeader) {
  Fetch f;
  // The line break would end the Cookie header and begin a second one, so the text is refused when
  // it is set, before any transfer.
  EXPECT_EQ(vorp_easy_setopt(f.h, VORPOPT_COOKIE, "a=1\r\nX-Evil: 1"), VORP_BAD_FUNCTION_ARGUMENT);
}

class AuthTest : public ::testing::Test {
 protected:
  ServerProcess server;
};

TEST_F(AuthTest, MethodsAnswerTheChallenge) {
  // A row with methods 0 leaves VORPOPT_HTTP_AUTH unset and so tests the default. Bit 1 is Basic
  // and bit 2 Digest; 0xFFFFFFEF offers every bit except 0x10, and the method used then depends on
  // the server's challenge.
  struct Case {
    const char *path;
    long methods;
    const char *userpwd;
    long code;
    const char *body;
  } cases[] = {
      {"/auth/basic", 0, "user:pass", 200, "basic ok"},
      {"/auth/basic", 0, "user:wrong", 401, "denied"},
      {"/auth/digest", 2, "user:pass", 200, "digest ok"},
      {"/auth/digest", 2, "user:wrong", 401, "denied"},
      {"/auth/stale", 2, "user:pass", 200, "digest ok"},  // stale nonce: one more round
      {"/auth/any", static_cast<long>(0xFFFFFFEFu), "user:pass", 200, "digest ok"},
      {"/auth/basic", static_cast<long>(0xFFFFFFEFu), "user:pass", 200, "basic ok"},
      {"/auth/digest", 1, "user:pass", 401, "denied"},  // Basic only: no answer to Digest
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.methods) + " " + c.userpwd);
    Fetch f;
    vorp_easy_setopt(f.h, VORPOPT_USERPWD, c.userpwd);
    if (c.methods) vorp_easy_setopt(f.h, VORPOPT_HTTP_AUTH, c.methods);
    // A refused login is not a transfer error: perform still returns VORP_OK, and the 401 shows
    // only in the response code.
    ASSERT_EQ(f.get(server.url(c.path)), VORP_OK);
    EXPECT_EQ(f.code(), c.code);
    // Only the front of the body is compared, so whatever the server adds after these words does
    // not matter.
    EXPECT_EQ(f.body.substr(0, strlen(c.body)), c.body);
  }
}

TEST_F(AuthTest, DigestRoundTripKeepsAPostBody) {
  Fetch f;
  vorp_easy_setopt(f.h, VORPOPT_USERPWD, "user:pass");
  vorp_easy_setopt(f.h, VORPOPT_HTTP_AUTH, 2L);
  vorp_easy_setopt(f.h, VORPOPT_POST_FIELDS, "x=1");
  ASSERT_EQ(f.get(server.url("/auth/digest")), VORP_OK);
  EXPECT_EQ(f.code(), 200);
  // The server echoes the request line of the request it accepted. It must still be a POST after
  // the challenge, not a GET.
  EXPECT_TRUE(has(f.body, "POST /auth/digest")) << f.body;
}

TEST_F(AuthTest, BearerToken) {
  Fetch f;
  vorp_easy_setopt(f.h, VORPOPT_BEARER_TOKEN, "tok123");
  ASSERT_EQ(f.get(server.url("/head")), VORP_OK);
  EXPECT_TRUE(has_line(f.body, "Authorization: Bearer tok123")) << f.body;
}

TEST_F(AuthTest, CredentialsStayWithTheFirstHostUnlessTrusted) {
  for (long trusted : {0L, 1L}) {
    Fetch f;
    vorp_easy_setopt(f.h, VORPOPT_USERPWD, "user:pass");
    vorp_easy_setopt(f.h, VORPOPT_FOLLOW_LOCATION, 1L);
    vorp_easy_setopt(f.h, VORPOPT_UNRESTRICTED_AUTH, trusted);
    ASSERT_EQ(f.get(server.url("/elsewhere")), VORP_OK);
    EXPECT_TRUE(has(f.body, "Host: localhost:"));
    EXPECT_EQ(has(f.body, "Authorization: Basic"), trusted == 1) << f.body;
  }
}

TEST_F(AuthTest, Netrc) {
  std::string rc = temp_path("netrc");
  // The code -1 marks the row whose malformed file ends the transfer with an error, so there is no
  // status to compare. Mode 0 leaves a fitting file unused, which gives the same 401 as a file
  // without a matching machine.
  struct Case {
    const char *text;
    long mode;
    int result;
    long code;
  } cases[] = {
      {"machine 127.0.0.1 login user password pass\n", 2, VORP_OK, 200},
      {"machine other login user password pass\ndefault login user password pass\n", 1, VORP_OK,
       200},
      {"machine other login user password pass\n", 2, VORP_OK, 401},
      {"machine 127.0.0.1 login user password pass\n", 0, VORP_OK, 401},  // ignored
      {"machine 127.0.0.1 bogus user\n", 2, VORP_NETRC_MALFORMED, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    {
      // The scope closes and flushes the stream before the transfer reads the file. Opening it
      // again truncates it, so nothing of the previous row remains.
      std::ofstream out(rc);
      out << c.text;
    }
    Fetch f;
    vorp_easy_setopt(f.h, VORPOPT_NETRC, c.mode);
    vorp_easy_setopt(f.h, VORPOPT_NETRC_FILE, rc.c_str());
    // EXPECT lets the loop go on after a mismatch, so the remaining rows still run and the file is
    // removed at the end.
    EXPECT_EQ(f.get(server.url("/auth/basic")), c.result);
    if (c.code > 0) {
      EXPECT_EQ(f.code(), c.code);
    }
  }
  unlink(rc.c_str());
}

}  // namespace

TEST_F(AuthTest, SignedRequestsWithAFixedClock) {
  // The signature covers the time, so it can be compared with a constant only while the clock
  // stands still. The setting goes beyond a single handle and is undone after the loop.
  vorp::auth::sigv4_set_clock([]() -> int64_t { return 1767225600; });  // 2026-01-01T00:00:00Z
  // Signature computed independently (Python hmac/hashlib) for this exact
  // request: POST /head?q=1, Host fixed.example, body "x=1".
  const std::string want =
      "Authorization: AWS4-HMAC-SHA256 Credential=K/20260101/us-east-1/s3/aws4_request, "
      "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
      "Signature=9871bcd5e84be9ce5171fc3ed11366eca02958c8df2ac7082d7a602d6537852c";
  // The first two fields say what is set on the handle, and signs says whether the signed header
  // must appear. Signing needs the setting, and a method mask, if given, must include its bit.
  struct Case {
    long methods;
    bool setting;
    bool signs;
  } cases[] = {
      {0, true, true},                                 // the setting alone selects signing
      {128, true, true},                               // with its method bit
      {static_cast<long>(0xFFFFFFEFu), true, true},    // among any method
      {static_cast<long>(0xFFFFFFEFu), false, false},  // any method without the setting
      {1, true, false},                                // another method chosen
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.methods) + (c.setting ? " with setting" : ""));
    Fetch f;
    // The signature also covers the host. The server's real port changes from run to run, so a
    // fixed Host header takes its place.
    VorpSlist *hdrs = vorp_slist_append(nullptr, "Host: fixed.example");
    vorp_easy_setopt(f.h, VORPOPT_HTTP_HEADERS, hdrs);
    vorp_easy_setopt(f.h, VORPOPT_USERPWD, "K:s");
    vorp_easy_setopt(f.h, VORPOPT_POST_FIELDS, "x=1");
    if (c.methods) vorp_easy_setopt(f.h, VORPOPT_HTTP_AUTH, c.methods);
    if (c.setting) {
      ASSERT_EQ(vorp_easy_setopt(f.h, VORPOPT_AWS_SIGV4, "aws:amz:us-east-1:s3"), 0);
    }
    ASSERT_EQ(f.get(server.url("/head?q=1")), VORP_OK);
    // Any change to the method, path, query, signed headers, body or date would give another
    // signature, so one whole-line match checks them together.
    EXPECT_EQ(has_line(f.body, want), c.signs) << f.body;
    EXPECT_EQ(has_line(f.body, "X-Amz-Date: 20260101T000000Z"), c.signs) << f.body;
    vorp_slist_free_all(hdrs);
  }
  // Takes the fixed clock away again, so that later signing in this process does not use the 2026
  // date.
  vorp::auth::sigv4_set_clock(nullptr);
  Fetch f;
  // The value accepted above has four parts between colons; a fifth is refused when the option is
  // set.
  EXPECT_EQ(vorp_easy_setopt(f.h, VORPOPT_AWS_SIGV4, "a:b:c:d:e"), VORP_BAD_FUNCTION_ARGUMENT);
}

TEST_F(AuthTest, TraceHidesCredentialsTheWireKeeps) {
  struct Seen {
    std::string sent;
  } seen;
  // The plus sign turns the lambda into a plain function pointer. It can capture nothing, so seen
  // travels through the user pointer.
  auto cb = +[](VorpEasy *, int kind, char *data, size_t len, void *user) -> int {
    // Outgoing header text is appended, so it is complete even if it arrives in several calls.
    // Other kinds of trace data are passed over.
    if (kind == VORP_DEBUG_HEADER_OUT) static_cast<Seen *>(user)->sent.append(data, len);
    return 0;
  };
  Fetch f;
  vorp_easy_setopt(f.h, VORPOPT_VERBOSE, 1L);
  vorp_easy_setopt(f.h, VORPOPT_DEBUG_FUNCTION, cb);
  vorp_easy_setopt(f.h, VORPOPT_DEBUG_DATA, &seen);
  vorp_easy_setopt(f.h, VORPOPT_USERPWD, "user:pass");
  ASSERT_EQ(f.get(server.url("/head")), VORP_OK);
  // The body shows what went over the wire and seen.sent what the callback was given. The same
  // header must be whole in the first and redacted in the second, and the last check makes sure
  // that the encoded credentials appear nowhere else in the trace.
  EXPECT_TRUE(has_line(f.body, "Authorization: Basic dXNlcjpwYXNz")) << f.body;
  EXPECT_TRUE(has_line(seen.sent, "Authorization: Basic [redacted]")) << seen.sent;
  EXPECT_FALSE(has(seen.sent, "dXNlcjpwYXNz")) << seen.sent;
}
