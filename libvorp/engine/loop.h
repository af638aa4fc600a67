// The event loop: transfers on one poll. The multi handle drives it
// directly; a blocking perform runs it with a single transfer.
//
// Each transfer states its interest (descriptors, events, a deadline, the
// resolver) after every step; readiness goes back only to the transfer
// that asked, deadlines sit in a heap, and perform() steps only the
// transfers that were woken.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <queue>
#include <utility>
#include <unordered_map>
#include <vector>

#include "conn/set.h"
#include "engine/transfer.h"
#include "net/resolve.h"
#include "share/state.h"

namespace vorp::engine {

// Counts for tests and benchmarks: what the loop cost.
struct LoopStats {
  uint64_t steps = 0;              // transfer steps taken
  uint64_t would_block_reads = 0;  // reads that found nothing
};
LoopStats &loop_stats();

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
  // Steps the transfers that were woken; returns how many still run.
  int perform();
  // Opens the pipe that lets another thread end a poll early (wakeup()).
  // A loop that only one thread drives (a blocking perform) does without.
  void enable_wakeup();
  void wakeup();
  // `t` has something to do without waiting for its socket (unpaused).
  void wake(Transfer *t);
  // The same from inside perform (a session handed its stream news): no
  // pipe needed, it is stepped in this round.
  void schedule(Transfer *t) { mark(t); }
  // Finished transfers in the order they finished.
  std::deque<Transfer *> done;
  size_t size() const { return entries_.size(); }

  net::Resolver resolver;
  conn::ConnSet conns;
  share::DnsCache dns;
  long long next_conn_id = 0;

 private:
  struct Entry {
    std::vector<pollfd> fds;
    // The timer in the heap that counts: an interest with a later deadline
    // keeps it (one early step costs less than a heap entry per step).
    int64_t armed_ms = -1;  // -1: none
    uint64_t gen = 0;       // of that timer
    bool resolver = false;
    bool runnable = false;
    bool running = true;
  };
  struct Timer {
    int64_t at_ms;
    uint64_t gen;
    Transfer *t;
    bool operator>(const Timer &o) const { return at_ms > o.at_ms; }
  };
  void refresh(Transfer *t, Entry &e);
  void mark(Transfer *t);
  int wait(int timeout_ms);
  // Readiness on the connections whose session reads for its streams.
  void drive_connections();

  std::unordered_map<Transfer *, Entry> entries_;
  std::vector<Transfer *> order_;  // in the order added: steps run in it
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  std::vector<Transfer *> runnable_;
  std::vector<pollfd> fds_;
  std::vector<Transfer *> owners_;  // per fds_ entry; null for an idle connection
  std::vector<const share::PooledConn *> idle_owners_;
  std::vector<conn::ConnSet::Id> held_owners_;  // per fds_ entry; 0 unless a driven connection
  std::vector<conn::ConnSet::Id> runnable_conns_;
  std::vector<std::pair<int64_t, conn::ConnSet::Id>> held_timers_;  // a session's deadline
  std::vector<Transfer *> step_list_;
  bool polled_ = false;  // readiness collected since the last perform
  int wake_[2] = {-1, -1};
};

// A number for each new transfer of the process.
long long next_transfer_id();

}  // namespace vorp::engine
