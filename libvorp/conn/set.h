// The connections of one loop: those being set up (counted), those in use
// (owned here, each used by one transfer or, when its protocol multiplexes,
// by several) and the idle ones (owned here, watched by the loop).
// Limits are counted in connections; transfers that must wait for one are
// told when something changed instead of asking on a timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "conn/key.h"
#include "share/state.h"

namespace vorp::conn {

// Whether a connection can carry another transfer at the same time. Unknown
// while it is set up and the protocol is still to be agreed (ALPN).
enum class Sharing { kUnknown, kNo, kYes };

class ConnSet {
 public:
  using Id = uint64_t;  // 0: none

  // A connection for `key` is being set up or used by one transfer.
  Id open(const Key &key, Sharing sharing);
  // What the connection turned out to allow; waiters hear of it.
  void set_sharing(Id id, Sharing sharing);
  // The connection is closed or went idle; waiters hear of it.
  void close(Id id);

  // The connection of slot `id` is up: the set owns it while it is used,
  // with one user (the transfer that set it up or took it from the pool).
  // The slot takes the connection's key from then on.
  share::PooledConn *hold(Id id, std::unique_ptr<share::PooledConn> c);
  // A held connection for `key` that `fits` (it can take one more stream
  // now) gains a user; its id, or 0 when none fits.
  Id join(const Key &key, const std::function<bool(share::PooledConn &)> &fits,
          share::PooledConn **out);
  // A user is done with `id`. The last one gets the connection back (to
  // keep or close) and the slot ends; waiters hear of it either way, since
  // a stream's place came free.
  std::unique_ptr<share::PooledConn> leave(Id id);
  // Its only user hands the connection to a job for a while (TLS started
  // on it later) and gives it back with hold(); the slot stays counted.
  std::unique_ptr<share::PooledConn> lend(Id id);
  share::PooledConn *held(Id id) const;
  size_t users(Id id) const;
  // The held connections with their ids.
  void each_held(const std::function<void(Id, share::PooledConn &)> &fn) const;

  // Kept connections of this loop.
  void put_idle(std::unique_ptr<share::PooledConn> c, int64_t now_ms);
  std::unique_ptr<share::PooledConn> take_idle(const Key &key,
                                               const std::function<bool(share::PooledConn &)> &usable,
                                               int64_t now_ms);
  bool has_idle(const Key &key) const { return idle_.has(key); }
  share::ConnPool &idle() { return idle_; }
  void clear_idle() { idle_.clear(); }

  // Is a connection for `key` being set up or used that may yet take
  // another transfer?
  bool may_share(const Key &key) const;
  // Would one more connection for `key` go over the limits? Idle
  // connections to other places are closed to make room first.
  bool over_limits(const Key &key);
  size_t busy() const { return busy_.size(); }
  size_t busy_for_host(const Key &key) const;

  // A held connection can take more transfers than before (its protocol
  // said so): waiters hear of it.
  void room_grew() { changed(); }
  // `owner` is told (through `wake`) at the next change; once.
  void wait(const void *owner);
  void unwait(const void *owner);
  std::function<void(const void *)> wake;

  size_t max_total = 0;  // 0: no limit
  size_t max_host = 0;
  // Idle connections kept: the setting, else as many as transfers run.
  void set_max_idle(size_t n) { max_idle_set_ = true, idle_.max_size = n; }
  void size_idle_for(size_t transfers);

 private:
  struct Busy {
    Id id;
    Key key;
    Sharing sharing;
    std::unique_ptr<share::PooledConn> conn;  // once it is up
    size_t users = 1;
  };
  Busy *find(Id id);
  const Busy *find(Id id) const;
  void changed();
  std::vector<Busy> busy_;
  Id next_ = 1;
  share::ConnPool idle_;
  bool max_idle_set_ = false;
  std::vector<const void *> waiters_;
};

}  // namespace vorp::conn
