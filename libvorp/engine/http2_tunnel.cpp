#include "engine/http2_tunnel.h"

// Built only with nghttp2; without it no proxy connection speaks HTTP/2.
#ifdef VORP_HAVE_NGHTTP2

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/tls_link.h"

namespace vorp::engine {

namespace {
constexpr size_t kReadSize = 16 * 1024;
constexpr int kReadRounds = 16;
// What send() queues before it says "again": the stream's window paces
// the rest.
constexpr size_t kMaxQueued = 256 * 1024;

bool again() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
}  // namespace

bool Http2Tunnel::open(const http2::HeaderList &fields) {
  if (id_ > 0) {
    client_.detach(id_);  // reset unless the proxy ended it already
    status_ = head_status_ = 0;
    fields_.clear();
    in_.clear();
    in_pos_ = 0;
    out_.clear();
    out_pos_ = 0;
    deferred_ = closed_ = reset_ = false;
    growth_.reset();
  }
  id_ = client_.submit(fields, true, this);
  return id_ > 0;
}

bool Http2Tunnel::flush(int *code) {
  *code = 0;
  if (!proxy_layer_flush(c_, code)) return false;
  for (int rounds = 0; rounds < 64; ++rounds) {
    if (!client_.has_output() && client_.produce() != 0) {
      errno = EPROTO;
      return false;
    }
    if (!client_.has_output()) return true;
    std::string &out = client_.output();
    size_t &pos = client_.output_pos();
    ssize_t n = proxy_layer_send(c_, out.data() + pos, out.size() - pos, code);
    if (n < 0) return *code == 0 && again();
    pos += static_cast<size_t>(n);
  }
  return true;
}

bool Http2Tunnel::wants_write() const {
  return client_.wants_write() || proxy_layer_wants_write(c_);
}

bool Http2Tunnel::pump(int *code) {
  *code = 0;
  char buf[kReadSize];
  for (int rounds = 0; rounds < kReadRounds && !eof_; ++rounds) {
    ssize_t n = proxy_layer_recv(c_, buf, sizeof buf, code);
    if (n == 0) {
      eof_ = true;
      break;
    }
    if (n < 0) {
      if (*code || !again()) return false;
      break;
    }
    if (client_.feed(buf, static_cast<size_t>(n)) != 0) {
      errno = EPROTO;
      return false;
    }
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  // Window updates, SETTINGS and PING answers the reading produced.
  return flush(code);
}

ssize_t Http2Tunnel::send(const char *data, size_t len, int *code) {
  *code = 0;
  if (closed_ || eof_) {
    errno = EPIPE;
    return -1;
  }
  if (out_.size() - out_pos_ >= kMaxQueued) {
    if (!flush(code)) return -1;
    if (out_.size() - out_pos_ >= kMaxQueued) {
      errno = EAGAIN;
      return -1;
    }
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  size_t take = std::min(len, kMaxQueued);
  out_.append(data, take);
  if (deferred_) {
    deferred_ = false;
    client_.resume(id_);
  }
  if (!flush(code)) return -1;
  return static_cast<ssize_t>(take);
}

ssize_t Http2Tunnel::recv(char *buf, size_t cap, int *code) {
  *code = 0;
  if (in_pos_ == in_.size() && !pump(code)) return -1;
  if (in_pos_ < in_.size()) {
    size_t n = std::min(cap, in_.size() - in_pos_);
    memcpy(buf, in_.data() + in_pos_, n);
    in_pos_ += n;
    if (in_pos_ == in_.size()) {
      in_.clear();
      in_pos_ = 0;
    }
    // Read: the stream's window may reopen, and widens for a reader that
    // keeps taking it. A paused reader takes nothing (the proxy's bytes
    // wait in the socket), so its window stays.
    client_.consume(id_, n);
    growth_.prompt(client_, id_, n);
    int ignored = 0;
    flush(&ignored);  // a failure shows at the next send or receive
    return static_cast<ssize_t>(n);
  }
  if (reset_) {
    errno = ECONNRESET;
    return -1;
  }
  if (closed_ || eof_) return 0;
  errno = EAGAIN;
  return -1;
}

int Http2Tunnel::on_field(std::string_view name, std::string_view value) {
  if (status_) return 0;  // trailers of the tunnel: nothing to act on
  if (name == ":status") {
    head_status_ = atoi(std::string(value).c_str());
    fields_.clear();
  } else if (!name.empty() && name[0] != ':') {
    fields_.emplace_back(std::string(name), std::string(value));
  }
  return 0;
}

int Http2Tunnel::on_block_end(bool) {
  if (!status_ && head_status_ >= 200) status_ = head_status_;
  return 0;
}

int Http2Tunnel::on_data(const char *p, size_t n) {
  in_.append(p, n);
  return 0;
}

void Http2Tunnel::on_data_end() { closed_ = true; }

void Http2Tunnel::on_close(uint32_t error) {
  closed_ = true;
  if (error) reset_ = true;
}

ssize_t Http2Tunnel::body(char *buf, size_t room, bool *eof) {
  *eof = false;  // the tunnel ends with the connection
  if (out_pos_ == out_.size()) {
    deferred_ = true;
    return kBodyLater;
  }
  size_t n = std::min(room, out_.size() - out_pos_);
  memcpy(buf, out_.data() + out_pos_, n);
  out_pos_ += n;
  return static_cast<ssize_t>(n);
}

}  // namespace vorp::engine

#endif  // VORP_HAVE_NGHTTP2
