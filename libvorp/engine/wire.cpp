/*
 * Moves bytes between a protocol stream and its connection's link under the transfer's rate
 * limits. flush and read do what is possible now and return, leaving notes in rate_wake_ms_,
 * again_ and eof_; fill_poll turns these into poll events and a timeout. Hard failures go to the
 * sink and come back as its code.
 */
#include "engine/wire.h"

#include <cerrno>
#include <cstring>

#include "engine/clock.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "engine/transfer.h"

namespace vorp::engine {

namespace {
// Upper bound on the poll wait while a TLS layer is in use and reading is wanted.
constexpr int64_t kTlsWatchMs = 1000;
constexpr size_t kReadChunk = 16384;
}  // namespace

int Wire::flush() {
  int code = 0;
  // The link's own leftovers go before new bytes. A nonzero code is the link's error; otherwise
  // errno tells the reason.
  if (!conn_.link.flush(&code)) {
    if (code) return sink_.fail(code, link_error_text(conn_));
    sink_.conn_info().os_errno = errno;
    return sink_.fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
  }
  rate_wake_ms_ = 0;
  while (pos_ < out_.size()) {
    util::RateLimit &limit = sink_.send_limit();
    size_t len = limit.allowance(out_.size() - pos_, now_us());
    if (len == 0) {
      // Out of allowance: the rest stays queued, and fill_poll wakes the caller when the limit
      // permits more.
      rate_wake_ms_ = now_ms() + limit.wait_ms(now_us());
      return VORP_OK;
    }
    code = 0;
    ssize_t n = conn_.link.send(out_.data() + pos_, len, &code);
    if (n < 0 && code) return sink_.fail(code, link_error_text(conn_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return VORP_OK;
      sink_.conn_info().os_errno = errno;
      return sink_.fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
    }
    // Partial sends just advance: with 10000 queued and 4000 taken, the next round offers the last
    // 6000.
    pos_ += static_cast<size_t>(n);
    limit.moved(n);
    sink_.sent(static_cast<size_t>(n));
  }
  out_.clear();
  pos_ = 0;
  return VORP_OK;
}

int Wire::read(std::string *into, size_t max, size_t *got) {
  *got = 0;
  again_ = false;
  if (eof_) return VORP_OK;
  util::RateLimit &limit = sink_.recv_limit();
  size_t room = limit.allowance(max < kReadChunk ? max : kReadChunk, now_us());
  if (room == 0) {
    rate_wake_ms_ = now_ms() + limit.wait_ms(now_us());
    return ProtoStream::kInProgress;
  }
  size_t old = into->size();
  into->resize(old + room);
  int code = 0;
  ssize_t n = conn_.link.recv(into->data() + old, room, &code);
  // Cuts the buffer back before errors are looked at: 100 old bytes, room for 16384 and 500
  // received leave 600.
  into->resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n < 0 && code) return sink_.fail(code, link_error_text(conn_));
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      ++loop_stats().would_block_reads;
      return ProtoStream::kInProgress;
    }
    sink_.conn_info().os_errno = errno;
    return sink_.fail(VORP_RECV_ERROR, std::string("Recv failure: ") + strerror(errno));
  }
  if (n == 0) {
    eof_ = true;
    return VORP_OK;
  }
  limit.moved(n);
  sink_.received(static_cast<size_t>(n));
  *got = static_cast<size_t>(n);
  again_ = *got == room;
  return VORP_OK;
}

void Wire::fill_poll(std::vector<pollfd> *fds, int64_t ms, int64_t *timeout_ms,
                     bool want_read) const {
  // Only ever shortens the wait; a negative *timeout_ms means no limit yet.
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  if (rate_wake_ms_) at_most(rate_wake_ms_ - ms);
  short ev = 0;
  if (want_read && !eof_) {
    ev |= POLLIN;
    if (again_ || !conn_.tunnel_early.empty()) at_most(0);
    // TLS layers keep bytes where poll cannot see them.
    if (conn_.tls || conn_.proxy_tls) at_most(kTlsWatchMs);
  }
  // POLLOUT is left out while the rate limit holds, as a writable socket would wake poll again and
  // again.
  if (sending() && !rate_wake_ms_) ev |= POLLOUT;
  if (ev) fds->push_back({conn_.fd, ev, 0});
}

}  // namespace vorp::engine
