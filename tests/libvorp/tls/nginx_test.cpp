// The TLS filter over real sockets against nginx on loopback.
#include <gtest/gtest.h>

#include "nginx_tls.h"
#include "pki.h"

using namespace vorp::tls;

namespace {

// Globals rather than fixture members because cert_lines and the lambdas in the case tables need
// them too. They are null outside the suite's set-up and tear-down.
tlstest::Pki *pki = nullptr;
tlstest::NginxTls *nginx = nullptr;

// An empty key means that the key file is named like the certificate. The chain file needs the
// second argument: there is a server.chain.crt, but its key is server.key.
std::string cert_lines(const std::string &name, const std::string &key = "") {
  return "ssl_certificate " + pki->path(name + ".crt") + ";\n    ssl_certificate_key " +
         pki->path((key.empty() ? name : key) + ".key") + ";\n";
}

class NginxTlsTest : public ::testing::Test {
 protected:
  // Key making and the nginx start run once for the whole suite. If the PKI fails, nginx stays
  // null, and SetUp must test pki->ok before it touches nginx.
  static void SetUpTestSuite() {
    pki = new tlstest::Pki;
    pki->make();
    if (!pki->ok) return;
    nginx = new tlstest::NginxTls(
        {
            {"valid", cert_lines("server.chain", "server")},
            {"expired", cert_lines("expired")},
            {"wrong", cert_lines("wrong")},
            {"self", cert_lines("self")},
            {"clientcert", cert_lines("server.chain", "server") + "    ssl_client_certificate " +
                               pki->path("ca.crt") + ";\n    ssl_verify_client on;\n"},
            {"tls12", cert_lines("server.chain", "server") + "    ssl_protocols TLSv1.2;\n"},
            {"tls13", cert_lines("server.chain", "server") + "    ssl_protocols TLSv1.3;\n"},
        },
        "");
  }
  static void TearDownTestSuite() {
    // nginx goes first because its configuration points at certificate files in the directory that
    // the Pki destructor removes.
    delete nginx;
    delete pki;
    nginx = nullptr;
    pki = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(pki->ok);
    ASSERT_TRUE(nginx->ready()) << "nginx did not start, see " << nginx->dir();
  }

  // Connects to one of the servers and runs the handshake.
  int open(tlstest::SocketTls &c, const std::string &server, const TlsConfig &cfg,
           TlsSessionStore *store = nullptr) {
    std::shared_ptr<TlsContext> ctx;
    std::string err;
    int rc = TlsContext::create(cfg, &ctx, &err);
    if (rc != kTlsOk) return rc;
    c.fd = tlstest::connect_loopback(nginx->port(server));
    // No session exists yet at this point, so c.tls is still null. A caller that wants the error
    // text has to check for that.
    if (c.fd < 0) return -100;
    rc = TlsSession::create(ctx, "localhost", nginx->port(server), store, &c.tls, &err);
    if (rc != kTlsOk) return rc;
    return c.handshake();
  }

  // One request; returns the step result and the response.
  int get(tlstest::SocketTls &c, std::string *response) {
    // "Connection: close" makes nginx end the connection after the response. That is what lets
    // read_all finish with kTlsClosed instead of waiting for more data.
    int rc = c.send_text("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    if (rc != kTlsOk) return rc;
    return c.read_all(response);
  }
};

TEST_F(NginxTlsTest, Servers) {
  struct Case {
    const char *server;
    std::function<void(TlsConfig &)> tweak;
    int want;
  };
  auto none = [](TlsConfig &) {};
  auto client_cert = [](TlsConfig &c) {
    c.cert = pki->path("client.crt");
    c.key = pki->path("client.key");
  };
  // The "self" server appears twice, with the checks on and off, to show that the refusal comes
  // from verification and not from the server. The last two cases leave client and server no
  // protocol version in common.
  Case cases[] = {
      {"valid", none, kTlsOk},
      {"expired", none, kTlsPeerFailedVerification},
      {"wrong", none, kTlsPeerFailedVerification},
      {"self", none, kTlsPeerFailedVerification},
      {"self", [](TlsConfig &c) { c.verify_peer = c.verify_host = false; }, kTlsOk},
      {"clientcert", client_cert, kTlsOk},
      {"tls12", [](TlsConfig &c) { c.min_version = TlsVersion::k1_3; }, kTlsVersionError},
      {"tls13", [](TlsConfig &c) { c.max_version = TlsVersion::k1_2; }, kTlsVersionError},
  };
  for (auto &tc : cases) {
    SCOPED_TRACE(tc.server);
    TlsConfig cfg;
    cfg.ca_file = pki->path("ca.crt");
    // The tweak runs after the defaults are set, so a case can override any of them.
    tc.tweak(cfg);
    tlstest::SocketTls c;
    int rc = open(c, tc.server, cfg);
    EXPECT_EQ(rc, tc.want) << (c.tls ? c.tls->error_text() : "");
    if (rc != kTlsOk) continue;
    std::string response;
    EXPECT_EQ(get(c, &response), kTlsClosed) << c.tls->error_text();
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("hello over tls"), std::string::npos);
  }
}

TEST_F(NginxTlsTest, VersionsAlpnAndClientCertRefusal) {
  TlsConfig cfg;
  cfg.ca_file = pki->path("ca.crt");
  cfg.alpn = {"h2", "http/1.1"};
  // The client offers h2 first, but the server blocks do not turn on HTTP/2, so nginx has to
  // settle on http/1.1.
  for (auto [server, version] : {std::pair{"tls12", "TLSv1.2"}, std::pair{"tls13", "TLSv1.3"}}) {
    tlstest::SocketTls c;
    ASSERT_EQ(open(c, server, cfg), kTlsOk);
    EXPECT_EQ(c.tls->version(), version);
    EXPECT_EQ(c.tls->alpn(), "http/1.1");
  }
  // Without a client certificate nginx answers with an HTTP error page
  // rather than a TLS alert; the handshake itself succeeds.
  tlstest::SocketTls c;
  ASSERT_EQ(open(c, "clientcert", cfg), kTlsOk);
  std::string response;
  get(c, &response);
  EXPECT_NE(response.find(" 400 "), std::string::npos) << response;
}

TEST_F(NginxTlsTest, SecondConnectionResumes) {
  for (const char *server : {"tls12", "tls13"}) {
    SCOPED_TRACE(server);
    // A new store for each server keeps the first connection of the second round from finding a
    // session left by the first round.
    TlsSessionStore store;
    TlsConfig cfg;
    cfg.ca_file = pki->path("ca.crt");
    bool resumed[2];
    for (bool &r : resumed) {
      tlstest::SocketTls c;
      ASSERT_EQ(open(c, server, cfg, &store), kTlsOk);
      std::string response;
      // Reading the response is part of the test: TLS 1.3 session tickets arrive after the
      // handshake and are only taken in by a read. Without it the second connection would have
      // nothing to resume.
      EXPECT_EQ(get(c, &response), kTlsClosed);
      r = c.tls->resumed();
    }
    EXPECT_FALSE(resumed[0]);
    EXPECT_TRUE(resumed[1]);
  }
}

TEST_F(NginxTlsTest, PinnedKey) {
  TlsConfig cfg;
  cfg.ca_file = pki->path("ca.crt");
  // server.pin holds the base64 SHA-256 of the server's public key, written without a line break,
  // so it can be appended directly.
  cfg.pinned_key = "sha256//" + pki->read("server.pin");
  tlstest::SocketTls good;
  EXPECT_EQ(open(good, "valid", cfg), kTlsOk);
  tlstest::SocketTls bad;
  // With the checks off the self-signed certificate is not refused for its chain, which leaves the
  // pin as the reason for the failure.
  cfg.verify_peer = cfg.verify_host = false;
  EXPECT_EQ(open(bad, "self", cfg), kTlsPinnedKeyMismatch);
}

}  // namespace
