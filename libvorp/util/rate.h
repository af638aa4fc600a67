// A byte-rate limit over the time since a start: the average from the start
// stays at or below the rate, with a head start of one second's worth (at
// most 16 KiB) so that the first read or write is not a trickle.
//
// One limiter per direction and per thing limited: a stream's own limit, and
// a connection's limit shared by the streams on it. Before each read or write
// ask how much may move now; after it, say how much did. When nothing may
// move, stop asking for readiness on that direction and wake after wait_ms():
//
//   util::RateLimit recv(max_recv_speed, start_us);
//   size_t room = recv.allowance(buf.size(), now_us());
//   if (room == 0) { wake_at_ms = now_ms() + recv.wait_ms(now_us()); return; }
//   ssize_t n = read(fd, buf.data(), room);
//   if (n > 0) recv.moved(n);
//
// A stream on a limited connection takes the smaller of both allowances and
// reports what moved to both. Times are microseconds of a monotonic clock,
// passed in, so the limiter reads no clock of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vorp::util {

class RateLimit {
 public:
  static constexpr int64_t kHeadStartMax = 16384;

  RateLimit() = default;
  // `rate` in bytes per second; 0 (or less) is no limit.
  RateLimit(int64_t rate, int64_t start_us) : rate_(rate), start_us_(start_us) {}

  bool limited() const { return rate_ > 0; }
  int64_t rate() const { return rate_; }
  int64_t moved_bytes() const { return moved_; }

  // How many of `want` bytes may move at `now_us`; 0 means wait.
  size_t allowance(size_t want, int64_t now_us) const {
    if (!limited()) return want;
    int64_t room = budget(now_us) - moved_;
    if (room <= 0) return 0;
    return static_cast<uint64_t>(room) < want ? static_cast<size_t>(room) : want;
  }

  void moved(int64_t n) {
    if (n > 0) moved_ += n;
  }

  // When allowance() is 0: milliseconds until a byte may move (at least 1).
  int64_t wait_ms(int64_t now_us) const {
    if (!limited()) return 0;
    int64_t over = moved_ - budget(now_us) + 1;
    if (over <= 0) return 1;
    if (over < INT64_MAX / 1000000) return std::max<int64_t>(1, over * 1000000 / rate_ / 1000);
    double ms = static_cast<double>(over) * 1e3 / static_cast<double>(rate_);
    return ms >= 9.0e18 ? INT64_MAX : std::max<int64_t>(1, static_cast<int64_t>(ms));
  }

 private:
  // Bytes allowed to have moved by `now_us`, head start included.
  int64_t budget(int64_t now_us) const {
    // In floating point: a rate times a long time passes 2^63.
    double earned = static_cast<double>(rate_) * static_cast<double>(now_us - start_us_) / 1e6;
    if (earned >= 9.0e18) return INT64_MAX;
    return static_cast<int64_t>(earned) + std::min<int64_t>(rate_, kHeadStartMax);
  }

  int64_t rate_ = 0;
  int64_t start_us_ = 0;
  int64_t moved_ = 0;
};

}  // namespace vorp::util
