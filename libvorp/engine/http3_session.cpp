#include "engine/http3_session.h"

// Built only with the QUIC and HTTP/3 libraries.
#ifdef VORP_HAVE_HTTP3

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/clock.h"
#include "engine/connection.h"
#include "engine/http3_stream.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr uint64_t kTimerSlackNs = 1000000;

// Never behind a time already given to the connection (timers may run a
// little early, see pump).
thread_local uint64_t g_last_ns = 0;

uint64_t now_ns() {
  uint64_t t = static_cast<uint64_t>(now_us()) * 1000;
  if (t < g_last_ns) t = g_last_ns;
  g_last_ns = t;
  return t;
}

}  // namespace

Http3Session::~Http3Session() {
  // Tells the server at once instead of leaving it to its idle timer.
  if (fd_ < 0) return;
  uint8_t out[1500];
  size_t len = 0;
  client.close(out, sizeof out, &len, now_ns());
  if (len > 0) ::send(fd_, out, len, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Http3Session::keep_ticket() {
  std::string data;
  int64_t expires = 0;
  // Taken even with nowhere to keep it: each ticket is offered once.
  if (!client.ticket(&data, &expires) || !store) return;
  store->put(store_identity, store_peer, data, static_cast<time_t>(expires), true);
}

int Http3Session::pump(Connection &c, size_t *received) {
  fd_ = c.fd;
  more_ = false;
  uint64_t now = now_ns();
  // Several datagrams per call: a fast sender fills the socket quicker
  // than one read each could empty it. With receive offload a read may
  // hold a run of datagrams of one size (the last shorter), so the
  // buffers are then fewer and larger.
  const bool gro = gro_;
  const int batch = gro ? 4 : 16;
  const size_t size = gro ? 65536 : http3::kMaxDatagram;
  constexpr int kReadRounds = 64;
  static thread_local std::unique_ptr<uint8_t[]> space;
  static thread_local size_t space_size = 0;
  if (space_size < static_cast<size_t>(batch) * size) {
    space_size = static_cast<size_t>(batch) * size;
    space.reset(new uint8_t[space_size]);
  }
  for (int rounds = 0; rounds < kReadRounds; ++rounds) {
    mmsghdr msgs[16];
    iovec iov[16];
    alignas(cmsghdr) char ctl[16][CMSG_SPACE(sizeof(int))];
    for (int i = 0; i < batch; ++i) {
      iov[i] = {space.get() + static_cast<size_t>(i) * size, size};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      if (gro) {
        msgs[i].msg_hdr.msg_control = ctl[i];
        msgs[i].msg_hdr.msg_controllen = sizeof ctl[i];
      }
    }
    int got = ::recvmmsg(c.fd, msgs, static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      // On a connected datagram socket the peer's "port unreachable" shows here.
      int err = errno;
      c.reusable = false;
      return client.fail(err == ECONNREFUSED ? VORP_QUIC_CONNECT_ERROR : VORP_RECV_ERROR,
                         std::string("QUIC connection failed: ") + strerror(err));
    }
    for (int i = 0; i < got; ++i) {
      size_t n = msgs[i].msg_len;
      size_t seg = n;
#ifdef UDP_GRO
      if (gro)
        for (cmsghdr *m = CMSG_FIRSTHDR(&msgs[i].msg_hdr); m; m = CMSG_NXTHDR(&msgs[i].msg_hdr, m))
          if (m->cmsg_level == SOL_UDP && m->cmsg_type == UDP_GRO) {
            int v = 0;
            memcpy(&v, CMSG_DATA(m), sizeof v);
            if (v > 0) seg = static_cast<size_t>(v);
          }
#endif
      if (received) *received += n;
      const uint8_t *base = static_cast<const uint8_t *>(iov[i].iov_base);
      for (size_t off = 0; off < n; off += seg) {
        int rc = client.feed(base + off, std::min(seg, n - off), now);
        if (rc != VORP_OK) {
          c.reusable = false;
          flush(c, now);  // the closing datagram
          return rc;
        }
      }
    }
    if (got < batch) break;
    if (rounds + 1 == kReadRounds) more_ = true;  // the rest at the next turn
    // Acknowledge as we go: the sender's window moves with our answers.
    // What is read next is stamped no earlier than what this sends: an
    // acknowledgement fed with an older time would give a negative round
    // trip, and the connection's timers would run wild (a false idle close).
    now = now_ns();
    if (int rc = flush(c, now)) return rc;
  }
  now = now_ns();
  // Timers due within the loop's resolution (a millisecond) run now: the
  // sender's pacing of acknowledgements waits microseconds, and a loop
  // that slept a whole millisecond each time would stall the peer.
  for (int rounds = 0; rounds < 64; ++rounds) {
    uint64_t due = client.deadline();
    if (due > now + kTimerSlackNs) break;
    if (due > now) now = g_last_ns = due;
    int rc = client.on_timer(now);
    if (rc == VORP_OK) rc = flush(c, now);
    if (rc != VORP_OK) {
      c.reusable = false;
      flush(c, now);
      return rc;
    }
  }
  keep_ticket();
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
      int err = errno;
      pending_.clear();
      c.reusable = false;
      return client.fail(err == ECONNREFUSED ? VORP_QUIC_CONNECT_ERROR : VORP_SEND_ERROR,
                         std::string("QUIC connection failed: ") + strerror(err));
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

void Http3Session::offload(int fd) {
#ifdef UDP_GRO
  int on = 1;
  gro_ = setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
#else
  (void)fd;  // older headers: one datagram per read
#endif
}

bool Http3Session::idle_readable(Connection &c) { return pump(c) == VORP_OK && client.alive(); }

void Http3Session::lose(int code) {
  if (lost_) return;
  lost_ = code;
  for (Http3Stream *s : members_) s->wake();
}

void Http3Session::remove(Http3Stream *s) {
  members_.erase(std::remove(members_.begin(), members_.end(), s), members_.end());
}

int Http3Session::run(Connection &c) {
  if (lost_) return lost_;
  int rc = pump(c);
  if (handshake_by_ms && rc == VORP_OK) {
    if (client.ready())
      handshake_by_ms = 0;
    else if (now_ms() >= handshake_by_ms)
      rc = client.fail(VORP_QUIC_CONNECT_ERROR, "QUIC: no answer to the early data in time");
  }
  if (rc == VORP_OK && !client.alive()) rc = client.error_code() ? client.error_code() : VORP_QUIC_CONNECT_ERROR;
  if (rc != VORP_OK) lose(rc);
  return rc;
}

void Http3Session::send(Connection &c) {
  if (lost_) return;
  int rc = flush(c, now_ns());
  if (rc != VORP_OK) lose(rc);
}

void Http3Session::fill_poll(const Connection &c, std::vector<pollfd> *fds, int64_t now,
                             int64_t *timeout_ms) const {
  if (lost_ || c.fd < 0) return;
  fds->push_back({c.fd, static_cast<short>(POLLIN | (wants_write() ? POLLOUT : 0)), 0});
  int64_t d = deadline_ms();
  if (handshake_by_ms && (d < 0 || handshake_by_ms < d)) d = handshake_by_ms;
  if (d >= 0) *timeout_ms = d > now ? d - now : 0;
}

bool Http3Session::on_ready(Connection &c) {
  if (lost_) return false;
  run(c);
  return more_ && !lost_;
}

}  // namespace vorp::engine

#endif  // VORP_HAVE_HTTP3
