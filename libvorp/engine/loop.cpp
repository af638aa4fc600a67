#include "engine/loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "engine/clock.h"
#include "engine/connection.h"

namespace vorp::engine {

long long next_transfer_id() {
  // A lock, not std::atomic<long long>: 64-bit atomics are not lock-free on
  // 32-bit MIPS and would need libatomic, which small targets may not have.
  static std::mutex lock;
  static long long counter = 0;
  std::lock_guard<std::mutex> hold(lock);
  return counter++;
}

LoopStats &loop_stats() {
  static LoopStats stats;
  return stats;
}

namespace {
// Interest versions are unique across the loop, so a timer left behind by
// a transfer that was removed never matches a later one at that address.
uint64_t next_gen() {
  static uint64_t gen = 0;
  return ++gen;
}
}  // namespace

Loop::Loop() {
  conns.wake = [this](const void *owner) {
    mark(const_cast<Transfer *>(static_cast<const Transfer *>(owner)));
  };
}

Loop::~Loop() {
  for (Transfer *t : order_) t->abandon();
  conns.wake = nullptr;
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void Loop::add(Transfer *t) {
  Entry &e = entries_[t];
  e = Entry();
  order_.push_back(t);
  conns.size_idle_for(entries_.size());
  t->start(this, now_us());
  auto it = entries_.find(t);
  if (it == entries_.end()) return;
  if (t->finished()) {
    it->second.running = false;
    done.push_back(t);
    return;
  }
  refresh(t, it->second);
  mark(t);  // a new transfer has a request to send: no poll needed first
}

void Loop::remove(Transfer *t) {
  if (!t->finished()) t->abandon();
  conns.unwait(t);
  entries_.erase(t);
  order_.erase(std::remove(order_.begin(), order_.end(), t), order_.end());
  runnable_.erase(std::remove(runnable_.begin(), runnable_.end(), t), runnable_.end());
  done.erase(std::remove(done.begin(), done.end(), t), done.end());
}

bool Loop::contains(const Transfer *t) const {
  return entries_.count(const_cast<Transfer *>(t)) != 0;
}

void Loop::enable_wakeup() {
  if (wake_[0] >= 0) return;
  if (pipe(wake_) == 0) {
    for (int fd : wake_) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  } else {
    wake_[0] = wake_[1] = -1;
  }
}

void Loop::wakeup() {
  if (wake_[1] >= 0) {
    char c = 1;
    ssize_t n = write(wake_[1], &c, 1);
    (void)n;
  }
}

void Loop::wake(Transfer *t) {
  mark(t);
  wakeup();
}

void Loop::mark(Transfer *t) {
  auto it = entries_.find(t);
  if (it == entries_.end() || !it->second.running || it->second.runnable) return;
  it->second.runnable = true;
  runnable_.push_back(t);
}

void Loop::refresh(Transfer *t, Entry &e) {
  e.fds.clear();
  int64_t tw = -1;
  t->fill_poll(&e.fds, &tw);
  e.resolver = t->waits_for_resolver();
  if (tw < 0) return;
  int64_t at = now_ms() + tw;
  if (e.armed_ms >= 0 && e.armed_ms <= at) return;
  e.armed_ms = at;
  e.gen = next_gen();
  timers_.push({at, e.gen, t});
}

int Loop::poll(int timeout_ms) { return wait(timeout_ms); }

int Loop::wait(int timeout_ms) {
  fds_.clear();
  owners_.clear();
  idle_owners_.clear();
  held_owners_.clear();
  int64_t wait = timeout_ms < 0 ? -1 : timeout_ms;
  auto at_most = [&wait](int64_t ms) {
    if (ms < 0) ms = 0;
    if (wait < 0 || ms < wait) wait = ms;
  };
  for (Transfer *t : order_) {
    const Entry &e = entries_[t];
    if (!e.running) continue;
    for (const pollfd &p : e.fds) {
      fds_.push_back(p);
      owners_.push_back(t);
      idle_owners_.push_back(nullptr);
      held_owners_.push_back(0);
    }
  }
  // A multiplexed connection in use is watched once, for all its streams.
  int64_t now = now_ms();
  held_timers_.clear();
  conns.each_held([&](conn::ConnSet::Id id, share::PooledConn &pc) {
    auto &c = static_cast<Connection &>(pc);
    if (!c.session || !c.session->drives()) return;
    size_t before = fds_.size();
    int64_t t = -1;
    c.session->fill_poll(c, &fds_, now, &t);
    if (t >= 0) {
      at_most(t);
      held_timers_.push_back({now + t, id});
    }
    for (size_t i = before; i < fds_.size(); ++i) {
      owners_.push_back(nullptr);
      idle_owners_.push_back(nullptr);
      held_owners_.push_back(id);
    }
  });
  // Idle connections are watched: a close or stray bytes end them here
  // rather than surprising the next transfer.
  for (const auto &c : conns.idle().all()) {
    int fd = c->idle_fd();
    if (fd < 0) continue;
    fds_.push_back({fd, POLLIN, 0});
    owners_.push_back(nullptr);
    idle_owners_.push_back(c.get());
    held_owners_.push_back(0);
  }
  size_t own = fds_.size();
  if (!runnable_.empty() || !runnable_conns_.empty()) at_most(0);
  while (!timers_.empty()) {
    const Timer &top = timers_.top();
    auto it = entries_.find(top.t);
    if (it == entries_.end() || !it->second.running || it->second.gen != top.gen) {
      timers_.pop();  // an interest replaced since
      continue;
    }
    at_most(top.at_ms - now);
    break;
  }
  resolver.fill_poll(&fds_, &wait);
  if (wake_[0] >= 0) fds_.push_back({wake_[0], POLLIN, 0});
  int n;
  do {
    n = ::poll(fds_.data(), fds_.size(), static_cast<int>(wait > 0x7fffffff ? 0x7fffffff : wait));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  polled_ = true;
  if (wake_[0] >= 0 && (fds_.back().revents & POLLIN)) {
    char buf[64];
    while (read(wake_[0], buf, sizeof buf) > 0) {
    }
    --n;
  }
  std::vector<const share::PooledConn *> stirred;
  for (size_t i = 0; i < own; ++i) {
    if (!fds_[i].revents) continue;
    if (owners_[i])
      mark(owners_[i]);
    else if (held_owners_[i])
      runnable_conns_.push_back(held_owners_[i]);
    else
      stirred.push_back(idle_owners_[i]);
  }
  int64_t after = now_ms();
  for (const auto &[at, id] : held_timers_)
    if (at <= after) runnable_conns_.push_back(id);
  for (const share::PooledConn *c : stirred)
    if (!const_cast<share::PooledConn *>(c)->idle_event()) conns.idle().drop(c);
  if (resolver.busy()) {
    std::vector<pollfd> res(fds_.begin() + static_cast<long>(own),
                            fds_.end() - (wake_[0] >= 0 ? 1 : 0));
    resolver.process(res);
    for (Transfer *t : order_)
      if (entries_[t].resolver) mark(t);
  }
  now = now_ms();
  while (!timers_.empty() && timers_.top().at_ms <= now) {
    Timer top = timers_.top();
    timers_.pop();
    auto it = entries_.find(top.t);
    if (it != entries_.end() && it->second.gen == top.gen) {
      it->second.armed_ms = -1;
      mark(top.t);
    }
  }
  return n;
}

void Loop::drive_connections() {
  if (runnable_conns_.empty()) return;
  std::vector<conn::ConnSet::Id> ids;
  ids.swap(runnable_conns_);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (conn::ConnSet::Id id : ids) {
    // Looked up again: a transfer removed since the poll may have taken it.
    auto *c = static_cast<Connection *>(conns.held(id));
    if (!c || !c->session || !c->session->drives()) continue;
    bool room = c->session->can_take_stream();
    if (c->session->on_ready(*c)) runnable_conns_.push_back(id);
    if (!room && c->session->can_take_stream()) conns.room_grew();
    // A session that stopped taking streams (GOAWAY, lost) is no longer
    // worth waiting for.
    if (!c->session->multiplexes()) conns.set_sharing(id, conn::Sharing::kNo);
  }
}

int Loop::perform() {
  // Called without a poll before it: look at the sockets now, so that a
  // caller that only performs still moves on.
  if (!polled_ && runnable_.empty() && runnable_conns_.empty()) wait(0);
  polled_ = false;
  drive_connections();
  step_list_.swap(runnable_);
  runnable_.clear();
  for (Transfer *t : step_list_) {
    auto it = entries_.find(t);
    if (it == entries_.end()) continue;
    it->second.runnable = false;
    if (!it->second.running || t->finished()) continue;
    ++loop_stats().steps;
    if (t->step()) {
      it = entries_.find(t);
      if (it != entries_.end()) it->second.running = false;
      done.push_back(t);
    } else {
      it = entries_.find(t);
      if (it != entries_.end()) refresh(t, it->second);
    }
  }
  step_list_.clear();
  int running = 0;
  for (Transfer *t : order_)
    if (entries_[t].running && !t->finished()) ++running;
  return running;
}

}  // namespace vorp::engine
