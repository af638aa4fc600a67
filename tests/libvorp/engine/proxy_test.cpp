// Proxies through the engine: an HTTP proxy (absolute form, CONNECT tunnels,
// proxy authentication), the same behind TLS, and a SOCKS5 proxy, all
// scripted on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "../tls/pki.h"
#include "server_process.h"
#include "vorp/easy.h"
#include "vorp/share.h"
#include "vorp/slist.h"

namespace {

// Serves as both body and header callback; the user pointer decides which string grows.
size_t append_cb(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

// Owns an easy handle, the strings its callbacks fill and the header or connect-to lists given to
// it. The handle is given the addresses of `body` and `headers`, so the object must not be copied
// or moved.
struct Fetch {
  explicit Fetch(const std::string &url) : h(vorp_easy_init()) {
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, append_cb);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, &body);
    vorp_easy_setopt(h, VORPOPT_HEADER_FUNCTION, append_cb);
    vorp_easy_setopt(h, VORPOPT_HEADER_DATA, &headers);
    vorp_easy_setopt(h, VORPOPT_TIMEOUT_MS, 10000L);
  }
  // The handle goes before the lists, because it was given pointers to them and must not outlive
  // them.
  ~Fetch() {
    vorp_easy_cleanup(h);
    vorp_slist_free_all(proxy_list);
    vorp_slist_free_all(list);
  }
  // Does not clear `body` or `headers`. A second call on the same Fetch adds to what the first one
  // left, so a test that checks the second answer by itself must clear the string.
  int perform() { return vorp_easy_perform(h); }
  long code() {
    long c = -1;
    vorp_easy_getinfo(h, VORPINFO_RESPONSE_CODE, &c);
    return c;
  }
  VorpEasy *h;
  std::string body, headers;
  VorpSlist *list = nullptr, *proxy_list = nullptr;
};

// Compares whole lines, without the CR that ends HTTP lines. Unlike a plain search, "Host:
// example.invalid:81" would not match a line that merely contains it.
bool has_line(const std::string &text, const std::string &line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l == line) return true;
  }
  return false;
}

std::string proxy_url(const ServerProcess &p, const char *scheme = "http",
                      const char *userinfo = "") {
  return std::string(scheme) + "://" + userinfo + "127.0.0.1:" + std::to_string(p.port());
}

TEST(HttpProxy, AbsoluteFormWithProxyHeaders) {
  ServerProcess proxy("http", nullptr, "proxy_server.py");
  // Names under .invalid are reserved and do not resolve, so the request can succeed only if the
  // name is left to the proxy. The port differs from 80, so it must appear in both the request
  // line and the Host header.
  Fetch f("http://example.invalid:81/x?y=1");
  vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy).c_str());
  f.proxy_list = vorp_slist_append(nullptr, "X-For-Proxy: 1");
  vorp_easy_setopt(f.h, VORPOPT_PROXY_HEADERS, f.proxy_list);
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_TRUE(has_line(f.body, "proxied"));
  EXPECT_TRUE(has_line(f.body, "GET http://example.invalid:81/x?y=1 HTTP/1.1")) << f.body;
  EXPECT_TRUE(has_line(f.body, "Host: example.invalid:81"));
  EXPECT_TRUE(has_line(f.body, "X-For-Proxy: 1"));
}

TEST(HttpProxy, ProxyAuthentication) {
  ServerProcess proxy("http", "auth", "proxy_server.py");
  // `userinfo` goes into the proxy URL and `userpwd` into the option; both ways must give the same
  // login.
  struct Case {
    const char *userinfo;
    const char *userpwd;
    long code;
  } cases[] = {
      {"", nullptr, 407},
      {"", "pu:pp", 200},
      {"pu:pp@", nullptr, 200},
      {"", "pu:bad", 407},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.userinfo) + (c.userpwd ? c.userpwd : "-"));
    Fetch f("http://example.invalid/");
    vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy, "http", c.userinfo).c_str());
    if (c.userpwd) vorp_easy_setopt(f.h, VORPOPT_PROXY_USERPWD, c.userpwd);
    // Without a tunnel, a 407 is an ordinary response: the transfer itself succeeds and the
    // refusal shows in the response code.
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_EQ(f.code(), c.code);
    // The first search also matches inside "Proxy-Authorization: Basic", so the second one is
    // needed. The check fails when basic credentials appear in the body but no Proxy-Authorization
    // does, which would mean that they went out under the server's header name.
    EXPECT_FALSE(f.body.find("Authorization: Basic") != std::string::npos &&
                 f.body.find("Proxy-Authorization") == std::string::npos);
  }
}

// Through a tunnel there are two requests: the CONNECT, which the proxy reads, and the GET, which
// the server reads. Proxy headers and credentials belong to the first alone, so the request echoed
// by the server must show none of them.
TEST(HttpProxy, TunnelKeepsProxyHeadersApart) {
  ServerProcess server;
  ServerProcess proxy("http", "auth", "proxy_server.py");
  for (long suppress : {0L, 1L}) {
    Fetch f(server.url("/head"));
    vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy).c_str());
    vorp_easy_setopt(f.h, VORPOPT_PROXY_USERPWD, "pu:pp");
    vorp_easy_setopt(f.h, VORPOPT_HTTP_PROXY_TUNNEL, 1L);
    vorp_easy_setopt(f.h, VORPOPT_SUPPRESS_CONNECT_HEADERS, suppress);
    f.proxy_list = vorp_slist_append(nullptr, "X-For-Proxy: 1");
    vorp_easy_setopt(f.h, VORPOPT_PROXY_HEADERS, f.proxy_list);
    f.list = vorp_slist_append(nullptr, "X-For-Server: 1");
    vorp_easy_setopt(f.h, VORPOPT_HTTP_HEADERS, f.list);
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_EQ(f.code(), 200);
    EXPECT_TRUE(has_line(f.body, "GET /head HTTP/1.1")) << f.body;
    EXPECT_TRUE(has_line(f.body, "X-For-Server: 1"));
    EXPECT_EQ(f.body.find("X-For-Proxy"), std::string::npos);
    EXPECT_EQ(f.body.find("Proxy-Authorization"), std::string::npos);
    // The proxy's answer to CONNECT carries "X-Proxy: tunnel". It reaches the header callback when
    // suppress is 0 and must be absent when it is 1.
    EXPECT_EQ(has_line(f.headers, "X-Proxy: tunnel"), suppress == 0) << f.headers;
  }
  // No credentials this time. A 407 to CONNECT means that no tunnel exists and the server cannot
  // be asked, so the transfer fails, unlike the 407 to a plain proxied request. The proxy's status
  // is reported as the connect code.
  Fetch refused(server.url("/head"));
  vorp_easy_setopt(refused.h, VORPOPT_PROXY, proxy_url(proxy).c_str());
  vorp_easy_setopt(refused.h, VORPOPT_HTTP_PROXY_TUNNEL, 1L);
  EXPECT_EQ(refused.perform(), VORP_PROXY_HANDSHAKE);
  long connect_code = 0, used = 0;
  vorp_easy_getinfo(refused.h, VORPINFO_CONNECT_CODE, &connect_code);
  vorp_easy_getinfo(refused.h, VORPINFO_PROXY_USED, &used);
  EXPECT_EQ(connect_code, 407);
  EXPECT_EQ(used, 1);
}

TEST(SocksProxy, Socks5Variants) {
  ServerProcess server;
  // `flag` sets how the scripted proxy behaves, while `scheme` and `userinfo` form the proxy URL.
  // The two "name" rows differ in the scheme alone: socks5h passes the host name on, and socks5
  // resolves it first and sends an address, which this proxy turns down.
  struct Case {
    const char *flag;
    const char *scheme;
    const char *userinfo;
    int result;
  } cases[] = {
      {"", "socks5", "", VORP_OK},
      {"name", "socks5h", "", VORP_OK},              // the name goes to the proxy
      {"name", "socks5", "", VORP_PROXY_HANDSHAKE},  // resolved here: an address goes
      {"addr", "socks5", "", VORP_OK},
      {"auth", "socks5", "su:sp@", VORP_OK},
      {"auth", "socks5", "su:no@", VORP_PROXY_HANDSHAKE},
      {"auth", "socks5", "", VORP_PROXY_HANDSHAKE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " " + c.scheme + " " + c.userinfo);
    ServerProcess proxy("socks5", c.flag, "proxy_server.py");
    Fetch f(server.url("/head", "localhost"));
    // localhost can also stand for ::1; this keeps the locally resolved address to IPv4.
    vorp_easy_setopt(f.h, VORPOPT_IP_RESOLVE, static_cast<long>(VORP_IPRESOLVE_V4));
    vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy, c.scheme, c.userinfo).c_str());
    EXPECT_EQ(f.perform(), c.result);
    if (c.result == VORP_OK) {
      EXPECT_TRUE(has_line(f.body, "GET /head HTTP/1.1")) << f.body;
    }
  }
}

TEST(SocksProxy, Socks4And4a) {
  ServerProcess server;
  // SOCKS4 knows a user id but no password, so the userinfo is just "su@". With the "id" flag, a
  // request without that id is refused.
  struct Case {
    const char *flag;
    const char *scheme;
    const char *userinfo;
    int result;
  } cases[] = {
      {"", "socks4", "", VORP_OK},
      {"", "socks4a", "", VORP_OK},
      {"id", "socks4a", "su@", VORP_OK},
      {"id", "socks4", "", VORP_PROXY_HANDSHAKE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " " + c.scheme + " " + c.userinfo);
    ServerProcess proxy("socks4", c.flag, "proxy_server.py");
    Fetch f(server.url("/head", "localhost"));
    vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy, c.scheme, c.userinfo).c_str());
    EXPECT_EQ(f.perform(), c.result);
    if (c.result == VORP_OK) {
      EXPECT_TRUE(has_line(f.body, "GET /head HTTP/1.1")) << f.body;
    }
  }
}

// A digest answer is computed from a challenge the proxy sends first, so one perform has to get
// through a refused request and a second one with the answer. The final code must be 200, both for
// a plain proxied request and for a CONNECT.
TEST(HttpProxy, DigestFromAProxyThatCloses) {
  ServerProcess server;
  ServerProcess proxy("http", "digest", "proxy_server.py");
  for (long tunnel : {0L, 1L}) {
    SCOPED_TRACE(tunnel);
    // Without a tunnel the proxy answers by itself, so a host that does not exist will do. With a
    // tunnel a real server has to reply at the far end.
    Fetch f(tunnel ? server.url("/head") : std::string("http://example.invalid/d"));
    vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy).c_str());
    vorp_easy_setopt(f.h, VORPOPT_PROXY_USERPWD, "pu:pp");
    vorp_easy_setopt(f.h, VORPOPT_PROXY_AUTH, 2L);
    vorp_easy_setopt(f.h, VORPOPT_HTTP_PROXY_TUNNEL, tunnel);
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_EQ(f.code(), 200);
    EXPECT_TRUE(has_line(f.body, tunnel ? "GET /head HTTP/1.1" : "proxied")) << f.body;
  }
}

// The URL stays the same while the route changes. If kept connections were matched by the URL's
// host and port alone, the second request would go out on the direct connection and skip the
// proxy.
TEST(HttpProxy, KeptConnectionsKnowTheirProxy) {
  ServerProcess server;
  ServerProcess proxy("http", nullptr, "proxy_server.py");
  Fetch f(server.url("/head"));
  ASSERT_EQ(f.perform(), VORP_OK);  // direct; the connection is kept
  EXPECT_FALSE(has_line(f.body, "proxied"));
  vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy).c_str());
  for (int round = 0; round < 2; ++round) {
    // Without this, the "proxied" line of round 0 would satisfy the check in round 1.
    f.body.clear();
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_TRUE(has_line(f.body, "proxied")) << f.body;
    long connects = -1;
    vorp_easy_getinfo(f.h, VORPINFO_NUM_CONNECTS, &connects);
    // Round 0 must open a connection, since the kept one is direct; round 1 finds the one to the
    // proxy and opens none.
    EXPECT_EQ(connects, round == 0 ? 1 : 0);  // the proxy connection is reused next time
  }
}

TEST(ProxyChoice, KeptConnectionsKnowTheirConnectTo) {
  ServerProcess a, b;
  Fetch f(a.url("/head"));
  ASSERT_EQ(f.perform(), VORP_OK);
  std::string to =
      "127.0.0.1:" + std::to_string(a.port()) + ":127.0.0.1:" + std::to_string(b.port());
  f.list = vorp_slist_append(nullptr, to.c_str());
  vorp_easy_setopt(f.h, VORPOPT_CONNECT_TO, f.list);
  ASSERT_EQ(f.perform(), VORP_OK);
  long port = -1;
  vorp_easy_getinfo(f.h, VORPINFO_REMOTE_PORT, &port);
  // The URL still names a, so the remote port is what tells which server was reached.
  EXPECT_EQ(port, b.port());  // not the connection kept from the first request
}

// The proxy type concerns the talk with the proxy; the request inside the tunnel must still reach
// the server as HTTP/1.1.
TEST(HttpProxy, Http10ProxyTunnel) {
  ServerProcess server;
  ServerProcess proxy("http", nullptr, "proxy_server.py");
  Fetch f(server.url("/head"));
  vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy).c_str());
  vorp_easy_setopt(f.h, VORPOPT_PROXY_TYPE, 1L);
  vorp_easy_setopt(f.h, VORPOPT_HTTP_PROXY_TUNNEL, 1L);
  ASSERT_EQ(f.perform(), VORP_OK);
  EXPECT_TRUE(has_line(f.body, "GET /head HTTP/1.1")) << f.body;
}

TEST(ProxyChoice, NoProxyListAndEnvironment) {
  ServerProcess server;
  ServerProcess proxy("http", nullptr, "proxy_server.py");
  {
    // The proxy is unreachable; the no-proxy list sends the request direct.
    Fetch f(server.url("/head"));
    vorp_easy_setopt(f.h, VORPOPT_PROXY, "http://127.0.0.1:1");
    vorp_easy_setopt(f.h, VORPOPT_NO_PROXY, "localhost, 127.0.0.0/8");
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_TRUE(has_line(f.body, "GET /head HTTP/1.1"));
  }
  // The environment belongs to the whole process, so the variable is removed at the end; otherwise
  // later tests with plain http URLs could go through this proxy.
  setenv("http_proxy", proxy_url(proxy).c_str(), 1);
  {
    Fetch f(server.url("/head"));
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_TRUE(has_line(f.body, "proxied")) << f.body;
  }
  {
    Fetch f(server.url("/head"));
    // The variable is still set here, so a direct answer shows that the option on the handle wins
    // over the environment.
    vorp_easy_setopt(f.h, VORPOPT_PROXY, "");  // no proxy at all
    ASSERT_EQ(f.perform(), VORP_OK);
    EXPECT_FALSE(has_line(f.body, "proxied"));
  }
  unsetenv("http_proxy");
}

// Keeps the informational text and drops the other kinds, so the searches in the trace cannot
// match headers or body data.
int trace_text(VorpEasy *, int kind, char *data, size_t size, void *user) {
  if (kind == VORP_DEBUG_TEXT) static_cast<std::string *>(user)->append(data, size);
  return 0;
}

// Called once per exported session; counts them through the user pointer and returns 0.
int count_session(void *user, const VorpTlsSession *) {
  ++*static_cast<int *>(user);
  return 0;
}

// Two separate handles contact the same TLS proxy, with the share as their link. The first has to
// make a full handshake; the second must resume the session that the first left in the share.
TEST(HttpsProxy, SessionsResumeApartFromTheServers) {
  tlstest::Pki pki;
  pki.make();
  ASSERT_TRUE(pki.ok);
  ServerProcess proxy("https", pki.dir.c_str(), "proxy_server.py");
  VorpShare *share = vorp_share_init();
  // TLS sessions are the one thing shared here. The second handle therefore makes its own
  // connection, and its handshake can show "(resumed)".
  vorp_share_share(share, VORP_SHARE_TLS_SESSIONS);
  std::string traces[2];
  for (std::string &trace : traces) {
    Fetch f("http://example.invalid/s");
    vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy, "https").c_str());
    vorp_easy_setopt(f.h, VORPOPT_PROXY_CA_INFO, pki.path("ca.crt").c_str());
    vorp_easy_setopt(f.h, VORPOPT_SHARE, share);
    vorp_easy_setopt(f.h, VORPOPT_VERBOSE, 1L);
    vorp_easy_setopt(f.h, VORPOPT_DEBUG_FUNCTION, trace_text);
    vorp_easy_setopt(f.h, VORPOPT_DEBUG_DATA, static_cast<void *>(&trace));
    ASSERT_EQ(f.perform(), VORP_OK) << trace;
    EXPECT_TRUE(has_line(f.body, "GET http://example.invalid/s HTTP/1.1")) << f.body;
    long verify = -1;
    vorp_easy_getinfo(f.h, VORPINFO_PROXY_VERIFY_RESULT, &verify);
    // 0 means that the proxy's certificate passed verification; the preset -1 would show that no
    // result was filled in.
    EXPECT_EQ(verify, 0);
  }
  EXPECT_NE(traces[0].find("Proxy TLS connection using"), std::string::npos) << traces[0];
  EXPECT_EQ(traces[0].find("(resumed)"), std::string::npos) << traces[0];
  EXPECT_NE(traces[1].find("(resumed)"), std::string::npos) << traces[1];
  // Sessions with proxies stay out of what is exported for the servers.
  VorpEasy *aux = vorp_easy_init();
  vorp_easy_setopt(aux, VORPOPT_SHARE, share);
  int exported = 0;
  // The export succeeds but must hand over nothing, although the share has just served a session
  // with the proxy.
  EXPECT_EQ(vorp_easy_tls_sessions_export(aux, count_session, &exported), VORP_OK);
  EXPECT_EQ(exported, 0);
  vorp_easy_cleanup(aux);
  // The share goes last: both Fetches ended with the loop body and `aux` is cleaned up just above,
  // so no handle still uses it.
  vorp_share_cleanup(share);
}

TEST(HttpsProxy, SettingsAreTheProxysOwn) {
  tlstest::Pki pki;
  pki.make();
  ASSERT_TRUE(pki.ok);
  ServerProcess proxy("https", pki.dir.c_str(), "proxy_server.py");
  // The target is a plain http URL, so the sole TLS handshake is the one with the proxy and `want`
  // depends on the proxy settings. The last two rows use the same unsuitable CA file: it fails
  // with verification on and passes with it off.
  struct Case {
    const char *server_ca, *proxy_ca;
    long proxy_verify;
    int want;
  } cases[] = {
      {"ca.crt", nullptr, 1, VORP_PEER_FAILED_VERIFICATION},  // the server's CA is not used
      {nullptr, "ca.crt", 1, VORP_OK},
      {nullptr, "self.crt", 1, VORP_PEER_FAILED_VERIFICATION},
      {nullptr, "self.crt", 0, VORP_OK},
  };
  for (const Case &c : cases) {
    Fetch f("http://example.invalid/");
    vorp_easy_setopt(f.h, VORPOPT_PROXY, proxy_url(proxy, "https").c_str());
    if (c.server_ca) vorp_easy_setopt(f.h, VORPOPT_CA_INFO, pki.path(c.server_ca).c_str());
    // A row without a proxy CA gets self.crt, which does not vouch for this proxy. In the first
    // row the right CA is thus present, but just as the server's, and the handshake must still
    // fail.
    vorp_easy_setopt(f.h, VORPOPT_PROXY_CA_INFO,
                     pki.path(c.proxy_ca ? c.proxy_ca : "self.crt").c_str());
    vorp_easy_setopt(f.h, VORPOPT_PROXY_VERIFY_PEER, c.proxy_verify);
    EXPECT_EQ(f.perform(), c.want) << (c.server_ca ? c.server_ca : "") << " " << c.proxy_ca;
  }
}

}  // namespace
