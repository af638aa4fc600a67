// The scripted HTTP/3 server on a loopback UDP socket, for whole-program
// tests: h3_test_server CERT KEY DOCROOT [refuse] [streams=N]. Binds 127.0.0.1 on a
// free port, prints "PORT n" and serves until killed.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <ctime>

#include "h3_test_server.h"

// Puts the I/O-free server on a UDP socket and drives it from one thread. After binding, main
// reports its port and loops: sleep until a datagram or the server's deadline, feed in what
// arrived, run the timers, then flush what is due. The times handed to the server come from one
// monotonic clock in nanoseconds, so deadlines and packet times can be compared.
static uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s CERT KEY DOCROOT [refuse] [streams=N]\n", argv[0]);
    return 2;
  }
  h3test::ServerOptions o;
  o.cert = argv[1];
  o.key = argv[2];
  o.docroot = argv[3];
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "refuse") o.refuse = true;
    if (a.rfind("streams=", 0) == 0) o.max_streams = std::strtoull(a.c_str() + 8, nullptr, 10);
  }
  // Non-blocking, because the receive loop below reads until the queue is empty and must then get
  // an error instead of waiting.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 1;
  socklen_t len = sizeof a;
  // Port 0 let the kernel choose; reading the address back gives the real port for the PORT line
  // and the server's local path.
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  h3test::Server server(o);
  server.set_local(reinterpret_cast<sockaddr *>(&a), len);
  std::printf("PORT %d\n", ntohs(a.sin_port));
  // Output to a pipe is buffered and the loop below does not end, so without the flush a waiting
  // parent would not see the port.
  std::fflush(stdout);
  auto send = [fd](const sockaddr *to, socklen_t tolen, const uint8_t *p, size_t n) {
    sendto(fd, p, n, 0, to, tolen);
  };
  // Segmentation offload: one call for a run of datagrams, as a busy
  // server sends; without it, one call each.
#ifdef UDP_SEGMENT
  bool gso = true;
#else
  bool gso = false;
#endif
  server.send_batch = [fd, &gso, &send](const sockaddr *to, socklen_t tolen, const uint8_t *p,
                                        size_t n, size_t seg) {
    if (gso && n > seg) {
      iovec iov = {const_cast<uint8_t *>(p), n};
      alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(uint16_t))] = {};
      msghdr m{};
      m.msg_name = const_cast<sockaddr *>(to);
      m.msg_namelen = tolen;
      m.msg_iov = &iov;
      m.msg_iovlen = 1;
      m.msg_control = ctl;
      m.msg_controllen = sizeof ctl;
      cmsghdr *c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_UDP;
#ifdef UDP_SEGMENT
      c->cmsg_type = UDP_SEGMENT;
#endif
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      uint16_t s = static_cast<uint16_t>(seg);
      std::memcpy(CMSG_DATA(c), &s, sizeof s);
      // A full buffer loses the run as a network might, and QUIC sends the data again. Another
      // error switches offload off for good, and this run goes out below one by one.
      if (sendmsg(fd, &m, 0) >= 0 || errno == EAGAIN || errno == ENOBUFS) return;
      gso = false;
    }
    for (size_t off = 0; off < n; off += seg) send(to, tolen, p + off, std::min(seg, n - off));
  };
  for (;;) {
    // To the nanosecond: the sender's pacing waits far less than a millisecond.
    uint64_t d = server.deadline(), now = now_ns();
    // UINT64_MAX means no timer is set, so sleep one second; a deadline already past gives 0, a
    // mere poll.
    uint64_t wait = d == UINT64_MAX ? 1000000000u : d <= now ? 0 : d - now;
    if (wait > 1000000000u) wait = 1000000000u;
    timespec ts = {static_cast<time_t>(wait / 1000000000u), static_cast<long>(wait % 1000000000u)};
    pollfd p = {fd, POLLIN, 0};
    ppoll(&p, 1, &ts, nullptr);
    uint8_t buf[65536];
    // Bounded, so that a steady stream of datagrams cannot keep the timers and the answers from
    // their turn.
    for (int i = 0; i < 1024; ++i) {
      sockaddr_storage from;
      socklen_t flen = sizeof from;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen);
      if (n < 0) break;
      server.feed(reinterpret_cast<sockaddr *>(&from), flen, buf, static_cast<size_t>(n), now_ns());
    }
    server.on_timer(now_ns());
    server.flush(now_ns(), send);
  }
}
