#include "engine/http2_session.h"

// Built only with nghttp2; without it no connection speaks HTTP/2.
#ifdef VORP_HAVE_NGHTTP2

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/clock.h"
#include "engine/connection.h"
#include "engine/http2_stream.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {
// One read's worth; a full buffer is read again at once, up to a bound per
// wake so that one busy connection does not starve the loop.
constexpr size_t kReadSize = 64 * 1024;
constexpr int kReadRounds = 32;
constexpr int64_t kTlsWatchMs = 1000;
}  // namespace

bool Http2Session::flush_output(Connection &c, int *code) {
  *code = 0;
  if (!c.link.flush(code)) return false;
  for (int rounds = 0; rounds < 64; ++rounds) {
    if (!client.has_output() && client.produce() != 0) return false;
    if (!client.has_output()) return true;
    std::string &out = client.output();
    size_t &pos = client.output_pos();
    ssize_t n = c.link.send(out.data() + pos, out.size() - pos, code);
    if (n < 0) return *code == 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    pos += static_cast<size_t>(n);
  }
  return true;
}

void Http2Session::send(Connection &c) {
  if (lost_) return;
  int code = 0;
  errno = 0;
  if (flush_output(c, &code)) return;
  if (code) return lose(code, link_error_text(c));
  if (errno == 0 && !client.error_text().empty())
    return lose(VORP_HTTP2, "Error in the HTTP/2 framing layer: " + client.error_text());
  lost_errno_ = errno;
  lose(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
}

void Http2Session::lose(int code, std::string text) {
  if (lost_) return;
  lost_ = code;
  lost_text_ = std::move(text);
  wake_all();
}

void Http2Session::wake_all() {
  for (Http2Stream *s : members_) s->wake();
}

void Http2Session::remove(Http2Stream *s) {
  members_.erase(std::remove(members_.begin(), members_.end(), s), members_.end());
}

void Http2Session::fill_poll(const Connection &c, std::vector<pollfd> *fds, int64_t now,
                             int64_t *timeout_ms) const {
  if (lost_ || c.fd < 0) return;
  short ev = eof_ ? 0 : POLLIN;
  if (client.wants_write() || c.link.wants_write()) ev |= POLLOUT;
  if (ev) fds->push_back({c.fd, ev, 0});
  // As for an HTTP/1 stream: should a TLS layer ever keep bytes where poll
  // cannot see them, a look each second bounds the stall.
  if ((ev & POLLIN) && (c.tls || c.proxy_tls) && streams_ > 0) *timeout_ms = kTlsWatchMs;
  if (settings_deadline_ms_ > 0 && !client.settings_seen() && !eof_) {
    int64_t t = std::max<int64_t>(0, settings_deadline_ms_ - now);
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  }
}

bool Http2Session::on_ready(Connection &c) {
  if (lost_ || eof_) return false;
  if (!buf_) buf_.reset(new char[kReadSize]);
  bool more = false;
  for (int rounds = 0;; ++rounds) {
    if (rounds == kReadRounds) {
      more = true;
      break;
    }
    int code = 0;
    ssize_t n = c.link.recv(buf_.get(), kReadSize, &code);
    if (n < 0 && code) {
      lose(code, link_error_text(c));
      return false;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        ++loop_stats().would_block_reads;
        break;
      }
      lost_errno_ = errno;
      lose(VORP_RECV_ERROR, std::string("Recv failure: ") + strerror(errno));
      return false;
    }
    if (n == 0) {
      eof_ = true;
      c.reusable = false;
      wake_all();
      return false;
    }
    if (client.feed(buf_.get(), static_cast<size_t>(n)) != 0) {
      c.reusable = false;
      lose(VORP_HTTP2, "Error in the HTTP/2 framing layer: " + client.error_text());
      return false;
    }
    if (static_cast<size_t>(n) < kReadSize) break;
    // A window update due goes out between reads, not after them all.
    if (client.wants_write()) {
      send(c);
      if (lost_) return false;
    }
  }
  // Window updates, SETTINGS and PING answers the reading produced.
  send(c);
  if (!lost_ && settings_overdue(now_ms())) {
    c.reusable = false;
    lose(VORP_OPERATION_TIMEDOUT, "No HTTP/2 SETTINGS from the server within " +
                                      std::to_string(settings_wait_ms_) + " milliseconds");
    return false;
  }
  if (client.terminated() || !client.alive()) {
    c.reusable = false;
    wake_all();  // each stream sees whether it still has an answer to come
  }
  return more && !lost_;
}

bool Http2Session::idle_readable(Connection &c) {
  char buf[16 * 1024];
  for (int rounds = 0; rounds < 16; ++rounds) {
    int code = 0;
    ssize_t n = c.link.recv(buf, sizeof buf, &code);
    if (n == 0) return false;
    if (n < 0) {
      if (code != 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
      break;
    }
    if (client.feed(buf, static_cast<size_t>(n)) != 0) return false;
  }
  int code = 0;
  // A ping is answered here; a GOAWAY ends the connection's use.
  return flush_output(c, &code) && client.alive();
}

}  // namespace vorp::engine

#endif  // VORP_HAVE_NGHTTP2
