// HTTP/1 on the wire: the request and its body framed onto the connection,
// the response read through the HTTP/1 parser.

#include "engine/transfer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>

#include "auth/netrc.h"
#include "engine/clock.h"
#include "engine/http_handler.h"
#include "engine/loop.h"
#include "engine/tls_link.h"
#include "proto/http1/request.h"
#include "proxy/haproxy.h"
#include "util/ascii.h"
#include "vorp/date.h"
#include "vorp/url.h"

namespace vorp::engine {

// Moves an HTTP/1 exchange over conn_: request bytes wait in out_ until the link takes them, and
// response bytes go from buf_ into parser_, which calls back into the transfer. step_exchange()
// drives both directions, sending first. send_some() drains out_, starting with the request head,
// and calls fill_send_buffer() for each further piece of body; recv_some() feeds the parser until
// the response ends or the socket runs dry. The two share the pause flags and the rate timer, and
// either can report a dead kept connection with VORP_GOT_NOTHING, which step_exchange() turns into
// one retry.
int Transfer::fill_send_buffer() {
  // Called when out_ is drained: fetch the next piece of the body.
  out_.clear();
  out_pos_ = 0;
  if (body_done_ || stop_sending_) return VORP_OK;
  if (body_.kind == BodySource::kMemory) {
    out_ = body_.memory;
    body_done_ = true;
    body_sent_ += static_cast<VorpOff>(out_.size());
    if (!out_.empty()) debug(VORP_DEBUG_DATA_OUT, out_.data(), out_.size());
    if (body_chunked_) {
      char hex[32];
      snprintf(hex, sizeof hex, "%zx\r\n", out_.size());
      // A five-byte body "hello" becomes "5\r\nhello\r\n0\r\n\r\n". An empty one must be the last
      // chunk alone, since a chunk of size 0 already ends the body.
      out_ = (out_.empty() ? std::string() : hex + out_ + "\r\n") + "0\r\n\r\n";
    }
    return VORP_OK;
  }
  // Returning with out_ empty and body_done_ false is how send_some() learns that there is nothing
  // to send for now.
  if (paused_ & VORP_PAUSE_SEND) return VORP_OK;
  size_t room = buf_.size();
  // Never ask for more than was announced: with a size of 10000 and 8000 sent, room shrinks to
  // 2000.
  if (body_.size >= 0 && static_cast<VorpOff>(room) > body_.size - body_sent_)
    room = static_cast<size_t>(body_.size - body_sent_);
  if (body_.size >= 0 && room == 0) {
    body_done_ = true;
    return VORP_OK;
  }
  size_t n = body_.read(buf_.data(), room);
  // The abort and pause codes are values larger than any buffer, so they must be tested before the
  // n > room check, which would report them as a bad count.
  if (n == VORP_READFUNC_ABORT)
    return fail(VORP_ABORTED_BY_CALLBACK, "operation aborted by callback");
  if (n == VORP_READFUNC_PAUSE) {
    paused_ |= VORP_PAUSE_SEND;
    return VORP_OK;
  }
  if (n > room) return fail(VORP_READ_ERROR, "read function returned funny value");
  if (n == 0) {
    body_done_ = true;
    // The end of the data is marked by the last chunk when chunked. With an announced length,
    // ending early has to be an error, because the server would go on waiting for the missing
    // bytes.
    if (body_chunked_)
      out_ = "0\r\n\r\n";
    else if (body_.size >= 0 && body_sent_ < body_.size)
      return fail(VORP_PARTIAL_FILE, "Upload ended early: " + std::to_string(body_sent_) + " of " +
                                         std::to_string(body_.size) + " bytes");
    return VORP_OK;
  }
  body_sent_ += static_cast<VorpOff>(n);
  debug(VORP_DEBUG_DATA_OUT, buf_.data(), n);
  if (body_chunked_) {
    char hex[32];
    snprintf(hex, sizeof hex, "%zx\r\n", n);
    out_ = hex;
    out_.append(buf_.data(), n);
    out_ += "\r\n";
  } else {
    out_.assign(buf_.data(), n);
  }
  if (body_.size >= 0 && body_sent_ >= body_.size) body_done_ = true;
  return VORP_OK;
}

// Returns VORP_OK both when all is sent and when it has to wait; *progress is set only once bytes
// have left.
int Transfer::send_some(bool *progress) {
  int flush_rc = 0;
  // On failure a nonzero flush_rc carries the link's own error; with zero the cause is in errno.
  if (!conn_->link.flush(&flush_rc)) {
    if (flush_rc) return fail(flush_rc, link_error_text(*conn_));
    info.os_errno = errno;
    return fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
  }
  for (int rounds = 0; rounds < 64; ++rounds) {
    // The first time out_ runs empty, the request head has gone out. Only from then on do bytes
    // count towards the speed limit and the upload size.
    if (out_pos_ >= out_.size()) {
      if (!head_sent_) {
        head_sent_ = true;
        if (body_done_) info.t_posttransfer = elapsed_us();  // nothing follows the head
        if (expect_100_) expect_deadline_ms_ = now_ms() + set.expect_100_timeout_ms;
      }
      // While a 100 is awaited the body is held back, and each call returns here until the answer
      // clears expect_100_ or the deadline passes.
      if (expect_100_ && expect_deadline_ms_ > 0) {
        if (now_ms() < expect_deadline_ms_) return VORP_OK;
        expect_100_ = false;  // no answer in time: send the body anyway
      }
      if (body_done_ || stop_sending_) {
        if (!body_all_sent_) {
          body_all_sent_ = true;
          info.t_posttransfer = elapsed_us();
        }
        return VORP_OK;
      }
      int rc = fill_send_buffer();
      if (rc != VORP_OK) return rc;
      if (out_.empty()) {
        // The last fetch only found the end of the body: go round once more so that the finish is
        // recorded above.
        if (body_done_) continue;
        return VORP_OK;
      }
    }
    size_t len = out_.size() - out_pos_;
    if (set.max_send_speed > 0 && head_sent_) {
      int64_t el = elapsed_us();
      // The allowance is the speed times the elapsed time plus a starting burst of one second's
      // worth, at most 16384 bytes. At 1000 bytes/s after 2 s it is 2000 + 1000 = 3000.
      VorpOff allowed = static_cast<VorpOff>(static_cast<double>(set.max_send_speed) *
                                             static_cast<double>(el) / 1e6) +
                        std::min<VorpOff>(set.max_send_speed, 16384);
      if (sent_bytes_ >= allowed) {
        rate_wait_ = true;
        // The time until one more byte is allowed: with 3500 sent, 3000 allowed and 1000 bytes/s,
        // 501 * 1000000 / 1000 = 501000 us, so the wake-up is 501 ms away. At least 1 ms is used
        // to avoid spinning.
        int64_t need_us = (sent_bytes_ - allowed + 1) * 1000000 / set.max_send_speed;
        rate_wake_ms_ = now_ms() + std::max<int64_t>(1, need_us / 1000);
        return VORP_OK;
      }
      if (static_cast<VorpOff>(len) > allowed - sent_bytes_)
        len = static_cast<size_t>(allowed - sent_bytes_);
    }
    int tls_rc = 0;
    ssize_t n = conn_->link.send(out_.data() + out_pos_, len, &tls_rc);
    if (n < 0 && tls_rc) return fail(tls_rc, link_error_text(*conn_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return VORP_OK;
      info.os_errno = errno;
      // Returned without fail(), because step_exchange() may still recover by retrying on a new
      // connection.
      if (reused_ && !any_response_byte_ && !retried_fresh_) return VORP_GOT_NOTHING;
      // The server may have answered and closed early; let the reader decide.
      if (parser_.started()) {
        stop_sending_ = true;
        return VORP_OK;
      }
      return fail(VORP_SEND_ERROR, std::string("Send failure: ") + strerror(errno));
    }
    out_pos_ += static_cast<size_t>(n);
    if (head_sent_) {
      sent_bytes_ += n;
      // sent_bytes_ counts chunk framing as well, for the speed limit; the size reported to the
      // caller is body data only.
      info.size_upload = body_sent_;
    }
    *progress = true;
  }
  return VORP_OK;
}

int Transfer::recv_some(bool *progress) {
  if (paused_ & VORP_PAUSE_RECV) return VORP_OK;
  // Cleared on each call that may read, so that an old request to come back at once does not keep
  // the loop busy.
  again_ = false;
  for (int rounds = 0; rounds < 32; ++rounds) {
    size_t room = buf_.size();
    if (set.max_recv_speed > 0) {
      int64_t el = elapsed_us();
      VorpOff allowed = static_cast<VorpOff>(static_cast<double>(set.max_recv_speed) *
                                             static_cast<double>(el) / 1e6) +
                        std::min<VorpOff>(set.max_recv_speed, 16384);
      if (recv_bytes_ >= allowed) {
        rate_wait_ = true;
        int64_t need_us = (recv_bytes_ - allowed + 1) * 1000000 / set.max_recv_speed;
        rate_wake_ms_ = now_ms() + std::max<int64_t>(1, need_us / 1000);
        return VORP_OK;
      }
      // Trimming room also affects the short-read test below: a read that fills the trimmed room
      // goes round again and stops at the speed limit.
      if (static_cast<VorpOff>(room) > allowed - recv_bytes_)
        room = static_cast<size_t>(allowed - recv_bytes_);
    }
    int tls_rc = 0;
    ssize_t n = conn_->link.recv(buf_.data(), room, &tls_rc);
    if (n < 0 && tls_rc) return fail(tls_rc, link_error_text(*conn_));
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        ++loop_stats().would_block_reads;
        return VORP_OK;
      }
      info.os_errno = errno;
      if (reused_ && !any_response_byte_ && !retried_fresh_) return VORP_GOT_NOTHING;
      if (parser_.body_mode() == http1::BodyMode::kClose && parser_.head_done() &&
          errno == ECONNRESET)
        return fail(VORP_RECV_ERROR, "Connection reset by peer");
      return fail(VORP_RECV_ERROR, std::string("Recv failure: ") + strerror(errno));
    }
    *progress = true;
    if (n == 0) {
      if (reused_ && !any_response_byte_ && !retried_fresh_) return VORP_GOT_NOTHING;
      // The peer closed. That is a proper end for a body delimited by the close, so the parser
      // decides whether the response is complete.
      int rc = parser_.finish(*this);
      if (rc == VORP_OK && parser_.done()) return response_done();
      if (rc == VORP_PARTIAL_FILE && parser_.body_mode() == http1::BodyMode::kLength)
        return fail(rc, "transfer closed with " +
                            std::to_string(parser_.content_length() - parser_.body_received()) +
                            " bytes remaining to read");
      if (rc == VORP_PARTIAL_FILE)
        return fail(rc, "transfer closed with outstanding read data remaining");
      if (rc == VORP_GOT_NOTHING) return fail(rc, "Empty reply from server");
      return fail(rc, "Server closed the connection in the middle of the response header");
    }
    if (!any_response_byte_) {
      any_response_byte_ = true;
      info.t_starttransfer = elapsed_us();
    }
    recv_bytes_ += n;
    size_t used = 0;
    int rc = parser_.feed(buf_.data(), static_cast<size_t>(n), &used, *this);
    // No head and no status code means the data never looked like HTTP/1 at all, which gets its
    // own message.
    if (rc == VORP_WEIRD_SERVER_REPLY && !parser_.head_done() && info.response_code == 0)
      return fail(rc,
                  set.http09_allowed ? "Invalid response" : "Received HTTP/0.9 when not allowed");
    if (rc == VORP_HEADER_TOO_LARGE) return fail(rc, "Response header too large");
    if (rc == VORP_BAD_CHUNK) return fail(rc, "Malformed chunked encoding in the response");
    if (rc == VORP_WEIRD_SERVER_REPLY) return fail(rc, "Invalid response header");
    if (rc != VORP_OK) return rc;
    if (parser_.done()) {
      if (used < static_cast<size_t>(n)) {
        // Bytes after the response: the connection cannot be trusted again.
        conn_->reusable = false;
      }
      return response_done();
    }
    // A callback inside feed() may have paused the transfer, so this is checked again before the
    // next read.
    if (paused_ & VORP_PAUSE_RECV) return VORP_OK;
    // A short read drained the socket: wait in poll rather than pay for a
    // read that would only say "again".
    if (static_cast<size_t>(n) < room) return VORP_OK;
  }
  // Out of rounds with data still coming: more may wait where poll cannot
  // see it (in the TLS layer), so come back at once.
  again_ = true;
  return VORP_OK;
}

// Returns VORP_OK when the exchange is over and kInProgress when it needs another call. Held
// output is delivered before anything new is read.
int Transfer::step_exchange() {
  if (!pending_.empty() && !(paused_ & VORP_PAUSE_RECV)) {
    std::string held;
    // pending_ is emptied first because deliver() may put data back into it if the writer pauses
    // again.
    held.swap(pending_);
    int rc = deliver(held.data(), held.size());
    if (rc != VORP_OK) return rc;
    if (!pending_.empty()) return net::Connector::kInProgress;
  }
  if (complete_) {
    // The response ended while the writer was paused; now all is delivered.
    if (!pending_.empty()) return net::Connector::kInProgress;
    phase_ = Phase::kDone;
    return VORP_OK;
  }
  bool moved = false;
  int rc = send_some(&moved);
  // Sending can change the phase, and reading is only valid while the exchange is still on.
  if (rc == VORP_OK && phase_ == Phase::kExchange) rc = recv_some(&moved);
  if (rc == VORP_GOT_NOTHING && reused_ && !retried_fresh_) {
    // A kept connection died under us before any answer: try once afresh.
    retried_fresh_ = true;
    release_connection(false);
    // Drops the header list opened for the failed attempt; the new request opens its own, so the
    // caller does not see an empty response.
    info.headers.pop_back();
    note("Connection died, retrying a fresh connect\n");
    // What was read from the caller's body must be read again.
    if (body_.kind == BodySource::kCallback && body_sent_ > 0 && body_.rewind && !body_.rewind())
      return fail(VORP_SEND_REWIND_FAILED, "Could not rewind the data to resend it");
    // This is the caller's setting, raised only so that begin_http() passes over kept connections,
    // and restored whatever the outcome.
    bool fresh = set.fresh_connect;
    set.fresh_connect = true;
    int brc = begin_http();
    set.fresh_connect = fresh;
    return brc == VORP_OK ? net::Connector::kInProgress : brc;
  }
  if (rc != VORP_OK) return rc;
  if (phase_ == Phase::kDone) return VORP_OK;
  if (phase_ != Phase::kExchange) return net::Connector::kInProgress;
  return net::Connector::kInProgress;
}

}  // namespace vorp::engine
