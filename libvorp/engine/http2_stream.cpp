#include "engine/http2_stream.h"

// Built only with nghttp2; without it no connection speaks HTTP/2.
#ifdef VORP_HAVE_NGHTTP2

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/body_read.h"
#include "engine/clock.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "engine/transfer.h"

namespace vorp::engine {

namespace {
constexpr size_t kInboxSize = 64 * 1024;
}

Http2Stream::~Http2Stream() {
  if (session_alive_.expired()) return;
  session_.remove(this);
  // A stream abandoned before its end is reset; the connection stays usable.
  // The reset goes out now: the connection may go idle next, unpolled for
  // writing.
  if (id_ > 0 && !closed_) {
    session_.client.detach(id_);
    session_.send(conn_);
  }
}

int Http2Stream::start(Http2Request req) {
  req_ = std::move(req);
  mapper_.reset(req_.head_request);
  body_done_ = !req_.body || req_.body->kind == BodySource::kNone;
  if (!body_done_ && req_.expect_wait_ms > 0) {
    expect_wait_ = true;
    expect_deadline_ms_ = now_ms() + req_.expect_wait_ms;
  }
  int32_t id = session_.client.submit(req_.headers, !body_done_, this);
  if (id < 0) return lost(VORP_HTTP2, std::string("Could not open an HTTP/2 stream: ") +
                                          session_.client.error_text());
  id_ = id;
  if (body_done_) sink_.conn_info().t_posttransfer = sink_.elapsed_us();
  return VORP_OK;
}

int Http2Stream::start_upgraded(Http2Request req) {
  req_ = std::move(req);
  mapper_.reset(req_.head_request);
  body_done_ = true;
  int32_t id = session_.client.upgrade(req_.head_request, this);
  if (id < 0)
    return lost(VORP_HTTP2, std::string("Could not switch to HTTP/2: ") +
                                session_.client.error_text());
  id_ = id;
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
  flush_inbox();
  if (failed_) return failed_;
  if (body_waiting_ && !(sink_.paused() & VORP_PAUSE_SEND)) {
    body_waiting_ = false;
    session_.client.resume(id_);
  }
  if (expect_wait_ && (expect_heard_ || now_ms() >= expect_deadline_ms_)) {
    expect_wait_ = false;  // answered, or no answer in time: the body goes
    session_.client.resume(id_);
  }
  if (send_wait_ && now_ms() >= send_wake_ms_) {
    send_wait_ = false;
    session_.client.resume(id_);
  }
  release_window();
  int rc = send_out();
  if (rc != VORP_OK) return rc;
  // Last: the response's end may hand the connection on and end this stream.
  return finish_check();
}

int Http2Stream::send_out() {
  session_.send(conn_);
  return failed_;
}

// The bytes the reader took go back to the stream's window; while it is
// paused they stay out, so the server stops sending on this stream only.
void Http2Stream::release_window() {
  rate_wait_ = false;
  if (held_ == 0 || closed_ || (sink_.paused() & VORP_PAUSE_RECV)) return;
  util::RateLimit &limit = sink_.recv_limit();
  int64_t now = now_us();
  size_t n = limit.allowance(held_, now);
  if (n == 0) {
    rate_wait_ = true;
    rate_wake_ms_ = now / 1000 + limit.wait_ms(now);
    return;
  }
  limit.moved(static_cast<int64_t>(n));
  held_ -= n;
  session_.client.consume(id_, n);
  if (held_ > 0) {
    rate_wait_ = true;
    rate_wake_ms_ = now / 1000 + limit.wait_ms(now);
  }
}

int Http2Stream::connection_lost() {
  Info &info = sink_.conn_info();
  if (session_.lost_errno()) info.os_errno = session_.lost_errno();
  if (mapper_.done()) {
    reported_ = true;
    return sink_.response_done();
  }
  if (!any_byte_ && (req_.may_find_dead || session_.client.goaway())) {
    unprocessed_ = true;
    return VORP_GOT_NOTHING;
  }
  if (session_.lost()) return lost(session_.lost(), session_.lost_text());
  conn_.reusable = false;
  if (!mapper_.head_done()) return lost(VORP_HTTP2, "Connection closed before the HTTP/2 response");
  return lost(VORP_PARTIAL_FILE, "transfer closed with outstanding read data remaining");
}

int Http2Stream::finish_check() {
  if (mapper_.done() && closed_ && close_error_ == 0) {
    reported_ = true;
    return sink_.response_done();
  }
  if (mapper_.done() && stop_body_ && !closed_) {
    // The whole answer came while the body was held back: our side ends
    // with a reset, as a body cut short of its declared length would be a
    // malformed request. The connection stays good.
    session_.client.detach(id_, http2::kNoError);
    closed_ = true;
    session_.send(conn_);
    reported_ = true;
    return sink_.response_done();
  }
  if (!closed_ && (session_.lost() || session_.peer_closed())) return connection_lost();
  if (!closed_ && session_.client.terminated()) {
    std::string why = session_.client.error_text();
    return lost(VORP_HTTP2, "Error in the HTTP/2 framing layer" + (why.empty() ? "" : ": " + why));
  }
  if (closed_ && !mapper_.done()) {
    // Refused, or above the last stream a GOAWAY lets finish: the server
    // did nothing with it, so it may go again on a fresh connection.
    bool refused = close_error_ == http2::kRefusedStream ||
                   (session_.client.goaway() && id_ > session_.client.goaway_last());
    if (refused && !any_byte_) {
      unprocessed_ = true;
      return VORP_GOT_NOTHING;
    }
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

void Http2Stream::fill_poll(std::vector<pollfd> *, int64_t now, int64_t *timeout_ms) const {
  // The session watches the socket for every stream on it: a stream only
  // has timers of its own.
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  int paused = sink_.paused();
  // Held back by the receive limit: the window reopens at the wake-up time.
  if (rate_wait_ && !(paused & VORP_PAUSE_RECV)) at_most(rate_wake_ms_ - now);
  // Unpaused with bytes still held: give the window back at once.
  if (!rate_wait_ && held_ > 0 && !closed_ && !(paused & VORP_PAUSE_RECV)) at_most(0);
  // The body source is not a socket: ask it again at once when it may go on.
  if (body_waiting_ && !(paused & VORP_PAUSE_SEND)) at_most(0);
  if (send_wait_) at_most(send_wake_ms_ - now);
  if (expect_wait_) at_most(expect_heard_ ? 0 : expect_deadline_ms_ - now);
}

void Http2Stream::final_head(long code) {
  if (!body_done_ && code >= 300) stop_body_ = true;
}

bool Http2Stream::reusable() {
  return conn_.reusable && session_.client.alive();
}

int Http2Stream::on_field(std::string_view name, std::string_view value) {
  wake();
  flush_inbox();  // trailers come after the body
  if (!any_byte_) {
    any_byte_ = true;
    sink_.conn_info().t_starttransfer = sink_.elapsed_us();
  }
  if (failed_) return failed_;
  int rc = mapper_.header(name, value);
  if (rc == VORP_WEIRD_SERVER_REPLY || rc == VORP_HEADER_TOO_LARGE) {
    reported_ = true;
    failed_ = sink_.fail(rc, rc == VORP_HEADER_TOO_LARGE ? "Response header too large"
                                                         : "Invalid HTTP/2 response header");
    return failed_;
  }
  if (rc != VORP_OK) failed_ = rc;
  return rc;
}

int Http2Stream::on_block_end(bool end_stream) {
  wake();
  if (failed_) return failed_;
  expect_heard_ = true;
  int rc = mapper_.block_end(end_stream);
  if (rc == VORP_WEIRD_SERVER_REPLY) {
    reported_ = true;
    failed_ = sink_.fail(rc, "Invalid HTTP/2 response header");
    return failed_;
  }
  if (rc != VORP_OK) failed_ = rc;
  return rc;
}

// DATA arrives in pieces of a few KiB; the caller gets it in longer runs
// (one write per piece cost a system call each in the tool).
int Http2Stream::flush_inbox() {
  if (inbox_.empty()) return failed_;
  int rc = failed_ ? failed_ : mapper_.data(inbox_.data(), inbox_.size());
  inbox_.clear();
  if (rc != VORP_OK) failed_ = rc;
  return rc;
}

int Http2Stream::on_data(const char *p, size_t n) {
  wake();
  sink_.received(n);
  held_ += n;
  if (failed_) return failed_;
  inbox_.append(p, n);
  int rc = inbox_.size() >= kInboxSize ? flush_inbox() : VORP_OK;
  // Taken at once (not paused, no limit): the window reopens while the
  // session goes on reading, so the sender never waits for this step.
  if (rc == VORP_OK && !(sink_.paused() & VORP_PAUSE_RECV) && !sink_.recv_limit().limited()) {
    session_.client.consume(id_, held_);
    growth_.prompt(session_.client, id_, held_);
    held_ = 0;
  }
  return rc;
}

void Http2Stream::on_data_end() {
  wake();
  flush_inbox();
  if (!failed_) {
    int rc = mapper_.stream_end();
    if (rc != VORP_OK) failed_ = rc;
  }
}

void Http2Stream::on_close(uint32_t error) {
  wake();
  flush_inbox();
  closed_ = true;
  close_error_ = error;
}

ssize_t Http2Stream::body(char *out, size_t room, bool *eof) {
  BodySource &b = *req_.body;
  // A final answer of 300 or more came first: nothing more goes, and the
  // stream is reset once that answer is complete.
  if (stop_body_) return kBodyLater;
  if (expect_wait_) return kBodyLater;
  // The send limit: no more than allowed now; nghttp2 asks again once the
  // stream resumes at the wake-up time.
  util::RateLimit &limit = sink_.send_limit();
  if (limit.limited()) {
    int64_t now = now_us();
    room = limit.allowance(room, now);
    if (room == 0) {
      send_wait_ = true;
      send_wake_ms_ = now / 1000 + limit.wait_ms(now);
      wake();  // its transfer sets the timer
      return kBodyLater;
    }
  }
  if (b.kind == BodySource::kMemory) {
    size_t n = std::min(room, b.memory.size() - mem_pos_);
    memcpy(out, b.memory.data() + mem_pos_, n);
    mem_pos_ += n;
    limit.moved(static_cast<int64_t>(n));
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
    size_t n = 0;
    switch (read_callback_body(b, body_sent_, out, room, sink_, &n, eof, &failed_)) {
      case BodyRead::kData: break;
      case BodyRead::kHeld: body_waiting_ = true; return kBodyLater;
      case BodyRead::kPaused:
        wake();  // its transfer sees the pause and waits for the caller
        body_waiting_ = true;
        return kBodyLater;
      case BodyRead::kFailed: reported_ = true; return kBodyFailed;
    }
    limit.moved(static_cast<int64_t>(n));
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
