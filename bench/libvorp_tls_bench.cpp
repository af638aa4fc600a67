// HTTPS download of 1 GiB from a local nginx: a plain OpenSSL read loop on
// the socket against the TLS filter fed from the same kind of socket, with
// the same protocol version and cipher.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "../tests/libvorp/tls/nginx_tls.h"
#include "../tests/libvorp/tls/pki.h"

namespace {

// Serves as the body size given to nginx and as the least byte count a download must reach.
constexpr unsigned long long kBig = 1ULL << 30;
const char kSuite[] = "TLS_AES_128_GCM_SHA256";
// Asks the server to close after the body, which is what ends the read loops.
const char kRequest[] = "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// The PKI is made first because the server configuration embeds its file paths; nginx is also
// declared last, so it is destroyed first.
struct Fixture {
  tlstest::Pki pki;
  std::unique_ptr<tlstest::NginxTls> nginx;
  Fixture() {
    pki.make();
    nginx = std::make_unique<tlstest::NginxTls>(
        std::map<std::string, std::string>{
            {"big", "ssl_certificate " + pki.path("server.chain.crt") + ";\n" +
                        "    ssl_certificate_key " + pki.path("server.key") + ";\n" +
                        "    ssl_protocols TLSv1.3;\n    sendfile on;\n"}},
        std::to_string(kBig));
  }
  int port() const { return nginx->port("big"); }
};

// Starts the server on first use and hands the same one to both benchmarks.
Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_PlainOpenSslReadLoop(benchmark::State &state) {
  Fixture &f = fixture();
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, f.pki.path("ca.crt").c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The server block sets only the protocol, so the single suite offered by the client is what
  // fixes the cipher.
  SSL_CTX_set_ciphersuites(ctx, kSuite);
  unsigned long long total = 0;
  std::string buf(65536, '\0');
  for (auto _ : state) {
    // Connection and handshake fall inside the timed loop, in both benchmarks alike.
    int fd = tlstest::connect_loopback(f.port());
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "localhost");
    if (SSL_connect(ssl) != 1) {
      state.SkipWithError("handshake failed");
      break;
    }
    size_t n;
    SSL_write_ex(ssl, kRequest, sizeof kRequest - 1, &n);
    unsigned long long got = 0;
    while (SSL_read_ex(ssl, buf.data(), buf.size(), &n) == 1) got += n;
    SSL_free(ssl);
    close(fd);
    // Header bytes are counted too, so a complete answer exceeds kBig.
    if (got < kBig) state.SkipWithError("short read");
    total += got;
  }
  SSL_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

void BM_FilterReadPath(benchmark::State &state) {
  using namespace vorp::tls;
  Fixture &f = fixture();
  TlsConfig cfg;
  cfg.ca_file = f.pki.path("ca.crt");
  cfg.tls13_ciphers = kSuite;
  // Keeps each handshake a full one, like the plain loop, which sets no saved session.
  cfg.session_reuse = false;
  std::shared_ptr<TlsContext> ctx;
  std::string err;
  // Created before the loop, so loading the CA is not timed.
  if (TlsContext::create(cfg, &ctx, &err) != kTlsOk) {
    state.SkipWithError(err.c_str());
    return;
  }
  unsigned long long total = 0;
  for (auto _ : state) {
    tlstest::SocketTls c;
    c.fd = tlstest::connect_loopback(f.port());
    TlsSession::create(ctx, "localhost", f.port(), nullptr, &c.tls, &err);
    if (c.handshake() != kTlsOk) {
      state.SkipWithError("handshake failed");
      break;
    }
    c.send_text(kRequest);
    size_t got = 0;
    c.read_all(nullptr, &got);
    if (got < kBig) state.SkipWithError("short read");
    total += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

// Three downloads of 1 GiB each, the same for both contenders, so the reported rates compare
// directly.
BENCHMARK(BM_PlainOpenSslReadLoop)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterReadPath)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
