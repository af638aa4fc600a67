#include "engine/http2_stream.h"

// Built only with nghttp2; without it no connection speaks HTTP/2.
#ifdef VORP_HAVE_NGHTTP2

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/clock.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "engine/transfer.h"

namespace vorp::engine {

Http2Stream::~Http2Stream() {
  // A stream abandoned before its end is reset; the connection stays usable.
  if (id_ > 0 && !closed_ && !session_alive_.expired()) session_.client.detach(id_);
}

int Http2Stream::start(Http2Request req) {
  req_ = std::move(req);
  mapper_.reset(req_.head_request);
  body_done_ = !req_.body || req_.body->kind == BodySource::kNone;
  int32_t id = session_.client.submit(req_.headers, !body_done_, this);
  if (id < 0) return lost(VORP_HTTP2, std::string("Could not open an HTTP/2 stream: ") +
                                          session_.client.error_text());
  id_ = id;
  if (body_done_) sink_.conn_info().t_posttransfer = sink_.elapsed_us();
  return VORP_OK;
}

int Http2Stream::lost(int code, const std::string &text) {
  reported_ = true;
  if (code == VORP_HTTP2 || code == VORP_SEND_ERROR || code == VORP_RECV_ERROR)
    conn_.reusable = false;
  return sink_.fail(code, text);
}

int Http2Stream::step() {
  if (reported_) return VORP_OK;
  if (body_waiting_ && !(sink_.paused() & VORP_PAUSE_SEND)) {
    body_waiting_ = false;
    session_.client.resume(id_);
  }
  int rc = send_out();
  if (rc != VORP_OK) return rc;
  rc = recv_in();
  if (rc != VORP_OK || reported_) return rc;
  rc = send_out();  // window updates and pings the reading produced
  if (rc != VORP_OK) return rc;
  // Last: the response's end may hand the connection on and end this stream.
  return finish_check();
}

int Http2Stream::send_out() {
  int code = 0;
  if (session_.flush_output(conn_, &code)) {
    if (failed_) return failed_;
    return VORP_OK;
  }
  if (failed_) return failed_;
  if (code) return lost(code, link_error_text(conn_));
  if (!session_.client.error_text().empty() && errno == 0)
    return lost(VORP_HTTP2, "Error in the HTTP/2 framing layer: " + session_.client.error_text());
  sink_.conn_info().os_errno = errno;
  if (req_.may_find_dead && !any_byte_) return VORP_GOT_NOTHING;
  return lost(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
}

int Http2Stream::recv_in() {
  rate_wait_ = false;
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
    int code = 0;
    ssize_t n = conn_.link.recv(buf_.data(), room, &code);
    if (n < 0 && code) return lost(code, link_error_text(conn_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        ++loop_stats().would_block_reads;
        return VORP_OK;
      }
      sink_.conn_info().os_errno = errno;
      if (req_.may_find_dead && !any_byte_) return VORP_GOT_NOTHING;
      return lost(VORP_RECV_ERROR, std::string("Recv failure: ") + strerror(errno));
    }
    if (n == 0) {
      conn_.reusable = false;
      if (req_.may_find_dead && !any_byte_) return VORP_GOT_NOTHING;
      if (mapper_.done()) return VORP_OK;
      if (!mapper_.head_done()) return lost(VORP_HTTP2, "Connection closed before the HTTP/2 response");
      return lost(VORP_PARTIAL_FILE, "transfer closed with outstanding read data remaining");
    }
    if (!any_byte_) {
      any_byte_ = true;
      sink_.conn_info().t_starttransfer = sink_.elapsed_us();
    }
    limit.moved(n);
    sink_.received(static_cast<size_t>(n));
    if (session_.client.feed(buf_.data(), static_cast<size_t>(n)) != 0) {
      if (failed_) return failed_;
      return lost(VORP_HTTP2, "Error in the HTTP/2 framing layer: " + session_.client.error_text());
    }
    if (failed_) return failed_;
    if (mapper_.done() || closed_) return VORP_OK;
    if (sink_.paused() & VORP_PAUSE_RECV) return VORP_OK;
    if (static_cast<size_t>(n) < room) return VORP_OK;
  }
  again_ = true;
  return VORP_OK;
}

int Http2Stream::finish_check() {
  if (mapper_.done() && closed_ && close_error_ == 0) {
    reported_ = true;
    return sink_.response_done();
  }
  if (!closed_ && session_.client.terminated()) {
    std::string why = session_.client.error_text();
    return lost(VORP_HTTP2, "Error in the HTTP/2 framing layer" + (why.empty() ? "" : ": " + why));
  }
  if (closed_ && !mapper_.done()) {
    if (session_.client.goaway() && id_ > session_.client.goaway_last() && req_.may_find_dead)
      return VORP_GOT_NOTHING;  // never processed: the caller may try afresh
    std::string why = close_error_ ? http2::error_name(close_error_) : "closed early";
    return lost(VORP_HTTP2_STREAM, "HTTP/2 stream " + std::to_string(id_) +
                                       " was not closed cleanly: " + why + " (err " +
                                       std::to_string(close_error_) + ")");
  }
  if (closed_ && mapper_.done()) {
    // Reset after a complete answer (the server did not want the rest of
    // the body): the answer stands.
    reported_ = true;
    return sink_.response_done();
  }
  return VORP_OK;
}

void Http2Stream::fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) const {
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  int paused = sink_.paused();
  short ev = 0;
  // Held back by the receive limit: no reading until the wake-up time.
  if (rate_wait_) at_most(rate_wake_ms_ - now);
  if (!(paused & VORP_PAUSE_RECV) && !rate_wait_) ev |= POLLIN;
  if (again_ && !(paused & VORP_PAUSE_RECV) && !rate_wait_) at_most(0);
  if (session_.client.wants_write() || conn_.link.wants_write()) ev |= POLLOUT;
  // The body source is not a socket: ask it again at once when it may go on.
  if (body_waiting_ && !(paused & VORP_PAUSE_SEND)) at_most(0);
  if (ev) fds->push_back({conn_.fd, ev, 0});
}

void Http2Stream::final_head(long code) {
  if (!body_done_ && code >= 300) stop_body_ = true;
}

bool Http2Stream::reusable() {
  return conn_.reusable && session_.client.alive();
}

int Http2Stream::on_field(std::string_view name, std::string_view value) {
  if (failed_) return failed_;
  int rc = mapper_.header(name, value);
  if (rc == VORP_WEIRD_SERVER_REPLY) {
    reported_ = true;
    failed_ = sink_.fail(rc, "Invalid HTTP/2 response header");
    return failed_;
  }
  if (rc != VORP_OK) failed_ = rc;
  return rc;
}

int Http2Stream::on_block_end(bool end_stream) {
  if (failed_) return failed_;
  int rc = mapper_.block_end(end_stream);
  if (rc == VORP_WEIRD_SERVER_REPLY) {
    reported_ = true;
    failed_ = sink_.fail(rc, "Invalid HTTP/2 response header");
    return failed_;
  }
  if (rc != VORP_OK) failed_ = rc;
  return rc;
}

int Http2Stream::on_data(const char *p, size_t n) {
  if (failed_) return failed_;
  int rc = mapper_.data(p, n);
  if (rc != VORP_OK) failed_ = rc;
  return rc;
}

void Http2Stream::on_data_end() {
  if (!failed_) {
    int rc = mapper_.stream_end();
    if (rc != VORP_OK) failed_ = rc;
  }
}

void Http2Stream::on_close(uint32_t error) {
  closed_ = true;
  close_error_ = error;
}

ssize_t Http2Stream::body(char *out, size_t room, bool *eof) {
  BodySource &b = *req_.body;
  if (stop_body_) {
    *eof = true;
    return 0;
  }
  if (b.kind == BodySource::kMemory) {
    size_t n = std::min(room, b.memory.size() - mem_pos_);
    memcpy(out, b.memory.data() + mem_pos_, n);
    mem_pos_ += n;
    *eof = mem_pos_ >= b.memory.size();
    body_sent_ += static_cast<VorpOff>(n);
    if (n > 0) {
      sink_.body_sent(n);
      sink_.debug(VORP_DEBUG_DATA_OUT, out, n);
    }
    if (*eof) sink_.conn_info().t_posttransfer = sink_.elapsed_us();
    sink_.conn_info().size_upload = body_sent_;
    return static_cast<ssize_t>(n);
  } else {
    if (sink_.paused() & VORP_PAUSE_SEND) {
      body_waiting_ = true;
      return kBodyLater;
    }
    if (b.size >= 0 && static_cast<VorpOff>(room) > b.size - body_sent_)
      room = static_cast<size_t>(b.size - body_sent_);
    size_t n = room == 0 ? 0 : b.read(out, room);
    if (n == VORP_READFUNC_ABORT) {
      std::string why = b.failure ? b.failure() : std::string();
      reported_ = true;
      failed_ = why.empty() ? sink_.fail(VORP_ABORTED_BY_CALLBACK, "operation aborted by callback")
                            : sink_.fail(VORP_READ_ERROR, why);
      return kBodyFailed;
    }
    if (n == VORP_READFUNC_PAUSE) {
      sink_.pause_send();
      body_waiting_ = true;
      return kBodyLater;
    }
    if (n > room) {
      reported_ = true;
      failed_ = sink_.fail(VORP_READ_ERROR, "read function returned funny value");
      return kBodyFailed;
    }
    if (n == 0 && b.size >= 0 && body_sent_ < b.size) {
      reported_ = true;
      failed_ = sink_.fail(VORP_PARTIAL_FILE, "Upload ended early: " + std::to_string(body_sent_) +
                                                  " of " + std::to_string(b.size) + " bytes");
      return kBodyFailed;
    }
    *eof = n == 0 || (b.size >= 0 && body_sent_ + static_cast<VorpOff>(n) >= b.size);
    body_sent_ += static_cast<VorpOff>(n);
    if (n > 0) {
      sink_.body_sent(n);
      sink_.debug(VORP_DEBUG_DATA_OUT, out, n);
    }
    if (*eof) sink_.conn_info().t_posttransfer = sink_.elapsed_us();
    sink_.conn_info().size_upload = body_sent_;
    return static_cast<ssize_t>(n);
  }
}

}  // namespace vorp::engine

#endif  // VORP_HAVE_NGHTTP2
