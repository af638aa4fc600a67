// The TLS filter against an in-memory OpenSSL server driven by the test.
#include "tls/tls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fstream>
#include <iterator>

#include "pki.h"

// Case tables name only the server options that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace vorp::tls;

namespace {

// Shared by all tests of the suite, and null outside its set-up and tear-down. Server and the case
// tables read it too, so they can only be built inside a test.
tlstest::Pki *pki = nullptr;

// The field order matters: some cases fill in certificate and key by position, and the designated
// initialisers must follow the order of declaration.
struct ServerOpts {
  std::string cert = "server.chain.crt";
  std::string key = "server.key";
  // For OpenSSL, 0 means the lowest or highest version it supports.
  int min_version = 0, max_version = 0;
  bool want_client_cert = false;
  std::string alpn_pick;  // protocol the server selects when offered
  std::string staple;     // OCSP answer file to staple, when asked for one
};

// One server context; connections made from it share ticket keys, so a
// second connection can resume.
struct Server {
  SSL_CTX *ctx = nullptr;
  ServerOpts opts;

  // OpenSSL keeps raw pointers to opts and staple for the callbacks, so a Server must stay in
  // place for as long as connections are made from it.
  explicit Server(ServerOpts o = {}) : opts(std::move(o)) {
    ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, pki->path(opts.cert).c_str());
    SSL_CTX_use_PrivateKey_file(ctx, pki->path(opts.key).c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_min_proto_version(ctx, opts.min_version);
    SSL_CTX_set_max_proto_version(ctx, opts.max_version);
    if (opts.want_client_cert) {
      SSL_CTX_load_verify_locations(ctx, pki->path("ca.crt").c_str(), nullptr);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Installed only when the protocol is known at construction. A test that sets alpn_pick later
    // has to register the callback itself, as TlsInsideTls does.
    if (!opts.alpn_pick.empty()) SSL_CTX_set_alpn_select_cb(ctx, alpn_select, &this->opts);
    if (!opts.staple.empty()) {
      // The bytes are sent as they are, without a check, so a test can also staple a file that is
      // no OCSP answer at all.
      std::ifstream f(pki->path(opts.staple), std::ios::binary);
      staple.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      SSL_CTX_set_tlsext_status_cb(ctx, staple_cb);
      SSL_CTX_set_tlsext_status_arg(ctx, &staple);
    }
  }
  std::string staple;

  static int staple_cb(SSL *ssl, void *arg) {
    auto *der = static_cast<std::string *>(arg);
    // OpenSSL takes ownership of the response and frees it, so each connection needs its own copy
    // from OpenSSL's allocator.
    auto *copy = static_cast<unsigned char *>(OPENSSL_memdup(der->data(), der->size()));
    SSL_set_tlsext_status_ocsp_resp(ssl, copy, static_cast<long>(der->size()));
    return SSL_TLSEXT_ERR_OK;
  }
  ~Server() { SSL_CTX_free(ctx); }

  static int alpn_select(SSL *, const unsigned char **out, unsigned char *outlen,
                         const unsigned char *in, unsigned inlen, void *arg) {
    auto *o = static_cast<ServerOpts *>(arg);
    // The offer is a row of names, each after a length byte. For h2 and http/1.1 inlen is 12: the
    // name at i = 0 has length 2, the step of 3 leads to the length 8 at i = 3, and the step of 9
    // ends the loop at 12.
    for (unsigned i = 0; i < inlen; i += 1u + in[i]) {
      if (std::string(reinterpret_cast<const char *>(in + i + 1), in[i]) == o->alpn_pick) {
        *out = in + i + 1;
        *outlen = in[i];
        return SSL_TLSEXT_ERR_OK;
      }
    }
    // NOACK lets the handshake go on without a protocol, so the client ends up with an empty name
    // instead of an error.
    return SSL_TLSEXT_ERR_NOACK;
  }
};

// The server's end of one connection. What the client sends is written to in, and what the server
// answers is read from out.
struct Conn {
  SSL *ssl;
  BIO *in, *out;
  explicit Conn(Server &s) {
    ssl = SSL_new(s.ctx);
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    // An empty memory BIO reports the end of the stream by default. With -1 it asks for a retry,
    // so the server waits for more bytes instead of taking the connection for closed.
    BIO_set_mem_eof_return(in, -1);
    // Passes both BIOs to the SSL object, which is why the destructor frees only ssl.
    SSL_set_bio(ssl, in, out);
    SSL_set_accept_state(ssl);
  }
  ~Conn() { SSL_free(ssl); }
};

// Moves bytes both ways, at most `chunk` bytes per hop.
void shuttle(TlsSession &c, Conn &s, size_t chunk = 1 << 20) {
  // Empties the client's output first, then the server's. It runs no TLS step on the server, so
  // the caller has to do that between two shuttles if an answer is wanted.
  std::string up = c.take_out();
  for (size_t i = 0; i < up.size(); i += chunk)
    BIO_write(s.in, up.data() + i, static_cast<int>(std::min(chunk, up.size() - i)));
  char buf[16384];
  int n;
  while ((n = BIO_read(s.out, buf, sizeof buf)) > 0) {
    // With a chunk of 7 and n = 16 the client is fed 7, 7 and 2 bytes. The server's memory BIO
    // joins small writes together again, so it is the client that really meets input in pieces.
    for (int i = 0; i < n; i += static_cast<int>(chunk))
      c.feed_in(reinterpret_cast<uint8_t *>(buf + i), std::min<size_t>(chunk, n - i));
  }
}

// Runs both handshakes to the end; returns the client's result.
int run_handshake(TlsSession &c, Conn &s, size_t chunk = 1 << 20) {
  int rc = kTlsAgain;
  // The limit turns a handshake that makes no progress into a kTlsAgain result instead of an
  // endless loop.
  for (int i = 0; i < 2000 && rc == kTlsAgain; i++) {
    rc = c.handshake();
    shuttle(c, s, chunk);
    // The result is ignored on purpose, since the tests judge the client's view. A server that
    // refuses the client puts an alert into its output, and the next shuttle delivers it.
    SSL_do_handshake(s.ssl);
    // OpenSSL's error queue belongs to the thread. A client built on OpenSSL shares it, and errors
    // left by the server could be taken for its own.
    ERR_clear_error();
    // This also runs in the round where the client finishes. Tickets or an alert that the server
    // sends in reply to the client's last message are therefore already waiting, unread, in the
    // client.
    shuttle(c, s, chunk);
  }
  return rc;
}

// Server sends `text`; the client reads it (which also takes in tickets).
std::string exchange(TlsSession &c, Conn &s, const std::string &text) {
  size_t w;
  SSL_write_ex(s.ssl, text.data(), text.size(), &w);
  shuttle(c, s);
  std::string got;
  uint8_t buf[4096];
  size_t n;
  int rc;
  while ((rc = c.read(buf, sizeof buf, &n)) == kTlsOk) got.append(reinterpret_cast<char *>(buf), n);
  // kTlsAgain means that everything was read and the connection is still open. Any other code
  // shows a close or an error.
  EXPECT_EQ(rc, kTlsAgain) << c.error_text();
  return got;
}

TlsConfig base_config() {
  TlsConfig c;
  c.ca_file = pki->path("ca.crt");
  return c;
}

// Builds context and session in one go. rc holds the first failure, and tls is only usable when rc
// is kTlsOk, so a test that expects a failure must check rc first.
struct Client {
  std::shared_ptr<TlsContext> ctx;
  std::unique_ptr<TlsSession> tls;
  int rc = 0;
  std::string error;
  Client(const TlsConfig &cfg, const std::string &host = "localhost",
         TlsSessionStore *store = nullptr) {
    rc = TlsContext::create(cfg, &ctx, &error);
    if (rc == kTlsOk) rc = TlsSession::create(ctx, host, 443, store, &tls, &error);
  }
};

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki = new tlstest::Pki;
    // A failure is not reported here; SetUp checks ok and so fails each test with the path of the
    // log.
    pki->make();
  }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pki->ok) << "see " << pki->dir << "/log.txt"; }
};

TEST_F(TlsTest, HandshakeOutcomes) {
  struct Case {
    const char *name;
    ServerOpts server;
    std::function<void(TlsConfig &)> tweak;
    std::string host;
    int want;
  };
  auto none = [](TlsConfig &) {};
  auto insecure = [](TlsConfig &c) { c.verify_peer = c.verify_host = false; };
  // Several cases form pairs that differ in one setting, such as the expired certificate with and
  // without verification. The passing half shows that the failing half is refused for the reason
  // in its name and not for a broken set-up.
  Case cases[] = {
      {"valid", {}, none, "localhost", kTlsOk},
      {"valid by IPv4 address", {}, none, "127.0.0.1", kTlsOk},
      {"valid by IPv6 address", {}, none, "::1", kTlsOk},
      {"expired", {"expired.crt", "expired.key"}, none, "localhost", kTlsPeerFailedVerification},
      {"expired, insecure", {"expired.crt", "expired.key"}, insecure, "localhost", kTlsOk},
      {"wrong host", {"wrong.crt", "wrong.key"}, none, "localhost", kTlsPeerFailedVerification},
      {"address not in names",
       {"wrong.crt", "wrong.key"},
       none,
       "127.0.0.1",
       kTlsPeerFailedVerification},
      {"wrong host, host check off",
       {"wrong.crt", "wrong.key"},
       [](TlsConfig &c) { c.verify_host = false; },
       "localhost",
       kTlsOk},
      {"self-signed", {"self.crt", "self.key"}, none, "localhost", kTlsPeerFailedVerification},
      {"self-signed, insecure", {"self.crt", "self.key"}, insecure, "localhost", kTlsOk},
      {"self-signed trusted as CA",
       {"self.crt", "self.key"},
       [](TlsConfig &c) { c.ca_file = pki->path("self.crt"); },
       "localhost",
       kTlsOk},
      {"revoked, with CRL",
       {"revoked.crt", "revoked.key"},
       [](TlsConfig &c) { c.crl_file = pki->path("ca.crl"); },
       "localhost",
       kTlsPeerFailedVerification},
      {"valid, with CRL",
       {},
       [](TlsConfig &c) { c.crl_file = pki->path("ca.crl"); },
       "localhost",
       kTlsOk},
      {"server 1.3 only, client max 1.2",
       {.min_version = TLS1_3_VERSION},
       [](TlsConfig &c) { c.max_version = TlsVersion::k1_2; },
       "localhost",
       kTlsVersionError},
      {"server 1.2 only, client min 1.3",
       {.max_version = TLS1_2_VERSION},
       [](TlsConfig &c) { c.min_version = TlsVersion::k1_3; },
       "localhost",
       kTlsVersionError},
      {"client certificate required, none given",
       {.want_client_cert = true},
       none,
       "localhost",
       kTlsClientCertRefused},
      {"OCSP staple required, none sent",
       {},
       [](TlsConfig &c) { c.require_ocsp_staple = true; },
       "localhost",
       kTlsOcspFailed},
      {"no shared cipher",
       {.max_version = TLS1_2_VERSION},
       [](TlsConfig &c) {
         // The version limit on both ends is needed because this cipher list covers TLS 1.2 and
         // older. TLS 1.3 has its own suites, with which the handshake would succeed. At 1.2 the
         // only cipher offered needs an RSA key, which the server does not have.
         c.max_version = TlsVersion::k1_2;
         c.ciphers = "ECDHE-RSA-AES128-GCM-SHA256";  // server key is EC
       },
       "localhost",
       kTlsConnectError},
  };
  for (auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    Server server(tc.server);
    TlsConfig cfg = base_config();
    tc.tweak(cfg);
    Client c(cfg, tc.host);
    ASSERT_EQ(c.rc, kTlsOk) << c.error;
    Conn s(server);
    int rc = run_handshake(*c.tls, s);
    // A server refusing the client's certificate in TLS 1.3 says so only
    // after the client finished: the first read reports it.
    if (rc == kTlsOk) {
      uint8_t b[16];
      size_t n;
      int r = c.tls->read(b, sizeof b, &n);
      // kTlsAgain is the healthy answer, as the connection is open with nothing to read. Any other
      // result replaces the handshake's own.
      if (r != kTlsAgain) rc = r;
    }
    EXPECT_EQ(rc, tc.want) << c.tls->error_text();
    if (tc.want == kTlsPeerFailedVerification) {
      EXPECT_NE(c.tls->verify_result(), 0);
      EXPECT_NE(c.tls->error_text().find("certificate problem"), std::string::npos);
    }
  }
}

// In TLS 1.3 the server judges our certificate after our handshake is
// done: its alert is the first thing that arrives after it.
TEST_F(TlsTest, CertificateRefusedAfterHandshakeNamesTheAlert) {
  struct Case {
    const char *name;
    // Empty names mean that the client has no certificate to send.
    std::string cert, key;
    int alert;
    const char *text;
  } cases[] = {
      {"no certificate", "", "", SSL_AD_CERTIFICATE_REQUIRED, "TLS alert: certificate required"},
      {"unknown issuer", "self.crt", "self.key", SSL_AD_UNKNOWN_CA, "TLS alert: unknown CA"},
  };
  // One server serves both cases. It insists on a certificate and trusts the test CA only, so the
  // self-signed one is sent but not accepted.
  Server server({.want_client_cert = true});
  for (auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    TlsConfig cfg = base_config();
    if (!tc.cert.empty()) {
      cfg.cert = pki->path(tc.cert);
      cfg.key = pki->path(tc.key);
    }
    Client c(cfg);
    ASSERT_EQ(c.rc, kTlsOk) << c.error;
    Conn s(server);
    ASSERT_EQ(run_handshake(*c.tls, s), kTlsOk) << c.tls->error_text();
    // The test's driver already let the server judge our side and send its
    // answer: the alert waits unread.
    c.tls->feed_eof();
    // The unread alert is followed by the end of input, and no application data came before it.
    // check_incoming has to find the alert without a read and report it, or the reason for the
    // refusal would be lost behind the closed connection.
    EXPECT_FALSE(c.tls->got_data());
    EXPECT_EQ(c.tls->check_incoming(), kTlsClientCertRefused) << c.tls->error_text();
    EXPECT_EQ(c.tls->peer_alert(), tc.alert);
    EXPECT_NE(c.tls->error_text().find(tc.text), std::string::npos) << c.tls->error_text();
    uint8_t buf[16];
    size_t n;
    EXPECT_EQ(c.tls->read(buf, sizeof buf, &n), kTlsClientCertRefused);  // sticky
    // The refusal stops writing as well as reading, and keeps its code.
    EXPECT_EQ(c.tls->write(buf, 1), kTlsClientCertRefused);
  }
}

TEST_F(TlsTest, OcspStapling) {
  struct Case {
    const char *name;
    ServerOpts server;
    int want;
    std::string text;
  };
  // The second case staples the true answer for a revoked certificate. The third sends an answer
  // that is properly signed but about another certificate than the server's, so a check of the
  // signature alone would not be enough.
  Case cases[] = {
      {"good", {.staple = "server.ocsp"}, kTlsOk, ""},
      {"revoked",
       {.cert = "revoked.crt", .key = "revoked.key", .staple = "revoked.ocsp"},
       kTlsOcspFailed,
       "status: revoked"},
#ifdef VORP_TLS_WOLFSSL
      // wolfSSL tells only that the staple did not vouch for the certificate.
      {"answer about another certificate", {.staple = "revoked.ocsp"}, kTlsOcspFailed, "OCSP"},
#else
      {"answer about another certificate",
       {.staple = "revoked.ocsp"},
       kTlsOcspFailed,
       "no OCSP status"},
#endif
      {"not an OCSP answer", {.staple = "ca.crt"}, kTlsOcspFailed, "invalid OCSP"},
  };
  for (auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    Server server(tc.server);
    TlsConfig cfg = base_config();
    cfg.require_ocsp_staple = true;
    Client c(cfg);
    Conn s(server);
    EXPECT_EQ(run_handshake(*c.tls, s), tc.want) << c.tls->error_text();
    // An empty text is found at position 0 of any string, so the good case passes this check too.
    EXPECT_NE(c.tls->error_text().find(tc.text), std::string::npos) << c.tls->error_text();
  }
}

TEST_F(TlsTest, DataBothWaysInSmallPiecesAndCloseNotify) {
  Server server;
  Client c(base_config());
  ASSERT_EQ(c.rc, kTlsOk);
  Conn s(server);
  // Feeds the client one byte at a time, so every record header and body reaches it in fragments.
  ASSERT_EQ(run_handshake(*c.tls, s, 1), kTlsOk) << c.tls->error_text();
  EXPECT_EQ(c.tls->version(), "TLSv1.3");

  std::string big(100000, 'x');
  // Replaces the filler with a repeating alphabet so that lost or moved data shows. A full TLS
  // record holds 16384 bytes, which is 630 alphabets and 4 letters, so losing one would shift all
  // that follows by 4.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(c.tls->write(reinterpret_cast<const uint8_t *>(big.data()), big.size()), kTlsOk);
  shuttle(*c.tls, s, 7);
  std::string got(big.size(), '\0');
  size_t total = 0, n;
  // One call returns data from a single record at most, and 100000 bytes need at least 7 records
  // of up to 16384 bytes, so this has to loop.
  while (total < got.size() && SSL_read_ex(s.ssl, got.data() + total, got.size() - total, &n))
    total += n;
  // Comparing only the bytes received makes a short transfer fail as a shorter string.
  EXPECT_EQ(got.substr(0, total), big);

  EXPECT_EQ(exchange(*c.tls, s, "reply"), "reply");
  // Queues the server's close_notify, which the next shuttle carries over. The client must report
  // it as an orderly close, unlike the bare end of input in the truncation test.
  SSL_shutdown(s.ssl);
  shuttle(*c.tls, s);
  uint8_t buf[16];
  EXPECT_EQ(c.tls->read(buf, sizeof buf, &n), kTlsClosed);
  EXPECT_EQ(c.tls->close(), kTlsOk);
  // The closing message is only queued in the session; the caller still has to take it out and
  // send it.
  EXPECT_GT(c.tls->pending_out(), 0u);  // our close_notify
}

TEST_F(TlsTest, TruncationWithoutCloseNotifyIsAnError) {
  Server server;
  Client c(base_config());
  Conn s(server);
  ASSERT_EQ(run_handshake(*c.tls, s), kTlsOk);
  // Reads the data to the end first, so that the read below meets nothing but the end of input.
  exchange(*c.tls, s, "part");
  // Ends the input without a close_notify. The client cannot tell whether the peer had more to
  // say, so this must not look like a normal close.
  c.tls->feed_eof();
  uint8_t buf[16];
  size_t n;
  EXPECT_EQ(c.tls->read(buf, sizeof buf, &n), kTlsRecvError);
}

TEST_F(TlsTest, GarbageFromPeerFailsHandshake) {
  Client c(base_config());
  // The first step needs no server: it writes the client hello and then waits for an answer.
  EXPECT_EQ(c.tls->handshake(), kTlsAgain);
  EXPECT_TRUE(c.tls->wants_read());
  EXPECT_TRUE(c.tls->wants_write());  // the client hello
  const char junk[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
  // The terminating zero byte of the literal is left out. The input is what a plain HTTP server
  // would answer, and its first bytes do not form a TLS record header.
  c.tls->feed_in(reinterpret_cast<const uint8_t *>(junk), sizeof junk - 1);
  EXPECT_EQ(c.tls->handshake(), kTlsConnectError) << c.tls->error_text();
  EXPECT_EQ(c.tls->handshake(), kTlsConnectError);  // sticky
}

TEST_F(TlsTest, ClientCertificateFormats) {
  struct Case {
    const char *name;
    std::string cert, key;
    KeyFormat cf, kf;
    std::string password;
    int want_ctx;
  };
  // A PKCS#12 file carries certificate and key together, so those cases name no key file. Wrong
  // pass phrases are expected to fail while the context is built, before any connection exists.
  Case cases[] = {
      {"PEM pair", "client.crt", "client.key", KeyFormat::kPem, KeyFormat::kPem, "", kTlsOk},
      {"DER pair", "client.der", "client.key.der", KeyFormat::kDer, KeyFormat::kDer, "", kTlsOk},
      {"PKCS#12", "client.p12", "", KeyFormat::kP12, KeyFormat::kPem, "s3cret", kTlsOk},
      {"encrypted key", "client.crt", "client.enc.key", KeyFormat::kPem, KeyFormat::kPem, "s3cret",
       kTlsOk},
      {"encrypted key, wrong pass phrase", "client.crt", "client.enc.key", KeyFormat::kPem,
       KeyFormat::kPem, "nope", kTlsClientCertError},
      {"PKCS#12, wrong pass phrase", "client.p12", "", KeyFormat::kP12, KeyFormat::kPem, "nope",
       kTlsClientCertError},
#ifndef VORP_TLS_WOLFSSL
      // wolfSSL does not compare EC key pairs when loading them; the peer's
      // refusal of the signature is what reports it there.
      {"key of another certificate", "client.crt", "server.key", KeyFormat::kPem, KeyFormat::kPem,
       "", kTlsClientCertError},
#endif
      {"missing file", "absent.crt", "", KeyFormat::kPem, KeyFormat::kPem, "", kTlsClientCertError},
  };
  Server server({.want_client_cert = true});
  for (auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    TlsConfig cfg = base_config();
    cfg.cert = pki->path(tc.cert);
    // An empty name must stay empty: path("") would give the name of the directory itself as the
    // key file.
    cfg.key = tc.key.empty() ? "" : pki->path(tc.key);
    cfg.cert_format = tc.cf;
    cfg.key_format = tc.kf;
    cfg.key_password = tc.password;
    Client c(cfg);
    ASSERT_EQ(c.rc, tc.want_ctx) << c.error;
    if (c.rc != kTlsOk) continue;
    Conn s(server);
    ASSERT_EQ(run_handshake(*c.tls, s), kTlsOk) << c.tls->error_text();
    // With TLS 1.3 the client's handshake succeeds even if the server then refuses the
    // certificate. Only data coming from the server shows that it accepted.
    EXPECT_EQ(exchange(*c.tls, s, "hi"), "hi");
    EXPECT_NE(SSL_get0_peer_certificate(s.ssl), nullptr);
  }
}

TEST_F(TlsTest, ConfigurationErrors) {
  struct Case {
    const char *name;
    std::function<void(TlsConfig &)> tweak;
    int want;
  };
  // Each tweak spoils one setting of a configuration that works, so the error code can be traced
  // to that setting. The last two cases must succeed.
  Case cases[] = {
      {"missing CA file", [](TlsConfig &c) { c.ca_file = pki->path("absent.pem"); },
       kTlsCaFileError},
      {"missing CRL file", [](TlsConfig &c) { c.crl_file = pki->path("absent.crl"); },
       kTlsCrlFileError},
      {"bad cipher list", [](TlsConfig &c) { c.ciphers = "NOT-A-CIPHER"; }, kTlsCipherError},
      {"bad TLS 1.3 suite", [](TlsConfig &c) { c.tls13_ciphers = "TLS_NOPE"; }, kTlsCipherError},
      {"bad curve", [](TlsConfig &c) { c.curves = "nocurve"; }, kTlsCipherError},
      {"bad sigalg", [](TlsConfig &c) { c.sigalgs = "bogus+alg"; }, kTlsCipherError},
      {"min above max",
       [](TlsConfig &c) {
         // Both limits are valid by themselves; the error is that no version lies between them.
         c.min_version = TlsVersion::k1_3;
         c.max_version = TlsVersion::k1_2;
       },
       kTlsVersionError},
      {"empty ALPN name", [](TlsConfig &c) { c.alpn = {""}; }, kTlsBadArgument},
      {"unsupported option is ignored", [](TlsConfig &c) { c.options = kOptEarlyData; }, kTlsOk},
      {"supported options", [](TlsConfig &c) { c.options = kOptAllowBeast | kOptNativeCa; },
       kTlsOk},
  };
  for (auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    TlsConfig cfg = base_config();
    tc.tweak(cfg);
    std::shared_ptr<TlsContext> ctx;
    std::string err;
    EXPECT_EQ(TlsContext::create(cfg, &ctx, &err), tc.want) << err;
    if (tc.want != kTlsOk) {
      // Every failure has to come with a text as well as a code.
      EXPECT_FALSE(err.empty());
    }
  }
  EXPECT_EQ(check_options(kOptAllowBeast | kOptNativeCa), kTlsOk);
  // One unsupported option among supported ones is enough for an error here, while creating a
  // context with that same option succeeds. A caller that wants to be strict has to ask this
  // function.
  EXPECT_EQ(check_options(kOptAllowBeast | kOptEarlyData), kTlsNotBuiltIn);
  std::string v = backend_version();
  // The version has to be a single word with a slash in it, with no spaces.
  EXPECT_EQ(v.find(' '), std::string::npos) << v;
  EXPECT_NE(v.find('/'), std::string::npos) << v;
  // Returns the unsupported part of the mask: of the three options given, kOptAllowBeast is
  // supported and drops out.
  EXPECT_EQ(unsupported_options(kOptNoRevoke | kOptAllowBeast | kOptRevokeBestEffort),
            kOptNoRevoke | kOptRevokeBestEffort);
}

TEST_F(TlsTest, AlpnNegotiation) {
  struct Case {
    std::vector<std::string> offer;
    bool enabled;
    std::string pick, want;
  };
  // The first two cases make the same offer and get different results, so the outcome follows the
  // server's choice and not the client's order.
  Case cases[] = {
      {{"h2", "http/1.1"}, true, "http/1.1", "http/1.1"},
      {{"h2", "http/1.1"}, true, "h2", "h2"},
      {{"http/1.1"}, false, "http/1.1", ""},  // switched off: nothing offered
      {{"http/1.1"}, true, "h3", ""},         // server declines
  };
  for (auto &tc : cases) {
    Server server({.alpn_pick = tc.pick});
    TlsConfig cfg = base_config();
    cfg.alpn = tc.offer;
    cfg.alpn_enabled = tc.enabled;
    Client c(cfg);
    Conn s(server);
    ASSERT_EQ(run_handshake(*c.tls, s), kTlsOk) << c.tls->error_text();
    EXPECT_EQ(c.tls->alpn(), tc.want);
  }
}

TEST_F(TlsTest, PinnedPublicKey) {
  std::string pin = pki->read("server.pin");
  // Pki::read gives an empty string for a missing file, which would turn the valid pins below into
  // a bare prefix.
  ASSERT_FALSE(pin.empty());
  struct Case {
    std::string pinned;
    bool insecure;
    int want;
  };
  // A pin is either a list of hashes separated by semicolons, where one match is enough, or the
  // path of a public key file in PEM or DER. A file that is missing or holds no matching public
  // key counts as a mismatch, so a mistake in the path refuses the connection.
  Case cases[] = {
      {"sha256//" + pin, false, kTlsOk},
      {"sha256//AAAA;sha256//" + pin, false, kTlsOk},
      {"sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false, kTlsPinnedKeyMismatch},
      // Pinning still guards a connection whose chain is not verified.
      {"sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", true, kTlsPinnedKeyMismatch},
      {pki->path("server.pub"), false, kTlsOk},
      {pki->path("server.pub.der"), false, kTlsOk},
      {pki->path("client.key"), false, kTlsPinnedKeyMismatch},
      {pki->path("absent.pub"), false, kTlsPinnedKeyMismatch},
  };
  Server server;
  for (auto &tc : cases) {
    SCOPED_TRACE(tc.pinned);
    TlsConfig cfg = base_config();
    cfg.pinned_key = tc.pinned;
    if (tc.insecure) cfg.verify_peer = cfg.verify_host = false;
    Client c(cfg);
    Conn s(server);
    // Even the missing pin file gives a usable client; the failure is expected from the handshake.
    EXPECT_EQ(run_handshake(*c.tls, s), tc.want) << c.tls->error_text();
  }
}

TEST_F(TlsTest, SessionResumptionExportAndImport) {
  // All connections but the pinned one use this server, because its tickets can only be read with
  // the keys of the same context.
  Server server;
  TlsSessionStore store;
  TlsConfig cfg = base_config();
  std::vector<std::string> notes;
  // Makes one full connection and tells whether it was resumed. The context is new each time, so
  // the store passed in is the only thing that can carry a session from one call to the next.
  auto connect = [&](TlsSessionStore &st, const TlsConfig &conf, int port = 443) {
    std::shared_ptr<TlsContext> ctx;
    std::string err;
    EXPECT_EQ(TlsContext::create(conf, &ctx, &err), kTlsOk);
    std::unique_ptr<TlsSession> t;
    EXPECT_EQ(TlsSession::create(ctx, "localhost", port, &st, &t, &err), kTlsOk);
    // Collects only the text messages. The vector is shared by all calls, so its last entry
    // belongs to the latest connection.
    t->set_debug([&](DebugKind k, const uint8_t *d, size_t n) {
      if (k == DebugKind::kText) notes.emplace_back(reinterpret_cast<const char *>(d), n);
    });
    Conn s(server);
    EXPECT_EQ(run_handshake(*t, s), kTlsOk) << t->error_text();
    EXPECT_EQ(exchange(*t, s, "ok"), "ok");  // takes in the tickets
    return t->resumed();
  };
  EXPECT_FALSE(connect(store, cfg));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_TRUE(connect(store, cfg));
  // A resumed connection stores a session too, so the following one again has something to resume.
  EXPECT_NE(notes.back().find("stored"), std::string::npos);
  bool saw_resumed = false;
  for (auto &n : notes) saw_resumed |= n.find("(resumed)") != std::string::npos;
  EXPECT_TRUE(saw_resumed);

  // Another port or another configuration must not pick up the session.
  EXPECT_FALSE(connect(store, cfg, 8443));
  TlsConfig insecure = cfg;
  // The verification setting takes part in choosing a session. Otherwise a resumed session could
  // carry over trust that was gained under different checks.
  insecure.verify_peer = false;
  EXPECT_FALSE(connect(store, insecure));

  // Export, import into a fresh store, resume from there.
  std::vector<ExportedSession> out;
  ASSERT_EQ(store.export_all(
                [&](const ExportedSession &e) {
                  // Returning 0 asks for the next session; any other value ends the export.
                  out.push_back(e);
                  return 0;
                },
                time(nullptr)),
            0);
  // One session each for port 443, port 8443 and the configuration without peer verification. The
  // resumed second connection does not add to the count.
  ASSERT_EQ(out.size(), 3u);
  for (auto &e : out) {
    EXPECT_EQ(e.peer.find("localhost:"), 0u);
    EXPECT_EQ(e.hash.find("localhost"), std::string::npos);  // peer not in the clear
    EXPECT_GT(e.expires, time(nullptr));
  }
  TlsSessionStore fresh;
  // The import is given only the hash and the data, not the peer's name. The resumed connection
  // below shows that these two are enough to find the session again.
  for (auto &e : out) EXPECT_EQ(fresh.import(e.hash, e.data, time(nullptr)), kTlsOk);
  EXPECT_EQ(fresh.size(), 3u);
  EXPECT_TRUE(connect(fresh, cfg));

  // Export stops at the first callback error and returns it.
  int calls = 0;
  // The comma operator counts the call and then returns 23. With three sessions in the store, a
  // count of 1 shows that the export stopped at once.
  EXPECT_EQ(store.export_all([&](const ExportedSession &) { return ++calls, 23; }, time(nullptr)),
            23);
  EXPECT_EQ(calls, 1);
  // Past their expiry sessions are neither exported nor imported.
  EXPECT_EQ(store.export_all([](const ExportedSession &) { return 1; }, out[0].expires + 1), 0);
  TlsSessionStore later;
  // An expired session is no error: the import succeeds but keeps nothing. Damaged data, in
  // contrast, is rejected with its own code.
  EXPECT_EQ(later.import(out[0].hash, out[0].data, out[0].expires + 1), kTlsOk);
  EXPECT_EQ(later.size(), 0u);

  // A TLS 1.2 session arrives before the pin check; a failed check drops it.
  Server tls12({.max_version = TLS1_2_VERSION});
  TlsSessionStore pinned_store;
  TlsConfig pinned = cfg;
  pinned.pinned_key = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  Client pc(pinned, "localhost", &pinned_store);
  Conn ps(tls12);
  EXPECT_EQ(run_handshake(*pc.tls, ps), kTlsPinnedKeyMismatch);
  // A server that failed the pin must not leave a session behind, since a later connection could
  // resume it.
  EXPECT_EQ(pinned_store.size(), 0u);

  // Reuse switched off: nothing stored, nothing resumed.
  TlsConfig off = cfg;
  off.session_reuse = false;
  TlsSessionStore none;
  // Runs twice because the first connection could not resume in any case; only the second would
  // show a stored session.
  EXPECT_FALSE(connect(none, off));
  EXPECT_FALSE(connect(none, off));
  EXPECT_EQ(none.size(), 0u);
}

TEST_F(TlsTest, ImportRejectsDamagedData) {
  TlsSessionStore store;
  std::string hash(48, 'h');
  // A four-letter mark and eight more bytes, together the 12 that precede the session itself. The
  // cases below each damage a different part: the length of the hash, the mark, or what follows
  // the head.
  std::string good_head = std::string("VTS1") + std::string(8, '\x7f');
  struct Case {
    std::string hash, data;
  } cases[] = {
      {"short", good_head + "x"},
      {hash, ""},
      {hash, "XXXX" + std::string(8, '\x7f') + "\x30\x03\x02\x01\x01"},
      {hash, good_head + "\x30\x03\x02\x01\x01"},  // not a session
      {hash, good_head + "\x30\x80"},
  };
  for (auto &tc : cases) EXPECT_EQ(store.import(tc.hash, tc.data, 0), kTlsSessionRejected);
  // A rejected import must leave the store unchanged.
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(TlsTest, QuicSessionsKeepOnePerPeerAndSurviveExport) {
  // No connection is made in this test. QUIC sessions are packed by hand and passed through the
  // store, which treats them as opaque strings.
  TlsConfig cfg;
  std::string id = quic_session_identity("h3.test", 443, cfg);
  // The port is part of the identity, so servers on the same host do not share tickets.
  EXPECT_NE(id, quic_session_identity("h3.test", 8443, cfg));
  TlsSessionStore store;
  time_t later = time(nullptr) + 3600;
  store.put(id, "h3.test:443", pack_quic_session("ticket-1", "params"), later, true);
  store.put(id, "h3.test:443", pack_quic_session("ticket-2", "params"), later, true);
  EXPECT_EQ(store.size(), 1u);  // the newest ticket only

  std::vector<ExportedSession> out;
  store.export_all([&](const ExportedSession &e) { return out.push_back(e), 0; }, time(nullptr));
  ASSERT_EQ(out.size(), 1u);
  TlsSessionStore next_run;
  EXPECT_EQ(next_run.import(out[0].hash, out[0].data, time(nullptr)), kTlsOk);
  // take removes the session it returns, so a second take with the same identity finds nothing.
  std::optional<std::string> got = next_run.take(id, time(nullptr));
  ASSERT_TRUE(got);
  // Views own no memory, so the string in got has to stay alive while they are compared.
  std::string_view ticket, params;
  ASSERT_TRUE(unpack_quic_session(*got, &ticket, &params));
  EXPECT_EQ(ticket, "ticket-2");
  EXPECT_EQ(params, "params");
  EXPECT_FALSE(next_run.take(id, time(nullptr)));  // used once

  // Damaged: the lengths must account for every byte.
  std::string packed = pack_quic_session("t", "p");
  // The first two have one byte too few and one too many. The third is consistent in length but
  // has an empty ticket, which is refused as well.
  for (std::string bad : {packed.substr(0, packed.size() - 1), packed + "x", pack_quic_session("", "p")}) {
    EXPECT_FALSE(unpack_quic_session(bad, &ticket, &params));
    // Keeps the 12 leading bytes of a genuine export and replaces only the session, so the
    // rejection must come from looking into the QUIC data itself.
    std::string data = out[0].data.substr(0, 12) + bad;
    EXPECT_EQ(next_run.import(out[0].hash, data, time(nullptr)), kTlsSessionRejected);
  }
}

TEST_F(TlsTest, CertificateChainInformation) {
  Server server;
  TlsConfig cfg = base_config();
  cfg.collect_certs = true;
  Client c(cfg);
  Conn s(server);
  ASSERT_EQ(run_handshake(*c.tls, s), kTlsOk);
  const CertChain &chain = c.tls->certs();
  // The server sends the chain file, which holds its own certificate at index 0 and the CA's at
  // index 1.
  ASSERT_EQ(chain.size(), 2u);
  // Lines have the form name:value. For "Version:3" and the name "Version" the text after position
  // 8 is "3". A missing name gives a marker that no expected value equals, so it shows up in the
  // failure message.
  auto field = [](const std::vector<std::string> &lines, const std::string &name) {
    for (auto &l : lines)
      if (l.rfind(name + ":", 0) == 0) return l.substr(name.size() + 1);
    return std::string("<missing>");
  };
  EXPECT_EQ(field(chain[0], "Subject"), "CN = localhost");
  EXPECT_EQ(field(chain[0], "Issuer"), "CN = Test Root");
  EXPECT_EQ(field(chain[1], "Subject"), "CN = Test Root");
  EXPECT_EQ(field(chain[0], "Version"), "3");
  EXPECT_EQ(field(chain[0], "Serial Number"), "1000");
  EXPECT_EQ(field(chain[0], "Signature Algorithm"), "ecdsa-with-SHA256");
  EXPECT_NE(field(chain[0], "Public Key Algorithm").find("256 bits"), std::string::npos);
  EXPECT_NE(field(chain[0], "Expire date").find("GMT"), std::string::npos);
  EXPECT_EQ(field(chain[0], "Cert").rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_EQ(c.tls->verify_result(), 0);

  // The peer's own certificate in brief, the same from either TLS library.
  CertSummary leaf;
  ASSERT_TRUE(c.tls->peer_certificate(&leaf));
  EXPECT_EQ(leaf.subject, "CN = localhost");
  EXPECT_EQ(leaf.issuer, "CN = Test Root");
  EXPECT_NE(leaf.not_before.find("GMT"), std::string::npos) << leaf.not_before;
  // The two ways of asking for the same date must agree to the letter.
  EXPECT_EQ(leaf.not_after, field(chain[0], "Expire date"));
  // The names keep the order in which they were put into the certificate, and the IPv6 address ::1
  // is written out in full.
  EXPECT_EQ(leaf.alt_names, (std::vector<std::string>{"DNS:localhost", "IP Address:127.0.0.1",
                                                      "IP Address:0:0:0:0:0:0:0:1"}));

  // Not collected unless asked for.
  Client plain(base_config());
  Conn s2(server);
  ASSERT_EQ(run_handshake(*plain.tls, s2), kTlsOk);
  EXPECT_TRUE(plain.tls->certs().empty());
}

TEST_F(TlsTest, ContextCacheSharesByConfiguration) {
  TlsContextCache cache;
  // Two separate objects with the same contents, so sharing has to rest on the values and not on
  // the object's address.
  TlsConfig a = base_config(), b = base_config();
  std::shared_ptr<TlsContext> x, y, z;
  std::string err;
  ASSERT_EQ(cache.get(a, &x, &err), kTlsOk);
  ASSERT_EQ(cache.get(b, &y, &err), kTlsOk);
  EXPECT_EQ(x, y);
  // Even a setting that matters only for a client key gives a separate context, although neither
  // configuration has a key.
  b.key_password = "other";
  ASSERT_EQ(cache.get(b, &z, &err), kTlsOk);
  EXPECT_NE(x, z);
  EXPECT_EQ(a.context_key().find("other"), std::string::npos);
  EXPECT_EQ(b.context_key().find("other"), std::string::npos);  // only hashed
  b.ciphers = "BAD-LIST";
  EXPECT_EQ(cache.get(b, &z, &err), kTlsCipherError);
  // The failed request for the bad cipher list leaves no entry behind, so only the two good
  // configurations count.
  EXPECT_EQ(cache.size(), 2u);
}

TEST_F(TlsTest, DebugHookSeesHandshakeMessages) {
  Server server;
  Client c(base_config());
  size_t in = 0, out = 0;
  // Set before the handshake starts, since the first outgoing message is written in its first
  // step. Text messages are not counted.
  c.tls->set_debug([&](DebugKind k, const uint8_t *, size_t n) {
    if (k == DebugKind::kDataIn) in += n;
    if (k == DebugKind::kDataOut) out += n;
  });
  Conn s(server);
  ASSERT_EQ(run_handshake(*c.tls, s), kTlsOk);
  EXPECT_GT(in, 0u);
  EXPECT_GT(out, 0u);
}

}  // namespace

namespace {

// An HTTPS proxy's shape: the inner session's ciphertext is the outer
// session's plaintext. The proxy end terminates the outer TLS and passes
// its plaintext to the origin's TLS server.
TEST_F(TlsTest, TlsInsideTls) {
  Server proxy_server, origin_server;
  TlsConfig outer_cfg = base_config(), inner_cfg = base_config();
  inner_cfg.alpn = {"http/1.1"};
  origin_server.opts.alpn_pick = "http/1.1";
  // The server was built with an empty alpn_pick, so its constructor did not install the callback.
  // It has to be registered here after the choice is set.
  SSL_CTX_set_alpn_select_cb(origin_server.ctx, Server::alpn_select, &origin_server.opts);
  // The outer session is checked against the IP address and the inner one against the host name.
  // The certificate lists both, so one server certificate serves both layers.
  Client outer(outer_cfg, "127.0.0.1"), inner(inner_cfg, "localhost");
  Conn proxy(proxy_server), origin(origin_server);
  // The outer layer must be complete first, because it carries every byte of the inner handshake.
  ASSERT_EQ(run_handshake(*outer.tls, proxy), kTlsOk);

  // One round: inner -> outer -> proxy -> origin and back.
  auto pump = [&] {
    std::string up = inner.tls->take_out();
    if (!up.empty()) {
      ASSERT_EQ(outer.tls->write(reinterpret_cast<const uint8_t *>(up.data()), up.size()), kTlsOk);
    }
    shuttle(*outer.tls, proxy);
    char buf[16384];
    size_t n;
    // What the proxy decrypts is still ciphertext to it, and it passes these bytes on without
    // looking into them.
    while (SSL_read_ex(proxy.ssl, buf, sizeof buf, &n))
      BIO_write(origin.in, buf, static_cast<int>(n));
    ERR_clear_error();
    // Once the origin's handshake is complete this call does nothing. The same pump can therefore
    // carry application data later on.
    SSL_do_handshake(origin.ssl);
    ERR_clear_error();
    int m;
    while ((m = BIO_read(origin.out, buf, sizeof buf)) > 0) SSL_write_ex(proxy.ssl, buf, m, &n);
    shuttle(*outer.tls, proxy);
    uint8_t pb[16384];
    while (outer.tls->read(pb, sizeof pb, &n) == kTlsOk) inner.tls->feed_in(pb, n);
  };
  int rc = kTlsAgain;
  for (int i = 0; i < 20 && rc == kTlsAgain; i++) {
    rc = inner.tls->handshake();
    // Also runs in the round where the client finishes, which brings its last message to the
    // origin so that the origin can finish too.
    pump();
  }
  ASSERT_EQ(rc, kTlsOk) << inner.tls->error_text();
  EXPECT_EQ(inner.tls->alpn(), "http/1.1");
  EXPECT_FALSE(outer.tls->resumed());

  const char msg[] = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_EQ(inner.tls->write(reinterpret_cast<const uint8_t *>(msg), sizeof msg - 1), kTlsOk);
  pump();
  char got[64];
  size_t n = 0;
  // The request is 18 bytes long and was written in one call, so it fits into a single record and
  // one read returns all of it.
  ASSERT_TRUE(SSL_read_ex(origin.ssl, got, sizeof got, &n));
  EXPECT_EQ(std::string(got, n), msg);
}

}  // namespace
