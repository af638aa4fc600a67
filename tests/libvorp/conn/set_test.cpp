/*
 * Checks how a ConnSet counts, shares and parks connections, and that the scheme registry agrees
 * with the build. The tests open a slot under a key, attach a connection with hold() or park one
 * with put_idle(), then ask over_limits(), may_share() or join() what a new transfer for some key
 * could do. Each test builds its own set, so no state carries over.
 */
#include "built_schemes.h"
#include "conn/set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/protocol.h"

namespace {

using vorp::conn::ConnSet;
using vorp::conn::Key;
using vorp::conn::Sharing;

// Scheme and port are fixed, so two keys differ only by host and TLS settings unless a test edits
// further fields.
Key key(const char *host, const char *tls = "") {
  Key k;
  k.scheme = "https";
  k.host = host;
  k.port = 443;
  k.tls = tls;
  return k;
}

std::unique_ptr<vorp::share::PooledConn> idle(const Key &k) {
  auto c = std::make_unique<vorp::share::PooledConn>();
  c->key = k;
  return c;
}

TEST(ConnSet, LimitsCountBusyAndIdleAndIdleMakesRoom) {
  ConnSet set;
  set.max_total = 2;
  set.max_host = 1;
  ConnSet::Id a = set.open(key("a"), Sharing::kNo);
  EXPECT_TRUE(set.over_limits(key("a")));        // the host has its one
  EXPECT_TRUE(set.over_limits(key("a", "v2")));  // other TLS settings, same host
  EXPECT_FALSE(set.over_limits(key("b")));
  set.open(key("b"), Sharing::kNo);
  EXPECT_TRUE(set.over_limits(key("c")));  // two in all
  set.close(a);
  set.put_idle(idle(key("a")), 0);
  // The idle one to "a" counts, but gives way to a transfer elsewhere.
  EXPECT_FALSE(set.over_limits(key("c")));
  // Asking over_limits() changed the set: b busy and a idle made 2, the total limit, so the idle
  // connection was dropped to let c in.
  EXPECT_FALSE(set.has_idle(key("a")));
  EXPECT_EQ(set.idle().size(), 0u);
}

TEST(ConnSet, WaitersHearOfEachChangeOnce) {
  ConnSet set;
  std::vector<const void *> told;
  set.wake = [&told](const void *w) { told.push_back(w); };
  int w1 = 0, w2 = 0;
  ConnSet::Id id = set.open(key("a"), Sharing::kUnknown);
  EXPECT_TRUE(set.may_share(key("a")));
  EXPECT_FALSE(set.may_share(key("b")));
  set.wait(&w1);
  set.wait(&w2);
  // A second wait by w1 must not earn it a second call; told ends up holding it once.
  set.wait(&w1);
  set.unwait(&w2);
  // The moment the protocol is known, a waiter learns whether to go on.
  set.set_sharing(id, Sharing::kNo);
  EXPECT_FALSE(set.may_share(key("a")));
  EXPECT_EQ(told, std::vector<const void *>{&w1});
  set.close(id);  // nobody waits any more
  EXPECT_EQ(told.size(), 1u);
}

TEST(ConnSet, ASlotIsFiledAsTheConnectionThatCameUp) {
  // Set up for QUIC, won by TCP: later transfers find it under TCP's key only.
  Key quic = key("a"), tcp = key("a");
  quic.protocols = "h3";
  tcp.protocols = "h2,http/1.1,";
  ConnSet set;
  ConnSet::Id id = set.open(quic, Sharing::kUnknown);
  EXPECT_TRUE(set.may_share(quic));
  set.hold(id, idle(tcp));
  set.set_sharing(id, Sharing::kYes);
  EXPECT_FALSE(set.may_share(quic));
  EXPECT_TRUE(set.may_share(tcp));
  vorp::share::PooledConn *got = nullptr;
  // Accepts whatever connection is offered, so the key alone decides the join. A result of 0 means
  // nothing was joined.
  auto any = [](vorp::share::PooledConn &) { return true; };
  EXPECT_EQ(set.join(quic, any, &got), 0u);
  EXPECT_EQ(set.join(tcp, any, &got), id);
  EXPECT_EQ(got, set.held(id));
}

TEST(ConnSet, IdleKeptForEveryParallelTransferUnlessSet) {
  ConnSet set;
  set.size_idle_for(50);
  for (int i = 0; i < 50; ++i) set.put_idle(idle(key("a")), i);
  EXPECT_EQ(set.idle().size(), 50u);
  set.set_max_idle(2);
  // A limit set explicitly is not raised again by sizing: 51 connections have been parked by the
  // end, and 2 remain.
  set.size_idle_for(50);
  set.put_idle(idle(key("a")), 60);
  EXPECT_EQ(set.idle().size(), 2u);
}

TEST(Registry, CapabilityListIsTheRegisteredSchemes) {
  std::vector<std::string> names;
  for (const char *const *p = vorp::engine::registered_schemes(); *p; ++p) {
    names.push_back(*p);
    const vorp::engine::Handler *h = vorp::engine::find_handler(*p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->scheme(), *p);
  }
  EXPECT_EQ(names, built_schemes());
  EXPECT_EQ(vorp::engine::find_handler("nosuchscheme"), nullptr);
}

}  // namespace
