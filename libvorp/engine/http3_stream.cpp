#include "engine/http3_stream.h"

// Built only with the QUIC and HTTP/3 libraries.
#ifdef VORP_HAVE_HTTP3

#include <algorithm>
#include <cstring>

#include "engine/body_read.h"
#include "engine/clock.h"
#include "engine/transfer.h"
#include "proto/http3/errors.h"

namespace vorp::engine {

namespace {
// A datagram carries about a KiB of body; the caller gets longer runs (one
// write each cost the tool a call per datagram).
constexpr size_t kInboxSize = 64 * 1024;
}  // namespace

Http3Stream::~Http3Stream() {
  if (session_alive_.expired()) return;
  session_.remove(this);
  // A stream abandoned before its end is reset; the connection stays usable.
  // The reset goes out now: the connection may go idle next, unpolled for
  // writing.
  if (id_ >= 0 && !closed_) {
    session_.client.detach(id_);
    session_.send(conn_);
  }
}

int Http3Stream::start(Http3Request req) {
  req_ = std::move(req);
  mapper_.reset(req_.head_request);
  body_done_ = !req_.body || req_.body->kind == BodySource::kNone;
  int64_t id = session_.client.submit(req_.headers, !body_done_, this);
  if (id < 0) return lost(VORP_HTTP3, "Could not open an HTTP/3 stream: " + session_.client.error_text());
  id_ = id;
  early_ = !session_.client.ready();
  if (body_done_) sink_.conn_info().t_posttransfer = sink_.elapsed_us();
  // The request goes out now, not at the next readiness.
  session_.send(conn_);
  // Lost with early data before the handshake: the step tells the
  // transfer, which sends the request again on a new connection.
  if (session_.lost() && !early_) return lost(session_.lost(), session_.client.error_text());
  return VORP_OK;
}

int Http3Stream::lost(int code, const std::string &text) {
  reported_ = true;
  conn_.reusable = conn_.reusable && code != VORP_QUIC_CONNECT_ERROR;
  return sink_.fail(code, text.empty() ? "HTTP/3 transfer failed" : text);
}

void Http3Stream::early_outcome() {
  if (!early_ || !session_.client.ready()) return;
  early_ = false;
  Info &info = sink_.conn_info();
  info.early_data_sent = static_cast<VorpOff>(session_.client.early_bytes());
  if (info.t_appconnect == 0) info.t_appconnect = sink_.elapsed_us();
  std::string text;
  switch (session_.client.early()) {
    case http3::Early::kAccepted:
      text = "QUIC: the server accepted the early data (" + std::to_string(info.early_data_sent) +
             " bytes)\n";
      break;
    case http3::Early::kRejected:
      text = "QUIC: the server refused the early data; the request went again after the handshake\n";
      break;
    default: text = "QUIC: no early data was sent\n"; break;
  }
  sink_.debug(VORP_DEBUG_TEXT, text.data(), text.size());
}

int Http3Stream::step() {
  if (reported_) return VORP_OK;
  early_outcome();
  flush_inbox();
  if (failed_) return failed_;
  if (body_waiting_ && !(sink_.paused() & VORP_PAUSE_SEND)) {
    body_waiting_ = false;
    session_.client.resume(id_);
  }
  // Pause and the receive limit: the stream's window closes; the
  // connection itself keeps moving (acknowledgements, other streams).
  util::RateLimit &limit = sink_.recv_limit();
  rate_wait_ = limit.allowance(1, now_us()) == 0;
  if (rate_wait_) rate_wake_ms_ = now_ms() + limit.wait_ms(now_us());
  bool hold = (sink_.paused() & VORP_PAUSE_RECV) != 0 || rate_wait_;
  if (hold != held_) {
    held_ = hold;
    session_.client.hold(id_, hold);
  }
  // Reading is the session's; what this stream changed goes out now.
  session_.send(conn_);
  if (failed_) return failed_;
  return finish_check();
}

int Http3Stream::finish_check() {
  early_outcome();
  if (!closed_ && stop_body_ && mapper_.done() && !session_.lost() && session_.client.alive()) {
    // The whole answer came while the body was held back: our side ends
    // with a clean reset, as a body cut short of its declared length would
    // be a malformed request. The connection stays good.
    session_.client.end_sending(id_);
    closed_ = true;
    session_.send(conn_);
    reported_ = true;
    return sink_.response_done();
  }
  if (!closed_) {
    if (session_.lost() || !session_.client.alive()) {
      if (mapper_.done()) {
        reported_ = true;
        return sink_.response_done();
      }
      if (early_ && !session_.client.ready() && !mapper_.head_done() && !any_byte_) {
        unprocessed_ = true;
        std::string why = session_.client.error_text();
        if (!why.empty()) {
          why += "\n";
          sink_.debug(VORP_DEBUG_TEXT, why.data(), why.size());
        }
        return VORP_GOT_NOTHING;
      }
      if (req_.may_find_dead && !mapper_.head_done() && !any_byte_) return VORP_GOT_NOTHING;
      std::string why = session_.client.error_text();
      int code = session_.lost() ? session_.lost() : VORP_QUIC_CONNECT_ERROR;
      return lost(code, why.empty() ? "The QUIC connection was closed" : why);
    }
    return VORP_OK;
  }
  if (mapper_.done()) {
    // Ended cleanly, or reset after a complete answer: the answer stands.
    reported_ = true;
    return sink_.response_done();
  }
  std::string why = close_error_ ? http3::h3_error_name(close_error_) : "closed early";
  return lost(VORP_HTTP3, "HTTP/3 stream " + std::to_string(id_) + " was not closed cleanly: " + why);
}

void Http3Stream::fill_poll(std::vector<pollfd> *fds, int64_t now, int64_t *timeout_ms) const {
  auto at_most = [timeout_ms](int64_t t) {
    if (t < 0) t = 0;
    if (*timeout_ms < 0 || t < *timeout_ms) *timeout_ms = t;
  };
  // The session watches the socket and the QUIC timers for every stream on
  // it: a stream only has timers of its own.
  (void)fds;
  if (body_waiting_ && !(sink_.paused() & VORP_PAUSE_SEND)) at_most(0);
  // A pause lifted is noticed at the next step, the limit's wait at its end.
  if (rate_wait_) at_most(rate_wake_ms_ - now);
  else if (held_ != ((sink_.paused() & VORP_PAUSE_RECV) != 0)) at_most(0);
}

void Http3Stream::final_head(long code) {
  if (!body_done_ && code >= 300) stop_body_ = true;
}

bool Http3Stream::reusable() { return conn_.reusable && session_.client.alive(); }

int Http3Stream::mapped(int rc) {
  if (failed_) return failed_;
  if (rc == VORP_WEIRD_SERVER_REPLY) {
    reported_ = true;
    failed_ = sink_.fail(rc, "Invalid HTTP/3 response header");
    return failed_;
  }
  if (rc != VORP_OK) failed_ = rc;
  return rc;
}

int Http3Stream::on_field(std::string_view name, std::string_view value) {
  wake();
  flush_inbox();  // trailers come after the body
  if (!any_byte_) {
    any_byte_ = true;
    sink_.conn_info().t_starttransfer = sink_.elapsed_us();
  }
  if (failed_) return failed_;
  return mapped(mapper_.header(name, value));
}

int Http3Stream::on_block_end(bool end_stream) {
  wake();
  if (failed_) return failed_;
  return mapped(mapper_.block_end(end_stream));
}

int Http3Stream::flush_inbox() {
  if (inbox_.empty()) return failed_;
  int rc = failed_ ? failed_ : mapped(mapper_.data(inbox_.data(), inbox_.size()));
  inbox_.clear();
  return rc;
}

int Http3Stream::on_data(const char *p, size_t n) {
  wake();
  sink_.received(n);
  sink_.recv_limit().moved(static_cast<int64_t>(n));
  if (failed_) return failed_;
  inbox_.append(p, n);
  return inbox_.size() >= kInboxSize ? flush_inbox() : VORP_OK;
}

void Http3Stream::on_data_end() {
  wake();
  flush_inbox();
  if (!failed_) mapped(mapper_.stream_end());
}

void Http3Stream::on_close(uint32_t error) {
  wake();
  flush_inbox();
  closed_ = true;
  close_error_ = error;
}

ssize_t Http3Stream::body(char *out, size_t room, bool *eof) {
  BodySource &b = *req_.body;
  // A final answer of 300 or more came first: nothing more goes, and our
  // side is reset once that answer is complete.
  if (stop_body_) return kBodyLater;
  size_t n = 0;
  if (b.kind == BodySource::kMemory) {
    n = std::min(room, b.memory.size() - mem_pos_);
    memcpy(out, b.memory.data() + mem_pos_, n);
    mem_pos_ += n;
    *eof = mem_pos_ >= b.memory.size();
  } else {
    switch (read_callback_body(b, body_sent_, out, room, sink_, &n, eof, &failed_)) {
      case BodyRead::kData: break;
      case BodyRead::kHeld: body_waiting_ = true; return kBodyLater;
      case BodyRead::kPaused:
        body_waiting_ = true;
        return kBodyLater;
      case BodyRead::kFailed: reported_ = true; return kBodyFailed;
    }
  }
  body_sent_ += static_cast<VorpOff>(n);
  if (n > 0) {
    sink_.body_sent(n);
    sink_.debug(VORP_DEBUG_DATA_OUT, out, n);
  }
  if (*eof) {
    body_done_ = true;
    sink_.conn_info().t_posttransfer = sink_.elapsed_us();
  }
  sink_.conn_info().size_upload = body_sent_;
  return static_cast<ssize_t>(n);
}

}  // namespace vorp::engine

#endif  // VORP_HAVE_HTTP3
