// Resolver local answers and the connect race, on loopback sockets only.
#include "net/connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/clock.h"
#include "net/resolve.h"
#include "vorp/easy.h"
#include "vorp/vorp.h"

namespace {

using vorp::net::Address;
using vorp::net::Connector;

// A listening socket on loopback. With `stuffed`, its accept queue is
// filled first, so that further connects hang instead of completing.
struct Listener {
  // Port 0 lets the kernel pick a free port, and getsockname reads the choice back, so `port` and
  // `addr` hold what was really bound. A failed bind or listen shows only in `ok`, which the tests
  // can assert.
  Listener(int family, int port, bool stuffed) {
    fd = socket(family, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    Address a;
    vorp::net::parse_literal(family == AF_INET ? "127.0.0.1" : "::1", port, &a);
    ok = bind(fd, reinterpret_cast<sockaddr *>(&a.sa), a.len) == 0 && listen(fd, 0) == 0;
    socklen_t len = a.len;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a.sa), &len);
    this->port = vorp::net::address_port(reinterpret_cast<sockaddr *>(&a.sa));
    addr = a;
    if (stuffed) {
      // The results are ignored because a non-blocking connect normally reports that it is still
      // in progress. The descriptors are kept until the destructor, since closing them would give
      // up their claim on the queue.
      for (int i = 0; i < 4; ++i) {
        int c = socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr *>(&a.sa), a.len);
        fillers.push_back(c);
      }
      // Gives the kernel time to settle the filler connects, so the queue is full before a test
      // makes its own connect.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Listener() {
    for (int c : fillers) close(c);
    close(fd);
  }
  int fd, port;
  bool ok;
  Address addr;
  std::vector<int> fillers;
};

// Runs the connector until it settles or `limit_ms` passes.
int drive(Connector &c, int64_t limit_ms, int *fd, Address *peer) {
  int64_t end = vorp::engine::now_ms() + limit_ms;
  for (;;) {
    int rc = c.step(vorp::engine::now_ms(), fd, peer);
    // When time runs out this returns kInProgress, so a stuck connector fails the caller's
    // comparison instead of hanging the test run.
    if (rc != Connector::kInProgress || vorp::engine::now_ms() > end) return rc;
    std::vector<pollfd> fds;
    // Without a shorter wait from fill_poll, poll sleeps at most 50 ms, so the time limit is still
    // noticed when no socket becomes ready.
    int64_t wait = 50;
    c.fill_poll(&fds, vorp::engine::now_ms(), &wait);
    poll(fds.data(), fds.size(), static_cast<int>(wait));
  }
}

TEST(Resolver, AnswersLocallyWithoutAServer) {
  vorp::net::Resolver r;
  struct Case {
    const char *host;
    int family;
    std::vector<std::string> want;
  };
  // The family filters even literals: "::1" with AF_INET gives no address. Names under localhost
  // match whatever their case and with a trailing dot, and localhost itself yields IPv4 before
  // IPv6.
  const Case cases[] = {
      {"127.0.0.1", AF_UNSPEC, {"127.0.0.1"}},
      {"[::1]", AF_UNSPEC, {"::1"}},
      {"::1", AF_INET, {}},
      {"localhost", AF_UNSPEC, {"127.0.0.1", "::1"}},
      {"a.b.LOCALHOST.", AF_INET6, {"::1"}},
      {"name.invalid", AF_UNSPEC, {}},
      {"", AF_UNSPEC, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    auto l = r.lookup(c.host, 81, c.family);
    // Nothing drives the resolver between lookup and this check, so the answer has to be complete
    // when lookup returns.
    ASSERT_TRUE(l->done);
    std::vector<std::string> got;
    for (auto &a : l->addresses) {
      got.push_back(vorp::net::address_text(reinterpret_cast<sockaddr *>(&a.sa)));
      EXPECT_EQ(vorp::net::address_port(reinterpret_cast<sockaddr *>(&a.sa)), 81);
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(l->result, c.want.empty() ? VORP_COULDNT_RESOLVE_HOST : VORP_OK);
  }
  EXPECT_FALSE(r.busy());
}

TEST(Resolver, ZoneIdsBecomeScopeIds) {
  Address a;
  // A numeric zone is used as the scope id directly, while a name such as "lo" has to go through
  // the interface table.
  ASSERT_TRUE(vorp::net::parse_literal("fe80::1%3", 80, &a));
  EXPECT_EQ(reinterpret_cast<sockaddr_in6 *>(&a.sa)->sin6_scope_id, 3u);
  ASSERT_TRUE(vorp::net::parse_literal("fe80::1%lo", 80, &a));
  EXPECT_EQ(reinterpret_cast<sockaddr_in6 *>(&a.sa)->sin6_scope_id, if_nametoindex("lo"));
  EXPECT_FALSE(vorp::net::parse_literal("not-an-address", 80, &a));
}

TEST(Connector, MovesOnFromARefusedAddress) {
  Listener v6(AF_INET6, 0, false);
  ASSERT_TRUE(v6.ok);
  Address dead;
  {
    // Binding and then closing yields a loopback port where nobody listens, so a connect to it is
    // refused at once rather than left hanging.
    Listener gone(AF_INET, 0, false);
    dead = gone.addr;
  }
  Connector c;
  c.start({dead, v6.addr}, {}, vorp::engine::now_ms());
  int fd = -1;
  Address peer;
  ASSERT_EQ(drive(c, 2000, &fd, &peer), VORP_OK);
  EXPECT_EQ(peer.family(), AF_INET6);
  close(fd);

  Connector none;
  none.start({dead}, {}, vorp::engine::now_ms());
  EXPECT_EQ(drive(none, 2000, &fd, &peer), VORP_COULDNT_CONNECT);
  EXPECT_EQ(none.last_errno(), ECONNREFUSED);
}

TEST(Connector, StartsTheOtherFamilyWhenTheFirstHangs) {
  Listener stuck(AF_INET, 0, true);  // IPv4 hangs
  // Takes the same port number as the IPv4 listener, as two addresses of one host would have.
  Listener v6(AF_INET6, stuck.port, false);
  ASSERT_TRUE(stuck.ok);
  ASSERT_TRUE(v6.ok);
  Connector c;
  vorp::net::SocketSetup setup;
  setup.eyeballs_delay_ms = 100;
  auto t0 = std::chrono::steady_clock::now();
  c.start({stuck.addr, v6.addr}, setup, vorp::engine::now_ms());
  int fd = -1;
  Address peer;
  ASSERT_EQ(drive(c, 3000, &fd, &peer), VORP_OK);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(peer.family(), AF_INET6);
  // The second family starts after 100 ms; 90 leaves room for timer rounding. The upper bound
  // shows that the hanging connect was not waited for.
  EXPECT_GE(took, std::chrono::milliseconds(90));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  close(fd);
}

TEST(Connector, AHangingConnectEndsAtTheConnectTimeout) {
  Listener stuck(AF_INET, 0, true);
  VorpEasy *h = vorp_easy_init();
  char error[VORP_ERROR_SIZE];
  std::string url = "http://127.0.0.1:" + std::to_string(stuck.port) + "/";
  vorp_easy_setopt(h, VORPOPT_URL, url.c_str());
  vorp_easy_setopt(h, VORPOPT_ERROR_BUFFER, error);
  // The option travels through a variadic call, so the value is written as a long.
  vorp_easy_setopt(h, VORPOPT_CONNECT_TIMEOUT_MS, 300L);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vorp_easy_perform(h), VORP_OPERATION_TIMEDOUT);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  // The fixed part of the message is 27 characters long; the elapsed time after it varies and is
  // not compared.
  EXPECT_EQ(std::string(error).substr(0, 27), "Connection timed out after ");
  vorp_easy_cleanup(h);
}

}  // namespace
