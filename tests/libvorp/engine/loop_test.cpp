// What the loop costs with many transfers, and that waiting for a shared
// connection does not serialise transfers to a host that cannot share.
#include "engine/loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/handles.h"
#include "server_process.h"
#include "vorp/easy.h"
#include "vorp/multi.h"

namespace {

size_t append_cb(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

struct Fetch {
  explicit Fetch(const std::string &url) : h(vorp_easy_init()) {
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, append_cb);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, &body);
    vorp_easy_setopt(h, VORPOPT_TIMEOUT_MS, 20000L);
  }
  ~Fetch() { vorp_easy_cleanup(h); }
  long connects() {
    long v = -1;
    vorp_easy_getinfo(h, VORPINFO_NUM_CONNECTS, &v);
    return v;
  }
  VorpEasy *h;
  std::string body;
};

// Runs every fetch on one multi handle to the end.
void run_all(std::vector<std::unique_ptr<Fetch>> &fetches) {
  VorpMulti *m = vorp_multi_init();
  for (auto &f : fetches) ASSERT_EQ(vorp_multi_add_handle(m, f->h), VORPM_OK);
  int running = 1;
  auto t0 = std::chrono::steady_clock::now();
  while (running && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
    ASSERT_EQ(vorp_multi_perform(m, &running), VORPM_OK);
    if (running) {
      ASSERT_EQ(vorp_multi_poll(m, 1000, nullptr), VORPM_OK);
    }
  }
  EXPECT_EQ(running, 0);
  for (auto &f : fetches) vorp_multi_remove_handle(m, f->h);
  vorp_multi_cleanup(m);
}

TEST(Loop, OnlyWokenTransfersReadTheirSockets) {
  // The server answers its 80 connections one at a time: a loop that steps
  // every transfer at every wake pays a read that finds nothing for each
  // waiting transfer at each answer, N*N/2 in all.
  constexpr int kTransfers = 80;
  ServerProcess server("serial", std::to_string(kTransfers).c_str(), "loop_server.py");
  ASSERT_NE(server.port(), 0);
  std::vector<std::unique_ptr<Fetch>> fetches;
  for (int i = 0; i < kTransfers; ++i) fetches.push_back(std::make_unique<Fetch>(server.url("/")));
  uint64_t before = vorp::engine::loop_stats().would_block_reads;
  run_all(fetches);
  uint64_t empty_reads = vorp::engine::loop_stats().would_block_reads - before;
  for (auto &f : fetches) EXPECT_EQ(f->body, "answered");
  EXPECT_LE(empty_reads, 3u * kTransfers);
}

TEST(Loop, WaitingForReuseStillRunsHttp1TransfersInParallel) {
  ServerProcess server("slow", nullptr, "loop_server.py");
  ASSERT_NE(server.port(), 0);
  std::vector<std::unique_ptr<Fetch>> fetches;
  for (int i = 0; i < 4; ++i) {
    fetches.push_back(std::make_unique<Fetch>(server.url("/slow")));
    vorp_easy_setopt(fetches.back()->h, VORPOPT_WAIT_FOR_REUSE, 1L);
  }
  auto t0 = std::chrono::steady_clock::now();
  run_all(fetches);
  auto took = std::chrono::steady_clock::now() - t0;
  long connects = 0;
  for (auto &f : fetches) {
    EXPECT_EQ(f->body, "slow");
    connects += f->connects();
  }
  // HTTP/1 cannot carry two requests at once: each opened its own.
  EXPECT_EQ(connects, 4);
  Fetch peak(server.url("/peak"));
  ASSERT_EQ(vorp_easy_perform(peak.h), VORP_OK);
  EXPECT_EQ(peak.body, "4");  // all four waited at the server together
  EXPECT_LT(took, std::chrono::milliseconds(3500));  // not one after the other (4 s)
}

TEST(Loop, WatchesIdleConnectionsAndDropsThoseThePeerCloses) {
  ServerProcess server("slow", nullptr, "loop_server.py");
  ASSERT_NE(server.port(), 0);
  Fetch f(server.url("/then-close"));
  VorpMulti *m = vorp_multi_init();
  ASSERT_EQ(vorp_multi_add_handle(m, f.h), VORPM_OK);
  int running = 1;
  for (int rounds = 0; running && rounds < 100; ++rounds) {
    vorp_multi_perform(m, &running);
    if (running) vorp_multi_poll(m, 1000, nullptr);
  }
  EXPECT_EQ(f.body, "bye");
  EXPECT_EQ(m->loop.conns.idle().size(), 1u);  // kept for the next transfer
  // No transfer runs: the loop alone notices the close.
  auto t0 = std::chrono::steady_clock::now();
  while (m->loop.conns.idle().size() > 0 &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
    vorp_multi_poll(m, 500, nullptr);
  EXPECT_EQ(m->loop.conns.idle().size(), 0u);
  vorp_multi_remove_handle(m, f.h);
  vorp_multi_cleanup(m);
}

}  // namespace
