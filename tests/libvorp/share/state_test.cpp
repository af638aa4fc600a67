/*
 * Checks two caches against a clock that the tests pass in as plain numbers, so expiry and idle
 * limits are tested without waiting. Pooled connections carry a tag, and each check on a take
 * compares that tag to tell which connection came back, with -1 for none. The calls build on each
 * other, since every put or take changes what the next one finds.
 */
#include "share/state.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using vorp::share::ConnPool;
using vorp::share::PooledConn;

struct Tagged : PooledConn {
  int tag = 0;
};

vorp::conn::Key key(const char *host) {
  vorp::conn::Key k;
  k.scheme = "http";
  k.host = host;
  k.port = 80;
  return k;
}

std::unique_ptr<PooledConn> conn(const char *host, int tag) {
  auto c = std::make_unique<Tagged>();
  c->key = key(host);
  c->tag = tag;
  return c;
}

int tag_of(const std::unique_ptr<PooledConn> &c) {
  return c ? static_cast<Tagged *>(c.get())->tag : -1;
}

const auto any = [](PooledConn &) { return true; };

TEST(ConnPool, EvictsTheOldestAndDropsStaleOrUnusable) {
  ConnPool pool;
  pool.max_size = 2;
  pool.max_idle_ms = 1000;
  pool.put(conn("a", 1), 0);
  pool.put(conn("b", 2), 10);
  pool.put(conn("a", 3), 20);  // the pool is full: "a" number 1 goes
  EXPECT_EQ(pool.size(), 2u);
  EXPECT_EQ(tag_of(pool.take(key("a"), any, 30)), 3);
  EXPECT_EQ(tag_of(pool.take(key("a"), any, 30)), -1);
  // Idle too long: dropped instead of handed out.
  EXPECT_EQ(tag_of(pool.take(key("b"), any, 5000)), -1);
  EXPECT_EQ(pool.size(), 0u);
  // A connection the caller finds unusable is dropped, the next one tried.
  pool.put(conn("c", 4), 0);
  pool.put(conn("c", 5), 0);
  int asked = 0;
  // The first call sees 0 and refuses, the second sees 1 and accepts. Getting 4 back shows that 5,
  // put in later, was offered first and dropped.
  auto refuse_first = [&asked](PooledConn &) { return asked++ > 0; };
  EXPECT_EQ(tag_of(pool.take(key("c"), refuse_first, 1)), 4);
  EXPECT_EQ(pool.size(), 0u);
  pool.max_size = 0;  // no caching at all
  pool.put(conn("d", 6), 0);
  EXPECT_FALSE(pool.has(key("d")));
}

TEST(DnsCache, EntriesExpire) {
  vorp::share::DnsCache cache;
  cache.ttl_ms = 100;
  vorp::share::CachedAddress a{};
  cache.put("h:80:0", {a}, 0);
  std::vector<vorp::share::CachedAddress> out;
  EXPECT_TRUE(cache.get("h:80:0", 100, &out));
  EXPECT_EQ(out.size(), 1u);
  // An entry stored at 0 with a lifetime of 100 still counts at 100 and is gone at 101.
  EXPECT_FALSE(cache.get("h:80:0", 101, &out));
  EXPECT_FALSE(cache.get("h:81:0", 0, &out));
  cache.ttl_ms = -1;  // forever
  EXPECT_TRUE(cache.get("h:80:0", 1000000, &out));
  cache.ttl_ms = 0;  // no caching
  cache.put("x:1:0", {a}, 0);
  EXPECT_FALSE(cache.get("x:1:0", 0, &out));
}

}  // namespace
