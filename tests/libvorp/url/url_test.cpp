// URL handle: parsing, rebuilding, relative references, setting by part.
#include "vorp/url.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

struct UrlDeleter {
  void operator()(VorpUrl *u) const { vorp_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<VorpUrl, UrlDeleter>;

UrlPtr make() { return UrlPtr(vorp_url()); }

// The part's text, or "<none>" when the handle reports it missing.
std::string part(const VorpUrl *u, VorpUrlPart p, unsigned flags = 0) {
  std::string s;
  VorpUrlCode rc = vorp_url_get(u, p, &s, flags);
  if (rc == VORP_URL_MISSING) return "<none>";
  if (rc != VORP_URL_OK) return "<error " + std::to_string(rc) + ">";
  return s;
}

struct ParseCase {
  const char *in;
  unsigned flags;
  VorpUrlCode code;
  // Expected on success; "<none>" for an absent part.
  const char *url = nullptr;
  const char *scheme = nullptr, *user = nullptr, *password = nullptr, *options = nullptr;
  const char *host = nullptr, *zoneid = nullptr, *port = nullptr, *path = nullptr;
  const char *query = nullptr, *fragment = nullptr;
};

constexpr const char *N = "<none>";

const ParseCase kParse[] = {
    {"http://example.com", 0, VORP_URL_OK, "http://example.com/", "http", N, N, N, "example.com", N,
     N, "/", N, N},
    {"HTTP://Example.COM:8080/a/b?x=1#frag", 0, VORP_URL_OK, "http://Example.COM:8080/a/b?x=1#frag",
     "http", N, N, N, "Example.COM", N, "8080", "/a/b", "x=1", "frag"},
    {"https://user:pa%3Ass@host/", 0, VORP_URL_OK, "https://user:pa%3Ass@host/", "https", "user",
     "pa%3Ass", N, "host", N, N, "/", N, N},
    {"http://:secret@host/", 0, VORP_URL_OK, "http://:secret@host/", "http", "", "secret", N,
     "host", N, N, "/", N, N},
    {"http://a:b@c:d@host/", 0, VORP_URL_OK, "http://a:b@c:d@host/", "http", "a", "b@c:d", N,
     "host", N, N, "/", N, N},
    // Login options only where the scheme has them.
    {"imap://bob;AUTH=PLAIN:secret@mail.test/INBOX", 0, VORP_URL_OK,
     "imap://bob;AUTH=PLAIN:secret@mail.test/INBOX", "imap", "bob", "secret", "AUTH=PLAIN",
     "mail.test", N, N, "/INBOX", N, N},
    {"http://bob;x@h/", 0, VORP_URL_OK, "http://bob;x@h/", "http", "bob;x", N, N, "h", N, N, "/", N,
     N},
    // IPv6 literals and zone ids.
    {"http://[::1]:8080/", 0, VORP_URL_OK, "http://[::1]:8080/", "http", N, N, N, "[::1]", N,
     "8080", "/", N, N},
    {"http://[FE80:0:0::1%25eth0]/x", 0, VORP_URL_OK, "http://[fe80::1%25eth0]/x", "http", N, N, N,
     "[fe80::1]", "eth0", N, "/x", N, N},
    {"http://[fe80::1%eth0]/", 0, VORP_URL_OK, "http://[fe80::1%25eth0]/", "http", N, N, N,
     "[fe80::1]", "eth0", N, "/", N, N},
    {"http://[::ffff:1.2.3.4]/", 0, VORP_URL_OK, "http://[::ffff:1.2.3.4]/"},
    {"http://[::1/", 0, VORP_URL_BAD_IPV6},
    {"http://[::g]/", 0, VORP_URL_BAD_IPV6},
    {"http://[1:2:3:4:5:6:7:8:9]/", 0, VORP_URL_BAD_IPV6},
    {"http://[fe80::1%25]/", 0, VORP_URL_BAD_IPV6},
    {"http://[fe80::1%25a/b]/", 0, VORP_URL_BAD_IPV6},
    {"http://[::1]x/", 0, VORP_URL_BAD_PORT},
    {"http://::1/", 0, VORP_URL_BAD_HOST},
    // Ports.
    {"http://host:0080/", 0, VORP_URL_OK, "http://host:80/", "http", N, N, N, "host", N, "80"},
    {"http://host:/", 0, VORP_URL_OK, "http://host/", "http", N, N, N, "host", N, N},
    {"http://host:65535/", 0, VORP_URL_OK, "http://host:65535/"},
    {"http://host:65536/", 0, VORP_URL_BAD_PORT},
    {"http://host:99999999999999999999/", 0, VORP_URL_BAD_PORT},
    {"http://host:8x/", 0, VORP_URL_BAD_PORT},
    {"http://host:-1/", 0, VORP_URL_BAD_PORT},
    // Hosts.
    {"http://", 0, VORP_URL_BAD_HOST},
    {"http:///path", 0, VORP_URL_BAD_HOST},
    {"http://user@/", 0, VORP_URL_BAD_HOST},
    {"http://h%41st/", 0, VORP_URL_OK, "http://hAst/", "http", N, N, N, "hAst"},
    {"http://a%2Fb/", 0, VORP_URL_BAD_HOST},
    {"http://a%00b/", 0, VORP_URL_BAD_HOST},
    {"http://a<b/", 0, VORP_URL_BAD_HOST},
    {"http://0x7f.1/", 0, VORP_URL_OK, "http://127.0.0.1/"},
    {"http://2130706433/", 0, VORP_URL_OK, "http://127.0.0.1/"},
    {"http://0177.0.0.01/", 0, VORP_URL_OK, "http://127.0.0.1/"},
    // Every octet width in the dotted form, and a decoded numeric host.
    {"http://4294967295/", 0, VORP_URL_OK, "http://255.255.255.255/"},
    {"http://0/", 0, VORP_URL_OK, "http://0.0.0.0/"},
    {"http://0xa.0x14.100.9/", 0, VORP_URL_OK, "http://10.20.100.9/"},
    {"http://%31%30.1/", 0, VORP_URL_OK, "http://10.0.0.1/"},
    {"http://256.1.1.1/", 0, VORP_URL_OK, "http://256.1.1.1/"},
    {"http://1.2.3.4.5/", 0, VORP_URL_OK, "http://1.2.3.4.5/"},
#ifdef VORP_HAVE_IDN2
    {"http://r\xc3\xa4ksm\xc3\xb6rg\xc3\xa5s.se/", 0, VORP_URL_OK,
     "http://r\xc3\xa4ksm\xc3\xb6rg\xc3\xa5s.se/"},
#endif
    // Schemes: unknown, odd, missing.
    {"foo://bar/baz", 0, VORP_URL_UNSUPPORTED_SCHEME},
    {"foo+x.y-z://bar/baz", VORP_UF_ANY_SCHEME, VORP_URL_OK, "foo+x.y-z://bar/baz", "foo+x.y-z", N,
     N, N, "bar", N, N, "/baz"},
    {"ws://h", 0, VORP_URL_OK, "ws://h/"},
    {"example.com/x", 0, VORP_URL_MALFORMED},
    {"example.com/x", VORP_UF_GUESS_SCHEME, VORP_URL_OK, "http://example.com/x"},
    {"FTP.example.com", VORP_UF_GUESS_SCHEME, VORP_URL_OK, "ftp://FTP.example.com/"},
    {"u@imap.example.com", VORP_UF_GUESS_SCHEME, VORP_URL_OK, "imap://u@imap.example.com/"},
    {"example.com", VORP_UF_DEFAULT_SCHEME, VORP_URL_OK, "https://example.com/"},
    {"localhost:8080/p", VORP_UF_GUESS_SCHEME, VORP_URL_OK, "http://localhost:8080/p"},
    {"1http://x/", 0, VORP_URL_MALFORMED},
    // A bracket pattern is an address only when it parses as one.
    {"[::1]", VORP_UF_GUESS_SCHEME, VORP_URL_OK, "http://[::1]/"},
    {"[fe80::1%25eth0]:99", VORP_UF_GUESS_SCHEME, VORP_URL_OK, "http://[fe80::1%25eth0]:99/"},
    {"[1-5]", VORP_UF_GUESS_SCHEME, VORP_URL_BAD_IPV6},
    {"[a-z]", VORP_UF_GUESS_SCHEME, VORP_URL_BAD_IPV6},
    // Paths, queries, fragments.
    {"http://a/b/c/./../../g", 0, VORP_URL_OK, "http://a/g"},
    {"http://a/b/c/./../../g", VORP_UF_PATH_AS_IS, VORP_URL_OK, "http://a/b/c/./../../g"},
    {"http://a/..", 0, VORP_URL_OK, "http://a/"},
    {"http://h?q", 0, VORP_URL_OK, "http://h/?q", "http", N, N, N, "h", N, N, "/", "q", N},
    {"http://h#f?x", 0, VORP_URL_OK, "http://h/#f?x", "http", N, N, N, "h", N, N, "/", N, "f?x"},
    {"http://h/p?q#f#g", 0, VORP_URL_OK, "http://h/p?q#f#g", "http", N, N, N, "h", N, N, "/p", "q",
     "f#g"},
    {"http://h/?", 0, VORP_URL_OK, "http://h/?", "http", N, N, N, "h", N, N, "/", N, N},
    {"http://h/a%zzb", 0, VORP_URL_OK, "http://h/a%zzb"},
    // Spaces and control bytes.
    {"http://h/a b", 0, VORP_URL_MALFORMED},
    {"http://h/a b?c d", VORP_UF_ALLOW_SPACE, VORP_URL_OK, "http://h/a%20b?c%20d"},
    {"http://a b/", VORP_UF_ALLOW_SPACE, VORP_URL_BAD_HOST},
    {"http://h/\x01", 0, VORP_URL_MALFORMED},
    {"http://h/\x7f", 0, VORP_URL_MALFORMED},
    {"http://h/\t", 0, VORP_URL_MALFORMED},
    // User info refused when asked.
    {"http://user@h/", VORP_UF_NO_USER, VORP_URL_BAD_USER},
    {"http://[x]@h/", 0, VORP_URL_BAD_USER},
    // file URLs.
    {"file:///etc/passwd", 0, VORP_URL_OK, "file:///etc/passwd", "file", N, N, N, N, N, N,
     "/etc/passwd"},
    {"FILE://localhost/tmp/x?y", 0, VORP_URL_OK, "file:///tmp/x?y", "file", N, N, N, N, N, N,
     "/tmp/x", "y"},
    {"file:/tmp/a/../y", 0, VORP_URL_OK, "file:///tmp/y"},
    {"file://remote/x", 0, VORP_URL_BAD_FILE_URL},
    {"file://", 0, VORP_URL_BAD_FILE_URL},
    {"file:relative", 0, VORP_URL_BAD_FILE_URL},
};

TEST(UrlParse, Table) {
  for (const ParseCase &c : kParse) {
    SCOPED_TRACE(c.in);
    UrlPtr u = make();
    ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, c.in, c.flags), c.code);
    if (c.code != VORP_URL_OK) {
      EXPECT_EQ(part(u.get(), VORP_UPART_URL), N) << "failed parse must leave the handle empty";
      continue;
    }
    const std::string url = part(u.get(), VORP_UPART_URL);
    EXPECT_EQ(url, c.url);
    const std::pair<const char *, VorpUrlPart> parts[] = {
        {c.scheme, VORP_UPART_SCHEME},     {c.user, VORP_UPART_USER},
        {c.password, VORP_UPART_PASSWORD}, {c.options, VORP_UPART_OPTIONS},
        {c.host, VORP_UPART_HOST},         {c.zoneid, VORP_UPART_ZONEID},
        {c.port, VORP_UPART_PORT},         {c.path, VORP_UPART_PATH},
        {c.query, VORP_UPART_QUERY},       {c.fragment, VORP_UPART_FRAGMENT},
    };
    for (const auto &[want, p] : parts)
      if (want) {
        EXPECT_EQ(part(u.get(), p), want) << "part " << p;
      }
    // The rebuilt URL parses back to itself.
    UrlPtr again = make();
    ASSERT_EQ(vorp_url_set(again.get(), VORP_UPART_URL, url.c_str(), c.flags | VORP_UF_ANY_SCHEME),
              VORP_URL_OK);
    EXPECT_EQ(part(again.get(), VORP_UPART_URL), url);
  }
}

TEST(UrlParse, InternationalHostInAsciiForm) {
  UrlPtr u = make();
#ifndef VORP_HAVE_IDN2
  // Without the IDN library such a host is refused as such, not mangled.
  EXPECT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "http://r\xc3\xa4ksm\xc3\xb6rg\xc3\xa5s.se/p", 0),
            VORP_URL_LACKS_IDN);
  GTEST_SKIP() << "built without libidn2";
#endif
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "http://r\xc3\xa4ksm\xc3\xb6rg\xc3\xa5s.se/p", 0),
            VORP_URL_OK);
  // Expected value from Python: 'räksmörgås.se'.encode('idna').
  EXPECT_EQ(part(u.get(), VORP_UPART_HOST, VORP_UF_PUNYCODE), "xn--rksmrgs-5wao1o.se");
  EXPECT_EQ(part(u.get(), VORP_UPART_URL, VORP_UF_PUNYCODE), "http://xn--rksmrgs-5wao1o.se/p");
}

// RFC 3986 section 5.4: the reference examples against one base.
TEST(UrlResolve, ReferenceExamples) {
  const char *const kBase = "http://a/b/c/d;p?q";
  const std::pair<const char *, const char *> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"https://other:444/x", "https://other:444/x"},
      {"//u@other:81", "http://u@other:81/"},
  };
  for (const auto &[ref, want] : cases) {
    SCOPED_TRACE(ref);
    UrlPtr u = make();
    ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, kBase, 0), VORP_URL_OK);
    ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, ref, 0), VORP_URL_OK);
    EXPECT_EQ(part(u.get(), VORP_UPART_URL), want);
  }
}

TEST(UrlResolve, KeepsCredentialsAndPortAndRejectsBadReferences) {
  UrlPtr u = make();
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "http://u:p@a:81/x/y?q#f", 0), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "z", 0), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), "http://u:p@a:81/x/z");
  EXPECT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "//[::1", 0), VORP_URL_BAD_IPV6);
  EXPECT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "/a b", 0), VORP_URL_MALFORMED);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), "http://u:p@a:81/x/z") << "failure keeps the handle";
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "/a b", VORP_UF_ALLOW_SPACE), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), "http://u:p@a:81/a%20b");
  // A file base resolves within the file system.
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "file:///srv/a/b", 0), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "../c", 0), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), "file:///srv/c");
}

TEST(UrlParts, BuildFromPartsWithEncodeAndAppend) {
  UrlPtr u = make();
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), N);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_SCHEME, "HTTPS", 0), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), N) << "no host yet";
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_HOST, "example.com", 0), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_PATH, "dir/a b&c", VORP_UF_ENCODE), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_QUERY, "x=1", VORP_UF_APPEND_QUERY), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_QUERY, "y=2", VORP_UF_APPEND_QUERY), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_USER, "a:b@c", VORP_UF_ENCODE), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), "https://a%3Ab%40c@example.com/dir/a%20b&c?x=1&y=2");
  EXPECT_EQ(part(u.get(), VORP_UPART_PATH, VORP_UF_DECODE), "/dir/a b&c");
  EXPECT_EQ(part(u.get(), VORP_UPART_USER, VORP_UF_DECODE), "a:b@c");
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_USER, nullptr, 0), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_QUERY, nullptr, 0), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_HOST, "[::1%25lo]", 0), VORP_URL_OK);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_PORT, "8443", 0), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), "https://[::1%25lo]:8443/dir/a%20b&c");
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_ZONEID, nullptr, 0), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL), "https://[::1]:8443/dir/a%20b&c");
}

TEST(UrlParts, SetRejectsBadValuesAndKeepsHandle) {
  struct Case {
    VorpUrlPart part;
    const char *value;
    unsigned flags;
    VorpUrlCode code;
  };
  const Case cases[] = {
      {VORP_UPART_SCHEME, "foo", 0, VORP_URL_UNSUPPORTED_SCHEME},
      {VORP_UPART_SCHEME, "1ab", 0, VORP_URL_BAD_SCHEME},
      {VORP_UPART_SCHEME, "", 0, VORP_URL_BAD_SCHEME},
      {VORP_UPART_PORT, "70000", 0, VORP_URL_BAD_PORT},
      {VORP_UPART_PORT, "", 0, VORP_URL_BAD_PORT},
      {VORP_UPART_PORT, "8o", 0, VORP_URL_BAD_PORT},
      {VORP_UPART_USER, "a:b", 0, VORP_URL_BAD_USER},
      {VORP_UPART_PASSWORD, "a@b", 0, VORP_URL_BAD_USER},
      {VORP_UPART_HOST, "", 0, VORP_URL_BAD_HOST},
      {VORP_UPART_HOST, "a/b", 0, VORP_URL_BAD_HOST},
      {VORP_UPART_HOST, "[::x]", 0, VORP_URL_BAD_IPV6},
      {VORP_UPART_ZONEID, "a%b", 0, VORP_URL_BAD_IPV6},
      {VORP_UPART_PATH, "/a?b", 0, VORP_URL_BAD_PATH},
      {VORP_UPART_PATH, "/a\nb", 0, VORP_URL_BAD_PATH},
      {VORP_UPART_QUERY, "a#b", 0, VORP_URL_BAD_QUERY},
      {VORP_UPART_QUERY, "a b", 0, VORP_URL_BAD_QUERY},
      {VORP_UPART_FRAGMENT, "a\rb", 0, VORP_URL_BAD_FRAGMENT},
      {static_cast<VorpUrlPart>(99), "x", 0, VORP_URL_BAD_PART},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    UrlPtr u = make();
    ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "http://h:1/p?q#f", 0), VORP_URL_OK);
    EXPECT_EQ(vorp_url_set(u.get(), c.part, c.value, c.flags), c.code);
    EXPECT_EQ(part(u.get(), VORP_UPART_URL), "http://h:1/p?q#f");
  }
  UrlPtr u = make();
  EXPECT_EQ(vorp_url_set(u.get(), VORP_UPART_SCHEME, "foo", VORP_UF_ANY_SCHEME), VORP_URL_OK);
  EXPECT_EQ(vorp_url_set(u.get(), VORP_UPART_QUERY, "a b", VORP_UF_ALLOW_SPACE), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_QUERY), "a%20b");
}

TEST(UrlParts, PortsAndEmptyParts) {
  UrlPtr u = make();
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "http://h:80/?#", 0), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_URL, VORP_UF_NO_DEFAULT_PORT), "http://h/?#");
  EXPECT_EQ(part(u.get(), VORP_UPART_PORT, VORP_UF_NO_DEFAULT_PORT), N);
  EXPECT_EQ(part(u.get(), VORP_UPART_QUERY), N);
  EXPECT_EQ(part(u.get(), VORP_UPART_QUERY, VORP_UF_GET_EMPTY), "");
  EXPECT_EQ(part(u.get(), VORP_UPART_FRAGMENT, VORP_UF_GET_EMPTY), "");
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "https://h/", 0), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_PORT), N);
  EXPECT_EQ(part(u.get(), VORP_UPART_PORT, VORP_UF_DEFAULT_PORT), "443");
  EXPECT_EQ(part(u.get(), VORP_UPART_URL, VORP_UF_DEFAULT_PORT), "https://h:443/");
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "foo://h/", VORP_UF_ANY_SCHEME), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_PORT, VORP_UF_DEFAULT_PORT), N);
  ASSERT_EQ(vorp_url_set(u.get(), VORP_UPART_URL, "http://h/a%00b?%41", 0), VORP_URL_OK);
  EXPECT_EQ(part(u.get(), VORP_UPART_PATH, VORP_UF_DECODE),
            "<error " + std::to_string(VORP_URL_BAD_ENCODING) + ">");
  EXPECT_EQ(part(u.get(), VORP_UPART_QUERY, VORP_UF_DECODE), "A");
}

TEST(UrlHandle, NullArgumentsDupAndCharForm) {
  std::string s;
  char *text = reinterpret_cast<char *>(1);
  EXPECT_EQ(vorp_url_set(nullptr, VORP_UPART_URL, "http://h/", 0), VORP_URL_BAD_HANDLE);
  EXPECT_EQ(vorp_url_get(nullptr, VORP_UPART_URL, &s, 0), VORP_URL_BAD_HANDLE);
  EXPECT_EQ(vorp_url_get(nullptr, VORP_UPART_URL, &text, 0), VORP_URL_BAD_HANDLE);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(vorp_url_dup(nullptr), nullptr);

  UrlPtr a = make();
  ASSERT_EQ(vorp_url_set(a.get(), VORP_UPART_URL, "http://h/x", 0), VORP_URL_OK);
  EXPECT_EQ(vorp_url_get(a.get(), VORP_UPART_URL, static_cast<std::string *>(nullptr), 0),
            VORP_URL_BAD_HANDLE);
  UrlPtr b(vorp_url_dup(a.get()));
  ASSERT_EQ(vorp_url_set(b.get(), VORP_UPART_PATH, "/y", 0), VORP_URL_OK);
  EXPECT_EQ(part(a.get(), VORP_UPART_URL), "http://h/x");
  ASSERT_EQ(vorp_url_get(b.get(), VORP_UPART_URL, &text, 0), VORP_URL_OK);
  EXPECT_STREQ(text, "http://h/y");
  vorp_url_free(text);
  ASSERT_EQ(vorp_url_get(b.get(), VORP_UPART_QUERY, &text, 0), VORP_URL_MISSING);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(vorp_url_set(b.get(), VORP_UPART_URL, nullptr, 0), VORP_URL_OK);
  EXPECT_EQ(part(b.get(), VORP_UPART_URL), N);
}

TEST(UrlErrors, ResultMappingAndTexts) {
  EXPECT_EQ(vorp_url_result(VORP_URL_OK), 0);
  EXPECT_EQ(vorp_url_result(VORP_URL_OUT_OF_MEMORY), 27);
  EXPECT_EQ(vorp_url_result(VORP_URL_UNSUPPORTED_SCHEME), 1);
  EXPECT_EQ(vorp_url_result(VORP_URL_BAD_HANDLE), 43);
  EXPECT_EQ(vorp_url_result(VORP_URL_LACKS_IDN), 4);
  std::set<std::string> texts;
  for (int c = VORP_URL_OK; c <= VORP_URL_BAD_PART; ++c) {
    auto code = static_cast<VorpUrlCode>(c);
    if (c >= VORP_URL_MALFORMED) {
      EXPECT_EQ(vorp_url_result(code), 3) << c;
    }
    texts.insert(vorp_url_strerror(code));
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(VORP_URL_BAD_PART) + 1) << "every kind has its text";
  EXPECT_EQ(vorp_url_default_port("https"), 443);
  EXPECT_EQ(vorp_url_default_port("file"), -1);
  EXPECT_EQ(vorp_url_default_port("nope"), -1);
}

}  // namespace
