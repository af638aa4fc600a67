// HTTPS download of 1 GiB from a local nginx through the whole engine (easy
// handle, write callback discarding) and through the TLS filter alone (fed
// from a blocking socket) against a plain OpenSSL read loop, all with TLS 1.3
// and TLS_AES_128_GCM_SHA256 on both sides and a throwaway CA.
// Each runs several times; the medians and their ratio are what count. A
// check at the start shows a second connection resuming the TLS session.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../tests/libvorp/tls/nginx_tls.h"
#include "../tests/libvorp/tls/pki.h"
#include "vorp/easy.h"
#include "vorp/share.h"

namespace {

// 1073741824 bytes: both the size nginx is given to serve and the mark that the downloads are
// checked against.
constexpr unsigned long long kBig = 1ULL << 30;
const char kSuite[] = "TLS_AES_128_GCM_SHA256";
// Connection: close makes the server end the connection after the body, so a read loop stops
// without parsing a length.
const char kRequest[] = "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

// The certificates must exist before nginx starts, because its configuration names their paths.
// Members are destroyed in reverse order, so nginx goes before the files it was started with.
struct Fixture {
  tlstest::Pki pki;
  std::unique_ptr<tlstest::NginxTls> nginx;
  Fixture() {
    pki.make();
    nginx = std::make_unique<tlstest::NginxTls>(
        std::map<std::string, std::string>{
            {"big", "ssl_certificate " + pki.path("server.chain.crt") + ";\n" +
                        "    ssl_certificate_key " + pki.path("server.key") + ";\n" +
                        "    ssl_protocols TLSv1.3;\n    ssl_conf_command Ciphersuites " + kSuite +
                        ";\n    sendfile on;\n"}},
        std::to_string(kBig));
  }
  int port() const { return nginx->port("big"); }
  std::string url(const char *path) const {
    return "https://localhost:" + std::to_string(port()) + path;
  }
};

// Built on the first call and shared by all benchmarks here, so nginx and the CA are set up once;
// the static's destructor runs at program exit.
Fixture &fixture() {
  static Fixture f;
  return f;
}

// Counts the bytes and drops them. It reports the full amount as taken, and user must point to an
// unsigned long long.
size_t discard(char *, size_t size, size_t n, void *user) {
  *static_cast<unsigned long long *>(user) += size * n;
  return size * n;
}

// The caller owns the handle and must clean it up. The counter behind total has to outlive the
// transfer, since discard writes through it.
VorpEasy *engine_handle(const Fixture &f, const std::string &url, unsigned long long *total) {
  VorpEasy *h = vorp_easy_init();
  vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
  vorp_easy_setopt(h, VORPOPT_CA_INFO, f.pki.path("ca.crt").c_str());
  vorp_easy_setopt(h, VORPOPT_TLS13_CIPHERS, kSuite);
  vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, discard);
  vorp_easy_setopt(h, VORPOPT_WRITE_DATA, total);
  return h;
}

// state.range(0): 1 lets OpenSSL read ahead into a large buffer (fewer
// system calls), the strongest plain loop; 0 is the default one record at a
// time.
void BM_PlainOpenSslReadLoop(benchmark::State &state) {
  Fixture &f = fixture();
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (state.range(0)) {
    // With read-ahead, one system call can fetch up to 131072 bytes, which spans several TLS
    // records of at most 16 KiB of plaintext each.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 1 << 17);
  }
  // Peer verification is on, so the handshake succeeds only if the throwaway CA is loaded as
  // trusted.
  SSL_CTX_load_verify_locations(ctx, f.pki.path("ca.crt").c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_ciphersuites(ctx, kSuite);
  unsigned long long total = 0;
  std::string buf(65536, '\0');
  for (auto _ : state) {
    // Each iteration opens a new connection, so connect and handshake are timed too; against 1 GiB
    // they weigh little.
    int fd = tlstest::connect_loopback(f.port());
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    if (SSL_connect(ssl) != 1) {
      state.SkipWithError("handshake failed");
      SSL_free(ssl);
      close(fd);
      break;
    }
    size_t n;
    // sizeof counts the closing NUL, which must not go on the wire.
    SSL_write_ex(ssl, kRequest, sizeof kRequest - 1, &n);
    unsigned long long got = 0;
    while (SSL_read_ex(ssl, buf.data(), buf.size(), &n) == 1) got += n;
    SSL_free(ssl);
    close(fd);
    // got includes the response header, so a full download comes out above kBig; hence a lower
    // bound and not an equality.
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
  // Sessions are not carried from one iteration to the next.
  cfg.session_reuse = false;
  std::shared_ptr<TlsContext> ctx;
  std::string err;
  // The context is made once, outside the timed loop, as the plain loop does with its SSL_CTX.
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

void BM_EngineHttpsDownload(benchmark::State &state) {
  Fixture &f = fixture();
  std::string url = f.url("/big.bin");
  unsigned long long all = 0;
  for (auto _ : state) {
    unsigned long long total = 0;
    VorpEasy *h = engine_handle(f, url, &total);
    int rc = vorp_easy_perform(h);
    vorp_easy_cleanup(h);
    // The count must match exactly here, as the callback's total is compared with the body size
    // alone, unlike the two raw reads above.
    if (rc != VORP_OK || total != kBig) {
      state.SkipWithError(("transfer failed: " + std::to_string(rc)).c_str());
      break;
    }
    all += total;
  }
  state.SetBytesProcessed(static_cast<int64_t>(all));
}

// Two handles on one share make two connections; the second one resumes.
int trace_resumption(VorpEasy *, int kind, char *data, size_t size, void *user) {
  if (kind == VORP_DEBUG_TEXT) {
    // Built from pointer and size, so the text need not end in a NUL.
    std::string line(data, size);
    if (line.find("TLS connection using") != std::string::npos) {
      fprintf(stderr, "* %s", line.c_str());
      if (line.find("(resumed)") != std::string::npos) ++*static_cast<int *>(user);
    }
  }
  return 0;
}

void BM_SecondConnectionResumes(benchmark::State &state) {
  Fixture &f = fixture();
  int resumed = 0;
  for (auto _ : state) {
    // A new share for each iteration starts with no saved sessions, so the first connection has
    // nothing to resume.
    VorpShare *share = vorp_share_init();
    vorp_share_share(share, VORP_SHARE_TLS_SESSIONS);
    resumed = 0;
    // Each handle is cleaned up before the next is made, so the share is what links the two
    // connections.
    for (int i = 0; i < 2; ++i) {
      unsigned long long total = 0;
      VorpEasy *h = engine_handle(f, f.url("/index.html"), &total);
      vorp_easy_setopt(h, VORPOPT_SHARE, share);
      vorp_easy_setopt(h, VORPOPT_VERBOSE, 1L);
      vorp_easy_setopt(h, VORPOPT_DEBUG_FUNCTION, trace_resumption);
      vorp_easy_setopt(h, VORPOPT_DEBUG_DATA, &resumed);
      if (vorp_easy_perform(h) != VORP_OK) state.SkipWithError("transfer failed");
      vorp_easy_cleanup(h);
    }
    vorp_share_cleanup(share);
    // Exactly one is expected: 0 means that the session was not reused, 2 that even the first
    // connection resumed.
    if (resumed != 1) state.SkipWithError("the second connection did not resume");
  }
  state.counters["resumed"] = resumed;
}

// Registered first, so this check runs ahead of the timed downloads.
BENCHMARK(BM_SecondConnectionResumes)->Iterations(1)->Unit(benchmark::kMillisecond);
// One download per repetition, five times for each argument. Wall time is used because nginx works
// in another process, whose CPU time would not show here.
BENCHMARK(BM_PlainOpenSslReadLoop)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterReadPath)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineHttpsDownload)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
