// State that transfers share: kept connections and resolved names.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conn/key.h"
#include "cookie/cookie.h"
#include "hsts/hsts.h"

namespace vorp::share {

// A connection kept for reuse. The engine derives its own type from it.
struct PooledConn {
  virtual ~PooledConn() = default;
  conn::Key key;          // what makes it reusable
  bool reusable = true;   // false once the protocol says it cannot go on
  int64_t idle_since_ms = 0;
  // The descriptor to watch while idle (-1: none).
  virtual int idle_fd() const { return -1; }
  // The idle connection's descriptor became readable: may it stay?
  virtual bool idle_event() { return false; }
};

class ConnPool {
 public:
  // Keeps the connection; the oldest one goes when the pool is full.
  void put(std::unique_ptr<PooledConn> conn, int64_t now_ms);
  // A kept connection for `key` that `usable` accepts; unusable ones found
  // on the way are dropped.
  std::unique_ptr<PooledConn> take(const conn::Key &key,
                                   const std::function<bool(PooledConn &)> &usable, int64_t now_ms);
  bool has(const conn::Key &key) const;
  size_t count_if(const std::function<bool(const PooledConn &)> &pick) const;
  // Closes the oldest connection `pick` accepts; false when there is none.
  bool drop_oldest(const std::function<bool(const PooledConn &)> &pick);
  // Closes this one connection (watched and found dead).
  void drop(const PooledConn *c);
  const std::vector<std::unique_ptr<PooledConn>> &all() const { return conns_; }
  void clear() { conns_.clear(); }
  size_t size() const { return conns_.size(); }
  size_t max_size = 5;
  int64_t max_idle_ms = 118000;

 private:
  std::vector<std::unique_ptr<PooledConn>> conns_;
};

struct CachedAddress {
  sockaddr_storage sa;
  socklen_t len;
};

class DnsCache {
 public:
  bool get(const std::string &key, int64_t now_ms, std::vector<CachedAddress> *out) const;
  void put(const std::string &key, std::vector<CachedAddress> addrs, int64_t now_ms);
  int64_t ttl_ms = 60000;

 private:
  std::map<std::string, std::pair<int64_t, std::vector<CachedAddress>>> entries_;
};

struct ShareState {
  bool share_connections = false;
  bool share_dns = false;
  bool share_cookies = false;
  bool share_tls_sessions = false;
  bool share_psl = false;
  bool share_hsts = false;
  int users = 0;  // transfers attached
  ConnPool pool;
  DnsCache dns;
  cookie::CookieStore cookies;
  std::vector<std::string> cookie_files_read;  // read into `cookies` once each
  hsts::Cache hsts;
  std::vector<std::string> hsts_files_read;
};

}  // namespace vorp::share
