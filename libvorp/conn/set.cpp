/*
 * Tracks the connections in use, the idle ones kept for reuse, and the transfers waiting for room.
 * open() reserves a busy entry, hold() puts the connection into it, join() and leave() count its
 * users, and the last leave() hands the connection back for the caller to keep through put_idle()
 * or drop. Changes that may let a waiting transfer proceed go through changed(), which wakes the
 * waiters so that they try again.
 */
#include "conn/set.h"

#include <algorithm>

namespace vorp::conn {

namespace {
constexpr size_t kMinIdle = 5;
}

ConnSet::Id ConnSet::open(const Key &key, Sharing sharing) {
  Id id = next_++;
  // The entry counts towards the limits from here on, although its connection does not exist yet.
  busy_.push_back({id, key, sharing, nullptr, 1});
  return id;
}

ConnSet::Busy *ConnSet::find(Id id) {
  for (Busy &b : busy_)
    if (b.id == id) return &b;
  return nullptr;
}

const ConnSet::Busy *ConnSet::find(Id id) const {
  for (const Busy &b : busy_)
    if (b.id == id) return &b;
  return nullptr;
}

share::PooledConn *ConnSet::hold(Id id, std::unique_ptr<share::PooledConn> c) {
  Busy *b = find(id);
  // The entry may have been closed in the meantime; the connection passed in is then destroyed on
  // return.
  if (!b) return nullptr;
  b->conn = std::move(c);
  b->users = 1;
  // Filed as what came up: a race may have ended on another kind of
  // connection than the one asked for.
  if (!b->conn->key.empty()) b->key = b->conn->key;
  return b->conn.get();
}

ConnSet::Id ConnSet::join(const Key &key, const std::function<bool(share::PooledConn &)> &fits,
                          share::PooledConn **out) {
  for (Busy &b : busy_) {
    // Entries still connecting or lent out have no conn and are passed over.
    if (!b.conn || b.sharing != Sharing::kYes || !(b.key == key) || !fits(*b.conn)) continue;
    ++b.users;
    *out = b.conn.get();
    return b.id;
  }
  return 0;
}

std::unique_ptr<share::PooledConn> ConnSet::leave(Id id) {
  auto it = std::find_if(busy_.begin(), busy_.end(), [id](const Busy &b) { return b.id == id; });
  if (it == busy_.end()) return nullptr;
  std::unique_ptr<share::PooledConn> last;
  // With users left the result is null and the connection stays; the last one out receives it and
  // the entry goes away.
  if (it->users > 1) {
    --it->users;
  } else {
    last = std::move(it->conn);
    busy_.erase(it);
  }
  changed();
  return last;
}

// Takes the connection out but keeps the entry, so its place still counts in the limits until
// hold() returns it. Refused while others share it, since their pointer would lose its owner.
std::unique_ptr<share::PooledConn> ConnSet::lend(Id id) {
  Busy *b = find(id);
  if (!b || b->users != 1) return nullptr;
  return std::move(b->conn);
}

share::PooledConn *ConnSet::held(Id id) const {
  const Busy *b = find(id);
  return b ? b->conn.get() : nullptr;
}

size_t ConnSet::users(Id id) const {
  const Busy *b = find(id);
  return b ? b->users : 0;
}

// fn runs in the middle of the loop, so it must not close the entry it is given.
void ConnSet::each_held(const std::function<void(Id, share::PooledConn &)> &fn) const {
  for (const Busy &b : busy_)
    if (b.conn) fn(b.id, *b.conn);
}

void ConnSet::set_sharing(Id id, Sharing sharing) {
  for (Busy &b : busy_)
    if (b.id == id && b.sharing != sharing) {
      b.sharing = sharing;
      changed();
    }
}

void ConnSet::close(Id id) {
  auto it = std::find_if(busy_.begin(), busy_.end(), [id](const Busy &b) { return b.id == id; });
  if (it == busy_.end()) return;
  // Removes the entry whatever its user count, and destroys the connection if it is still held.
  busy_.erase(it);
  changed();
}

void ConnSet::put_idle(std::unique_ptr<share::PooledConn> c, int64_t now_ms) {
  idle_.put(std::move(c), now_ms);
  changed();
}

std::unique_ptr<share::PooledConn> ConnSet::take_idle(
    const Key &key, const std::function<bool(share::PooledConn &)> &usable, int64_t now_ms) {
  return idle_.take(key, usable, now_ms);
}

// Looser than join(): a connection need not be up yet, and any state but kNo will do, so a
// transfer can learn that waiting may pay off.
bool ConnSet::may_share(const Key &key) const {
  for (const Busy &b : busy_)
    if (b.key == key && b.sharing != Sharing::kNo) return true;
  return false;
}

size_t ConnSet::busy_for_host(const Key &key) const {
  size_t n = 0;
  for (const Busy &b : busy_)
    if (b.key.same_host(key)) ++n;
  return n;
}

bool ConnSet::over_limits(const Key &key) {
  // A limit of 0 means no limit.
  if (!max_total && !max_host) return false;
  for (;;) {
    size_t host_idle = idle_.count_if([&key](const share::PooledConn &c) {
      return c.key.same_host(key);
    });
    // Busy and idle connections count together. With max_total 4, three busy and one idle are
    // full; dropping the idle one makes room, whereas four busy leave nothing to drop and the
    // answer is true.
    bool host_full = max_host && busy_for_host(key) + host_idle >= max_host;
    bool total_full = max_total && busy_.size() + idle_.size() >= max_total;
    if (!host_full && !total_full) return false;
    // An idle connection elsewhere only takes room: let it go.
    bool dropped = host_full ? idle_.drop_oldest([&key](const share::PooledConn &c) {
      return c.key.same_host(key);
    })
                             : idle_.drop_oldest([](const share::PooledConn &) { return true; });
    // Each further round has one idle connection fewer, so the loop ends.
    if (!dropped) return true;
  }
}

void ConnSet::wait(const void *owner) {
  // An owner is listed once however often it asks, so one change wakes it once.
  if (std::find(waiters_.begin(), waiters_.end(), owner) == waiters_.end())
    waiters_.push_back(owner);
}

void ConnSet::unwait(const void *owner) {
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), owner), waiters_.end());
}

void ConnSet::changed() {
  if (waiters_.empty()) return;
  std::vector<const void *> told;
  // Emptied before the calls, because a woken transfer may find no room and call wait() again; it
  // then joins the new list and waits for the next change.
  told.swap(waiters_);
  if (wake)
    for (const void *w : told) wake(w);
}

// Without an explicit setting, 3 transfers keep up to 5 idle connections and 20 keep up to 20.
void ConnSet::size_idle_for(size_t transfers) {
  // Parallel transfers each hand their connection back at the end: keep
  // them all, or the next round opens new ones.
  if (!max_idle_set_) idle_.max_size = std::max(kMinIdle, transfers);
}

}  // namespace vorp::conn
