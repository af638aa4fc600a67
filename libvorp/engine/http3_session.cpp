#include "engine/http3_session.h"

// Built only with the QUIC and HTTP/3 libraries.
#ifdef VORP_HAVE_HTTP3

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "engine/clock.h"
#include "engine/connection.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

uint64_t now_ns() { return static_cast<uint64_t>(now_us()) * 1000; }

}  // namespace

int Http3Session::pump(Connection &c, size_t *received) {
  uint64_t now = now_ns();
  uint8_t buf[64 * 1024];
  for (int rounds = 0; rounds < 512; ++rounds) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      // On a connected datagram socket the peer's "port unreachable" shows here.
      std::string why = std::string("QUIC connection failed: ") + strerror(errno);
      client.on_timer(now);  // keeps an earlier failure first
      if (client.error_code()) return client.error_code();
      c.reusable = false;
      return errno == ECONNREFUSED ? VORP_QUIC_CONNECT_ERROR : VORP_RECV_ERROR;
    }
    if (received) *received += static_cast<size_t>(n);
    int rc = client.feed(buf, static_cast<size_t>(n), now);
    if (rc != VORP_OK) {
      c.reusable = false;
      flush(c, now);  // the closing datagram
      return rc;
    }
  }
  now = now_ns();
  if (client.deadline() <= now) {
    int rc = client.on_timer(now);
    if (rc != VORP_OK) {
      c.reusable = false;
      flush(c, now);
      return rc;
    }
  }
  return flush(c, now);
}

int Http3Session::flush(Connection &c, uint64_t now) {
  uint8_t out[1500];
  for (int rounds = 0; rounds < 1024; ++rounds) {
    if (pending_.empty()) {
      size_t len = 0;
      int rc = client.write(out, sizeof out, &len, now);
      if (len > 0) pending_.assign(reinterpret_cast<char *>(out), len);
      if (rc != VORP_OK && len == 0) return rc;
      if (len == 0) return VORP_OK;
    }
    ssize_t n = ::send(c.fd, pending_.data(), pending_.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR)
        return VORP_OK;  // wait for room
      pending_.clear();
      if (client.error_code()) return client.error_code();
      c.reusable = false;
      return errno == ECONNREFUSED ? VORP_QUIC_CONNECT_ERROR : VORP_SEND_ERROR;
    }
    pending_.clear();
    if (client.error_code()) return client.error_code();
  }
  return VORP_OK;
}

int64_t Http3Session::deadline_ms() const {
  uint64_t d = client.deadline();
  if (d == UINT64_MAX) return -1;
  return static_cast<int64_t>(d / 1000000) + 1;  // rounded up: not woken early
}

bool Http3Session::idle_readable(Connection &c) { return pump(c) == VORP_OK && client.alive(); }

}  // namespace vorp::engine

#endif  // VORP_HAVE_HTTP3
