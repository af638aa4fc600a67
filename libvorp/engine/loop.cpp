#include "engine/loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "engine/clock.h"

namespace vorp::engine {

long long next_transfer_id() {
  // A lock, not std::atomic<long long>: 64-bit atomics are not lock-free on
  // 32-bit MIPS and would need libatomic, which small targets may not have.
  static std::mutex lock;
  static long long counter = 0;
  std::lock_guard<std::mutex> hold(lock);
  return counter++;
}

Loop::Loop() {
  if (pipe(wake_) == 0) {
    for (int fd : wake_) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  } else {
    wake_[0] = wake_[1] = -1;
  }
}

Loop::~Loop() {
  for (Transfer *t : transfers_) t->abandon();
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void Loop::add(Transfer *t) {
  transfers_.push_back(t);
  t->start(this, now_us());
  if (t->finished()) done.push_back(t);
}

void Loop::remove(Transfer *t) {
  if (!t->finished()) t->abandon();
  transfers_.erase(std::remove(transfers_.begin(), transfers_.end(), t), transfers_.end());
  done.erase(std::remove(done.begin(), done.end(), t), done.end());
}

bool Loop::contains(const Transfer *t) const {
  return std::find(transfers_.begin(), transfers_.end(), t) != transfers_.end();
}

bool Loop::connection_pending(const std::string &key, const Transfer *self) const {
  for (const Transfer *t : transfers_)
    if (t != self && !t->finished() && t->holds_connection(key)) return true;
  return false;
}

bool Loop::over_limits(const std::string &key, const Transfer *self) const {
  if (!max_total_connections && !max_host_connections) return false;
  size_t total = 0, host = 0;
  for (const Transfer *t : transfers_) {
    if (t == self || t->finished() || !t->holds_any_connection()) continue;
    ++total;
    if (t->holds_connection(key)) ++host;
  }
  return (max_total_connections && total >= max_total_connections) ||
         (max_host_connections && host >= max_host_connections);
}

void Loop::wakeup() {
  if (wake_[1] >= 0) {
    char c = 1;
    ssize_t n = write(wake_[1], &c, 1);
    (void)n;
  }
}

int Loop::poll(int timeout_ms) {
  fds_.clear();
  int64_t wait = timeout_ms < 0 ? -1 : timeout_ms;
  bool any_running = false;
  for (Transfer *t : transfers_) {
    if (t->finished()) continue;
    any_running = true;
    int64_t tw = -1;
    t->fill_poll(&fds_, &tw);
    if (tw >= 0 && (wait < 0 || tw < wait)) wait = tw;
  }
  size_t own = fds_.size();
  resolver.fill_poll(&fds_, &wait);
  if (wake_[0] >= 0) fds_.push_back({wake_[0], POLLIN, 0});
  if (!any_running && wait < 0) wait = timeout_ms;
  int n;
  do {
    n = ::poll(fds_.data(), fds_.size(), static_cast<int>(wait > 0x7fffffff ? 0x7fffffff : wait));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (wake_[0] >= 0 && (fds_.back().revents & POLLIN)) {
    char buf[64];
    while (read(wake_[0], buf, sizeof buf) > 0) {
    }
    --n;
  }
  if (resolver.busy()) {
    std::vector<pollfd> res(fds_.begin() + static_cast<long>(own),
                            fds_.end() - (wake_[0] >= 0 ? 1 : 0));
    resolver.process(res);
  }
  return n;
}

int Loop::perform() {
  int running = 0;
  // A copy: callbacks may not change the list, but be safe against it.
  step_list_.assign(transfers_.begin(), transfers_.end());
  for (Transfer *t : step_list_) {
    if (t->finished()) continue;
    if (t->step()) {
      done.push_back(t);
    } else {
      ++running;
    }
  }
  return running;
}

}  // namespace vorp::engine
