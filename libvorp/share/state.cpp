/*
 * Keeps idle connections and resolved addresses for later transfers. Both put() methods stamp an
 * entry with the caller's time, and take() and get() judge its age by a later time from the same
 * clock. conns_ stays in order of arrival, oldest at the front, which eviction and drop_oldest()
 * rely on. take() hands ownership to the caller, who must put() the connection back to have it
 * kept again.
 */
#include "share/state.h"

namespace vorp::share {

void ConnPool::put(std::unique_ptr<PooledConn> conn, int64_t now_ms) {
  conn->idle_since_ms = now_ms;
  // A pool of size 0 keeps nothing, and conn is destroyed on return. Without this exit the loop
  // below would erase from an empty vector.
  if (max_size == 0) return;
  while (conns_.size() >= max_size) conns_.erase(conns_.begin());
  conns_.push_back(std::move(conn));
}

std::unique_ptr<PooledConn> ConnPool::take(const conn::Key &key,
                                           const std::function<bool(PooledConn &)> &usable,
                                           int64_t now_ms) {
  // Newest first; walking down keeps the lower indices valid after an erase.
  for (size_t i = conns_.size(); i-- > 0;) {
    if (conns_[i]->key != key) continue;
    std::unique_ptr<PooledConn> c = std::move(conns_[i]);
    conns_.erase(conns_.begin() + static_cast<long>(i));
    // Servers drop idle connections after a while: do not bet on old ones.
    if (now_ms - c->idle_since_ms > max_idle_ms) continue;
    if (usable(*c)) return c;
  }
  return nullptr;
}

bool ConnPool::has(const conn::Key &key) const {
  for (const auto &c : conns_)
    if (c->key == key) return true;
  return false;
}

size_t ConnPool::count_if(const std::function<bool(const PooledConn &)> &pick) const {
  size_t n = 0;
  for (const auto &c : conns_)
    if (pick(*c)) ++n;
  return n;
}

bool ConnPool::drop_oldest(const std::function<bool(const PooledConn &)> &pick) {
  for (size_t i = 0; i < conns_.size(); ++i)
    if (pick(*conns_[i])) {
      conns_.erase(conns_.begin() + static_cast<long>(i));
      return true;
    }
  return false;
}

void ConnPool::drop(const PooledConn *c) {
  for (size_t i = 0; i < conns_.size(); ++i)
    if (conns_[i].get() == c) {
      conns_.erase(conns_.begin() + static_cast<long>(i));
      return;
    }
}

bool DnsCache::get(const std::string &key, int64_t now_ms, std::vector<CachedAddress> *out) const {
  auto it = entries_.find(key);
  // A negative ttl_ms means no expiry. At 60000, an entry aged exactly 60000 ms still counts.
  if (it == entries_.end() || (ttl_ms >= 0 && now_ms - it->second.first > ttl_ms)) return false;
  *out = it->second.second;
  return true;
}

void DnsCache::put(const std::string &key, std::vector<CachedAddress> addrs, int64_t now_ms) {
  if (ttl_ms == 0) return;
  // The map can grow to 1001 names; the next put() then empties it first.
  if (entries_.size() > 1000) entries_.clear();
  entries_[key] = {now_ms, std::move(addrs)};
}

}  // namespace vorp::share
