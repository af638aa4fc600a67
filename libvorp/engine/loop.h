// The event loop: transfers on one poll. The multi handle drives it
// directly; a blocking perform runs it with a single transfer.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/transfer.h"
#include "net/resolve.h"
#include "share/state.h"

namespace vorp::engine {

class Loop {
 public:
  Loop();
  ~Loop();
  Loop(const Loop &) = delete;
  Loop &operator=(const Loop &) = delete;

  void add(Transfer *t);
  // Takes a transfer out, finished or not.
  void remove(Transfer *t);
  bool contains(const Transfer *t) const;
  // Waits for activity at most `timeout_ms` (capped by the transfers' own
  // timers); returns the number of ready descriptors or -1 on a poll error.
  int poll(int timeout_ms);
  // Steps every running transfer; returns how many still run.
  int perform();
  void wakeup();
  // Finished transfers in the order they finished.
  std::deque<Transfer *> done;
  size_t size() const { return transfers_.size(); }
  // Does a transfer other than `self` hold a connection for `key`?
  bool connection_pending(const std::string &key, const Transfer *self) const;

  net::Resolver resolver;
  share::ConnPool pool;
  share::DnsCache dns;
  long long next_conn_id = 0;
  // Limits on connections opened or in use at once (0: none).
  size_t max_total_connections = 0;
  size_t max_host_connections = 0;
  // Would one more connection for `key` go over the limits?
  bool over_limits(const std::string &key, const Transfer *self) const;

 private:
  std::vector<Transfer *> transfers_;
  std::vector<pollfd> fds_;
  std::vector<Transfer *> step_list_;
  int wake_[2] = {-1, -1};
};

// A number for each new transfer of the process.
long long next_transfer_id();

}  // namespace vorp::engine
