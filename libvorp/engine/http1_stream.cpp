#include "engine/http1_stream.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "engine/clock.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "engine/transfer.h"

namespace vorp::engine {

namespace {
constexpr int64_t kTlsWatchMs = 1000;
}

void Http1Stream::start(Http1Request req) {
  req_ = std::move(req);
  out_ = req_.head;
  out_pos_ = 0;
  head_sent_ = false;
  body_done_ = !req_.body || req_.body->kind == BodySource::kNone;
  body_all_sent_ = body_done_;
  expect_100_ = req_.expect_100;
  expect_deadline_ms_ = 0;
  stop_sending_ = false;
  body_sent_ = 0;
  any_response_byte_ = false;
  again_ = false;
  parser_.reset(req_.parse);
}

int Http1Stream::step() {
  rate_wait_ = false;
  wrote_ = false;
  int rc = send_some();
  if (rc != VORP_OK) return rc;
  // A request that just went out whole cannot have an answer yet: poll says
  // when it comes, instead of a read that finds nothing. (While a body is
  // still going out, read on: the server may refuse it early.)
  if (wrote_ && body_done_ && out_pos_ >= out_.size() && !any_response_byte_) return VORP_OK;
  // Last: the response's end may hand the connection on and end this stream.
  return recv_some();
}

void Http1Stream::fill_poll(std::vector<pollfd> *fds, int64_t ms, int64_t *timeout_ms) const {
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  int paused = sink_.paused();
  if (rate_wait_) at_most(rate_wake_ms_ - ms);
  if (again_ && !(paused & VORP_PAUSE_RECV)) at_most(0);
  short ev = 0;
  if (!(paused & VORP_PAUSE_RECV) && !rate_wait_) ev |= POLLIN;
  bool want_send =
      out_pos_ < out_.size() || (!body_done_ && !stop_sending_ && !(paused & VORP_PAUSE_SEND));
  if (expect_100_ && expect_deadline_ms_ > 0 && out_pos_ >= out_.size()) {
    want_send = false;
    at_most(expect_deadline_ms_ - ms);
  }
  if (want_send && !rate_wait_) ev |= POLLOUT;
  if (want_send && out_pos_ >= out_.size()) at_most(0);  // the body source is not a socket
  if (conn_.link.wants_write()) ev |= POLLOUT;
  if (ev) fds->push_back({conn_.fd, ev, 0});
  // TLS layers keep bytes where poll cannot see them; should one ever be
  // left there, a look each second bounds the stall instead of waiting for
  // the transfer's time limit.
  if ((ev & POLLIN) && (conn_.tls || conn_.proxy_tls)) at_most(kTlsWatchMs);
}

void Http1Stream::informational(long code) {
  if (code == 100 && expect_100_) {
    expect_100_ = false;
    expect_deadline_ms_ = 0;
  }
}

void Http1Stream::final_head(long code) {
  if (expect_100_ || (!body_done_ && code >= 300)) {
    // The server answered before taking the body: stop sending it.
    expect_100_ = false;
    if (!body_done_) {
      stop_sending_ = true;
      conn_.reusable = false;
    }
  }
}

bool Http1Stream::reusable() {
  if (!body_all_sent_ && body_done_ && out_pos_ >= out_.size()) body_all_sent_ = true;
  return parser_.keep_alive() && body_all_sent_ && !stop_sending_ && parser_.done();
}

int Http1Stream::fill_send_buffer() {
  // Called when out_ is drained: fetch the next piece of the body.
  out_.clear();
  out_pos_ = 0;
  if (body_done_ || stop_sending_) return VORP_OK;
  if (req_.body->kind == BodySource::kMemory) {
    out_ = req_.body->memory;
    body_done_ = true;
    body_sent_ += static_cast<VorpOff>(out_.size());
    sink_.body_sent(out_.size());
    if (!out_.empty()) sink_.debug(VORP_DEBUG_DATA_OUT, out_.data(), out_.size());
    if (req_.chunked) {
      char hex[32];
      snprintf(hex, sizeof hex, "%zx\r\n", out_.size());
      out_ = (out_.empty() ? std::string() : hex + out_ + "\r\n") + "0\r\n\r\n";
    }
    return VORP_OK;
  }
  if (sink_.paused() & VORP_PAUSE_SEND) return VORP_OK;
  size_t room = buf_.size();
  if (req_.body->size >= 0 && static_cast<VorpOff>(room) > req_.body->size - body_sent_)
    room = static_cast<size_t>(req_.body->size - body_sent_);
  if (req_.body->size >= 0 && room == 0) {
    body_done_ = true;
    return VORP_OK;
  }
  size_t n = req_.body->read(buf_.data(), room);
  if (n == VORP_READFUNC_ABORT) {
    std::string why = req_.body->failure ? req_.body->failure() : std::string();
    if (!why.empty()) return sink_.fail(VORP_READ_ERROR, why);
    return sink_.fail(VORP_ABORTED_BY_CALLBACK, "operation aborted by callback");
  }
  if (n == VORP_READFUNC_PAUSE) {
    sink_.pause_send();
    return VORP_OK;
  }
  if (n > room) return sink_.fail(VORP_READ_ERROR, "read function returned funny value");
  if (n == 0) {
    body_done_ = true;
    if (req_.chunked)
      out_ = "0\r\n\r\n";
    else if (req_.body->size >= 0 && body_sent_ < req_.body->size)
      return sink_.fail(VORP_PARTIAL_FILE, "Upload ended early: " + std::to_string(body_sent_) + " of " +
                                         std::to_string(req_.body->size) + " bytes");
    return VORP_OK;
  }
  body_sent_ += static_cast<VorpOff>(n);
  sink_.body_sent(n);
  sink_.debug(VORP_DEBUG_DATA_OUT, buf_.data(), n);
  if (req_.chunked) {
    char hex[32];
    snprintf(hex, sizeof hex, "%zx\r\n", n);
    out_ = hex;
    out_.append(buf_.data(), n);
    out_ += "\r\n";
  } else {
    out_.assign(buf_.data(), n);
  }
  if (req_.body->size >= 0 && body_sent_ >= req_.body->size) body_done_ = true;
  return VORP_OK;
}

int Http1Stream::send_some() {
  int flush_rc = 0;
  if (!conn_.link.flush(&flush_rc)) {
    if (flush_rc) return sink_.fail(flush_rc, link_error_text(conn_));
    sink_.conn_info().os_errno = errno;
    return sink_.fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
  }
  for (int rounds = 0; rounds < 64; ++rounds) {
    if (out_pos_ >= out_.size()) {
      if (!head_sent_) {
        head_sent_ = true;
        if (body_done_) sink_.conn_info().t_posttransfer = sink_.elapsed_us();  // nothing follows the head
        if (expect_100_) expect_deadline_ms_ = now_ms() + set_.expect_100_timeout_ms;
      }
      if (expect_100_ && expect_deadline_ms_ > 0) {
        if (now_ms() < expect_deadline_ms_) return VORP_OK;
        expect_100_ = false;  // no answer in time: send the body anyway
      }
      if (body_done_ || stop_sending_) {
        if (!body_all_sent_) {
          body_all_sent_ = true;
          sink_.conn_info().t_posttransfer = sink_.elapsed_us();
        }
        return VORP_OK;
      }
      int rc = fill_send_buffer();
      if (rc != VORP_OK) return rc;
      if (out_.empty()) {
        if (body_done_) continue;
        return VORP_OK;
      }
    }
    size_t len = out_.size() - out_pos_;
    if (head_sent_) {
      util::RateLimit &limit = sink_.send_limit();
      len = limit.allowance(len, now_us());
      if (len == 0) {
        rate_wait_ = true;
        rate_wake_ms_ = now_ms() + limit.wait_ms(now_us());
        return VORP_OK;
      }
    }
    int tls_rc = 0;
    ssize_t n = conn_.link.send(out_.data() + out_pos_, len, &tls_rc);
    if (n < 0 && tls_rc) return sink_.fail(tls_rc, link_error_text(conn_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return VORP_OK;
      sink_.conn_info().os_errno = errno;
      if (req_.may_find_dead && !any_response_byte_) return VORP_GOT_NOTHING;
      // The server may have answered and closed early; let the reader decide.
      if (parser_.started()) {
        stop_sending_ = true;
        return VORP_OK;
      }
      return sink_.fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
    }
    out_pos_ += static_cast<size_t>(n);
    wrote_ = true;
    if (head_sent_) {
      sink_.send_limit().moved(n);
      sink_.conn_info().size_upload = body_sent_;
    }
  }
  return VORP_OK;
}

int Http1Stream::recv_some() {
  if (sink_.paused() & VORP_PAUSE_RECV) return VORP_OK;
  again_ = false;
  for (int rounds = 0; rounds < 32; ++rounds) {
    util::RateLimit &limit = sink_.recv_limit();
    size_t room = limit.allowance(buf_.size(), now_us());
    if (room == 0) {
      rate_wait_ = true;
      rate_wake_ms_ = now_ms() + limit.wait_ms(now_us());
      return VORP_OK;
    }
    int tls_rc = 0;
    ssize_t n = conn_.link.recv(buf_.data(), room, &tls_rc);
    if (n < 0 && tls_rc) return sink_.fail(tls_rc, link_error_text(conn_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        ++loop_stats().would_block_reads;
        return VORP_OK;
      }
      sink_.conn_info().os_errno = errno;
      if (req_.may_find_dead && !any_response_byte_) return VORP_GOT_NOTHING;
      if (parser_.body_mode() == http1::BodyMode::kClose && parser_.head_done() &&
          errno == ECONNRESET)
        return sink_.fail(VORP_RECV_ERROR, "Connection reset by peer");
      return sink_.fail(VORP_RECV_ERROR, std::string("Recv failure: ") + strerror(errno));
    }
    if (n == 0) {
      if (req_.may_find_dead && !any_response_byte_) return VORP_GOT_NOTHING;
      int rc = parser_.finish(sink_);
      if (rc == VORP_OK && parser_.done()) return sink_.response_done();
      if (rc == VORP_PARTIAL_FILE && parser_.body_mode() == http1::BodyMode::kLength)
        return sink_.fail(rc, "transfer closed with " +
                            std::to_string(parser_.content_length() - parser_.body_received()) +
                            " bytes remaining to read");
      if (rc == VORP_PARTIAL_FILE)
        return sink_.fail(rc, "transfer closed with outstanding read data remaining");
      if (rc == VORP_GOT_NOTHING) return sink_.fail(rc, "Empty reply from server");
      return sink_.fail(rc, "Server closed the connection in the middle of the response header");
    }
    if (!any_response_byte_) {
      any_response_byte_ = true;
      sink_.conn_info().t_starttransfer = sink_.elapsed_us();
    }
    limit.moved(n);
    sink_.received(static_cast<size_t>(n));
    size_t used = 0;
    int rc = parser_.feed(buf_.data(), static_cast<size_t>(n), &used, sink_);
    if (rc == VORP_WEIRD_SERVER_REPLY && !parser_.head_done() && sink_.conn_info().response_code == 0)
      return sink_.fail(rc,
                  set_.http09_allowed ? "Invalid response" : "Received HTTP/0.9 when not allowed");
    if (rc == VORP_HEADER_TOO_LARGE) return sink_.fail(rc, "Response header too large");
    if (rc == VORP_BAD_CHUNK) return sink_.fail(rc, "Malformed chunked encoding in the response");
    if (rc == VORP_WEIRD_SERVER_REPLY) return sink_.fail(rc, "Invalid response header");
    if (rc != VORP_OK) return rc;
    if (parser_.done() && req_.upgrade && parser_.code() == 101) {
      // The server switched: the rest is HTTP/2, for the session taking over.
      switched_ = true;
      rest_.assign(buf_.data() + used, static_cast<size_t>(n) - used);
      return sink_.response_done();
    }
    if (parser_.done()) {
      if (used < static_cast<size_t>(n)) {
        // Bytes after the response: the connection cannot be trusted again.
        conn_.reusable = false;
      }
      return sink_.response_done();
    }
    if (sink_.paused() & VORP_PAUSE_RECV) return VORP_OK;
    // A short read drained the socket: wait in poll rather than pay for a
    // read that would only say "again".
    if (static_cast<size_t>(n) < room) return VORP_OK;
  }
  // Out of rounds with data still coming: more may wait where poll cannot
  // see it (in the TLS layer), so come back at once.
  again_ = true;
  return VORP_OK;
}

}  // namespace vorp::engine
