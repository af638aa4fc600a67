// The connections of one loop: those being set up or in use (counted, each
// held by its transfer) and the idle ones (owned here, watched by the loop).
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
  };
  void changed();
  std::vector<Busy> busy_;
  Id next_ = 1;
  share::ConnPool idle_;
  bool max_idle_set_ = false;
  std::vector<const void *> waiters_;
};

}  // namespace vorp::conn
