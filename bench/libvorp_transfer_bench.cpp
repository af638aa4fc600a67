// Download speed of the engine against a plain socket read loop, both from
// a local nginx over loopback, and many small files over one kept-alive
// connection. Peak memory is reported to show it stays flat in the size.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "../tests/libvorp/engine/nginx_process.h"
#include "vorp/easy.h"

namespace {

constexpr long long kBig = 1LL << 30;

void warm_up(const std::string &url);

NginxProcess &server() {
  // A static object, so that nginx stops when the program ends.
  static std::unique_ptr<NginxProcess> n = [] {
    auto p = std::make_unique<NginxProcess>("    sendfile on;\n");
    // A sparse file: nginx serves zeros from the page cache, so the disk
    // is not what is measured.
    std::string path = p->root() + "/big.bin";
    FILE *f = fopen(path.c_str(), "w");
    if (f) {
      if (ftruncate(fileno(f), kBig) != 0) perror("ftruncate");
      fclose(f);
    }
    p->put("small.txt", std::string(512, 's'));
    return p;
  }();
  static bool warm = (warm_up(n->url("/big.bin")), true);
  (void)warm;
  return *n;
}

long peak_rss_kb() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int port_of(const std::string &url) { return atoi(url.substr(url.rfind(':') + 1).c_str()); }

// The yardstick: one GET, then read() into a buffer until the body is in.
void BM_PlainSocketLoop(benchmark::State &state) {
  int port = port_of(server().url(""));
  std::vector<char> buf(102400);
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      state.SkipWithError("connect failed");
      break;
    }
    const char req[] = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, req, sizeof req - 1, 0) < 0) break;
    long long total = 0;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) total += n;
    close(fd);
    if (total < kBig) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kBig);
  state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
}

size_t discard(char *, size_t size, size_t n, void *user) {
  *static_cast<long long *>(user) += static_cast<long long>(size * n);
  return size * n;
}

// One untimed download first, so that neither contender pays for a cold cache.
void warm_up(const std::string &url) {
  VorpEasy *h = vorp_easy_init();
  long long total = 0;
  vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
  vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, discard);
  vorp_easy_setopt(h, VORPOPT_WRITE_DATA, &total);
  vorp_easy_perform(h);
  vorp_easy_cleanup(h);
}

void BM_EngineDownload(benchmark::State &state) {
  std::string url = server().url("/big.bin");
  long before = peak_rss_kb();
  for (auto _ : state) {
    VorpEasy *h = vorp_easy_init();
    long long total = 0;
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, discard);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, &total);
    if (vorp_easy_perform(h) != VORP_OK || total != kBig) state.SkipWithError("transfer failed");
    vorp_easy_cleanup(h);
  }
  state.SetBytesProcessed(state.iterations() * kBig);
  state.counters["peak_rss_kb"] = static_cast<double>(peak_rss_kb());
  state.counters["rss_growth_kb"] = static_cast<double>(peak_rss_kb() - before);
}

void BM_ThousandSmallFilesOneConnection(benchmark::State &state) {
  std::string url = server().url("/small.txt");
  for (auto _ : state) {
    VorpEasy *h = vorp_easy_init();
    long long total = 0;
    long connects = 0;
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, discard);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, &total);
    for (int i = 0; i < 1000; ++i) {
      if (vorp_easy_perform(h) != VORP_OK) {
        state.SkipWithError("transfer failed");
        break;
      }
      long c = 0;
      vorp_easy_getinfo(h, VORPINFO_NUM_CONNECTS, &c);
      connects += c;
    }
    vorp_easy_cleanup(h);
    state.counters["connections"] = static_cast<double>(connects);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_PlainSocketLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_EngineDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ThousandSmallFilesOneConnection)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
