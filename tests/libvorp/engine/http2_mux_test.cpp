// Several transfers on one HTTP/2 connection through the multi handle: a
// paused stream holds back only itself, a removed one is reset alone. A
// connection kept in a share handle's pool outlives what the server sends
// it while idle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "server_process.h"
#include "vorp/easy.h"
#include "vorp/multi.h"
#include "vorp/share.h"
#include "vorp/vorp.h"

namespace {

constexpr size_t kBig = 3000000;  // well past one stream's window
constexpr size_t kSmall = 200000;

struct Fetch {
  // The write callback pauses once, when `pause_at` bytes are in (0: at
  // the first write; SIZE_MAX: never).
  Fetch(const std::string &url, size_t pause_at) : h(vorp_easy_init()), pause_at(pause_at) {
    vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
    vorp_easy_setopt(h, VORPOPT_WRITE_FUNCTION, write_cb);
    vorp_easy_setopt(h, VORPOPT_WRITE_DATA, this);
    vorp_easy_setopt(h, VORPOPT_HTTP_VERSION, static_cast<long>(VORP_HTTP_VERSION_2_PRIOR));
    vorp_easy_setopt(h, VORPOPT_WAIT_FOR_REUSE, 1L);
    vorp_easy_setopt(h, VORPOPT_TIMEOUT_MS, 20000L);
  }
  ~Fetch() { vorp_easy_cleanup(h); }
  static size_t write_cb(char *data, size_t size, size_t n, void *user) {
    auto *f = static_cast<Fetch *>(user);
    if (!f->paused_once && f->body.size() >= f->pause_at) {
      f->paused_once = true;
      return VORP_WRITEFUNC_PAUSE;
    }
    f->body.append(data, size * n);
    return size * n;
  }
  long info(int item) {
    long v = -1;
    vorp_easy_getinfo(h, static_cast<VorpInfo>(item), &v);
    return v;
  }
  VorpEasy *h;
  size_t pause_at;
  bool paused_once = false;
  std::string body;
};

bool expected(const std::string &body, size_t n) {
  return body == std::string(n, static_cast<char>((n - 1) % 256));
}

// Steps the multi handle until `done` says so or 20 s passed.
template <class Done>
void run_until(VorpMulti *m, Done done) {
  auto t0 = std::chrono::steady_clock::now();
  int running = 1;
  while (!done() && running && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    vorp_multi_perform(m, &running);
    if (!done() && running) vorp_multi_poll(m, 200, nullptr);
  }
}

int result_of(VorpMulti *m, VorpEasy *h) {
  int left = 0;
  while (VorpMsg *msg = vorp_multi_info_read(m, &left))
    if (msg->handle == h) return msg->result;
  return -1;
}

class Http2Mux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!(vorp_version_info(0)->features & VORP_FEATURE_HTTP2)) GTEST_SKIP() << "no HTTP/2";
    server_ = std::make_unique<ServerProcess>("plain", nullptr, "h2_server.py");
    if (server_->port() == 0) GTEST_SKIP() << "no python3-h2";
  }
  std::string url(size_t n) { return server_->url("/f" + std::to_string(n - 1)); }
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Http2Mux, PausedStreamHoldsBackOnlyItself) {
  Fetch big(url(kBig), 0), small(url(kSmall), SIZE_MAX);
  VorpMulti *m = vorp_multi_init();
  ASSERT_EQ(vorp_multi_add_handle(m, big.h), VORPM_OK);
  ASSERT_EQ(vorp_multi_add_handle(m, small.h), VORPM_OK);
  bool small_done = false;
  run_until(m, [&] {
    if (!small_done) small_done = result_of(m, small.h) == VORP_OK;
    return small_done;
  });
  EXPECT_TRUE(small_done);
  EXPECT_TRUE(expected(small.body, kSmall));
  EXPECT_TRUE(big.paused_once);
  EXPECT_TRUE(big.body.empty());  // still paused: nothing delivered
  EXPECT_EQ(big.info(VORPINFO_NUM_CONNECTS) + small.info(VORPINFO_NUM_CONNECTS), 1);
  // Unpaused, the held stream gets its window back and ends whole.
  vorp_easy_pause(big.h, VORP_PAUSE_NONE);
  bool big_done = false;
  run_until(m, [&] {
    if (!big_done) big_done = result_of(m, big.h) == VORP_OK;
    return big_done;
  });
  EXPECT_TRUE(big_done);
  EXPECT_TRUE(expected(big.body, kBig)) << big.body.size();
  vorp_multi_remove_handle(m, big.h);
  vorp_multi_remove_handle(m, small.h);
  vorp_multi_cleanup(m);
}

TEST_F(Http2Mux, RemovingATransferResetsOnlyItsStream) {
  // Both pause (so neither can end first); the big one is taken away mid-way.
  Fetch big(url(kBig), 100000), small(url(kSmall), 0);
  VorpMulti *m = vorp_multi_init();
  ASSERT_EQ(vorp_multi_add_handle(m, big.h), VORPM_OK);
  ASSERT_EQ(vorp_multi_add_handle(m, small.h), VORPM_OK);
  run_until(m, [&] { return big.paused_once && small.paused_once; });
  ASSERT_GT(big.body.size(), 100000u);
  ASSERT_LT(big.body.size(), kBig);
  vorp_multi_remove_handle(m, big.h);
  vorp_easy_pause(small.h, VORP_PAUSE_NONE);
  bool small_done = false;
  run_until(m, [&] {
    if (!small_done) small_done = result_of(m, small.h) == VORP_OK;
    return small_done;
  });
  EXPECT_TRUE(small_done);
  EXPECT_TRUE(expected(small.body, kSmall));
  vorp_multi_remove_handle(m, small.h);
  vorp_multi_cleanup(m);
  // The server saw the one stream cancelled, on the one connection.
  Fetch stats(server_->url("/stats"), SIZE_MAX);
  ASSERT_EQ(vorp_easy_perform(stats.h), VORP_OK);
  EXPECT_NE(stats.body.find("cancelled=1"), std::string::npos) << stats.body;
  EXPECT_NE(stats.body.find("connections=2"), std::string::npos) << stats.body;  // and this one
}

TEST(Http2Pool, KeptConnectionOutlivesFramesItAbsorbs) {
  if (!(vorp_version_info(0)->features & VORP_FEATURE_HTTP2)) GTEST_SKIP() << "no HTTP/2";
  // After each answer the server sends a PING, a WINDOW_UPDATE and new
  // SETTINGS to the idle connection, which is readable when next taken.
  ServerProcess server("stir", nullptr, "h2_server.py");
  if (server.port() == 0) GTEST_SKIP() << "no python3-h2";
  VorpShare *share = vorp_share_init();
  ASSERT_EQ(vorp_share_share(share, VORP_SHARE_CONNECTIONS), VORP_OK);
  for (size_t n : {10, 20, 30}) {
    Fetch f(server.url("/f" + std::to_string(n - 1)), SIZE_MAX);
    vorp_easy_setopt(f.h, VORPOPT_SHARE, share);
    ASSERT_EQ(vorp_easy_perform(f.h), VORP_OK);
    EXPECT_TRUE(expected(f.body, n));
    EXPECT_EQ(f.info(VORPINFO_NUM_CONNECTS), n == 10 ? 1 : 0) << n;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  {
    Fetch stats(server.url("/stats"), SIZE_MAX);
    vorp_easy_setopt(stats.h, VORPOPT_SHARE, share);
    ASSERT_EQ(vorp_easy_perform(stats.h), VORP_OK);
    EXPECT_NE(stats.body.find("connections=1 "), std::string::npos) << stats.body;
    EXPECT_NE(stats.body.find("ping_acks=3"), std::string::npos) << stats.body;  // answered
  }
  EXPECT_EQ(vorp_share_cleanup(share), VORP_OK);
}

}  // namespace
