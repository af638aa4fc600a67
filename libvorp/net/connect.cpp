/*
 * Opens outgoing sockets for a caller that runs its own poll loop. start() splits the addresses
 * into two lists by family and begins with the first. The caller then alternates fill_poll(),
 * which adds descriptors and may shorten the time-out, with step(), which collects finished
 * attempts and starts replacements. New sockets come from start_next(), which creates, configures,
 * binds and connects them. Descriptors in attempts_ belong to the Connector until step() hands one
 * over, and a non-zero abort_ stops the connect as a whole.
 */
#include "net/connect.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vorp/vorp.h"

namespace vorp::net {

int bind_local(int fd, int family, const SocketSetup &setup) {
  // Without a bind the kernel picks the local address and port at connect().
  if (setup.interface.empty() && setup.local_port == 0) return 0;
  if (family != AF_INET && family != AF_INET6) return 0;
  Address local;
  std::memset(&local, 0, sizeof local);
  local.sa.ss_family = static_cast<sa_family_t>(family);
  local.len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  std::string name = setup.interface;
  bool device_only = false, host_only = false;
  if (name.rfind("if!", 0) == 0)
    name.erase(0, 3), device_only = true;
  else if (name.rfind("host!", 0) == 0)
    name.erase(0, 5), host_only = true;
  if (!name.empty()) {
    Address lit;
    if (!device_only && parse_literal(name, 0, &lit)) {
      if (lit.family() != family) return EAFNOSUPPORT;
      local = lit;
    } else if (host_only) {
      return EADDRNOTAVAIL;  // only numeric host addresses are taken here
    } else {
      // An interface: its first address of the right family, or the device.
      bool found = false;
      ifaddrs *list = nullptr;
      if (!device_only && getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
          if (!i->ifa_addr || i->ifa_addr->sa_family != family || name != i->ifa_name) continue;
          std::memcpy(&local.sa, i->ifa_addr, local.len);
          found = true;
        }
        freeifaddrs(list);
      }
      if (!found) {
        // Binding to the device leaves `local` as the wildcard address, so bind() is then needed
        // only when a port was asked for.
        if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                       static_cast<socklen_t>(name.size() + 1)) != 0)
          return errno;
        if (setup.local_port == 0) return 0;
      }
    }
  }
  // With local_port 5000 and a range of 3, ports 5000, 5001 and 5002 are tried until one binds; if
  // none does, the last error is returned. Port 0 gets a single try and lets the kernel choose.
  int first = setup.local_port, count = setup.local_port_range > 0 ? setup.local_port_range : 1;
  int err = 0;
  for (int k = 0; k < (first ? count : 1); ++k) {
    uint16_t port = htons(static_cast<uint16_t>(first ? first + k : 0));
    if (family == AF_INET)
      reinterpret_cast<sockaddr_in *>(&local.sa)->sin_port = port;
    else
      reinterpret_cast<sockaddr_in6 *>(&local.sa)->sin6_port = port;
    if (bind(fd, reinterpret_cast<sockaddr *>(&local.sa), local.len) == 0) return 0;
    err = errno;
  }
  return err;
}

Connector::~Connector() {
  for (Attempt &a : attempts_) close(a.fd);
}

void Connector::start(std::vector<Address> addresses, SocketSetup setup, int64_t now_ms) {
  setup_ = std::move(setup);
  if (!addresses.empty()) {
    int first = addresses.front().family();
    // Families are compared with the first address: v6, v4, v6 gives family_[0] two entries and
    // family_[1] one.
    for (Address &a : addresses) family_[a.family() == first ? 0 : 1].push_back(a);
  }
  second_at_ = now_ms + setup_.eyeballs_delay_ms;
  start_next(0, now_ms);
  if (attempts_.empty()) second_started_ = true, start_next(1, now_ms);
}

bool Connector::start_next(size_t fam, int64_t now_ms) {
  (void)now_ms;
  // next_ moves on before the socket is made, so a failed address is not tried again. Open and
  // connect errors go on to the next address; a refused configure or a failed bind sets abort_
  // instead.
  while (next_[fam] < family_[fam].size()) {
    const Address &addr = family_[fam][next_[fam]++];
    if (addr.family() == AF_UNIX)
      notes_.push_back("  Trying the Unix socket...\n");
    else
      notes_.push_back("  Trying " + std::string(addr.family() == AF_INET6 ? "[" : "") +
                       address_text(reinterpret_cast<const sockaddr *>(&addr.sa)) +
                       (addr.family() == AF_INET6 ? "]" : "") + ":" +
                       std::to_string(address_port(reinterpret_cast<const sockaddr *>(&addr.sa))) +
                       "...\n");
    int fd = setup_.open ? setup_.open(addr) : socket(addr.family(), setup_.type, 0);
    if (fd < 0) {
      last_errno_ = errno;
      continue;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (setup_.configure && !setup_.configure(fd)) {
      close(fd);
      abort_ = VORP_ABORTED_BY_CALLBACK;
      return false;
    }
    if (int err = bind_local(fd, addr.family(), setup_)) {
      last_errno_ = err;
      close(fd);
      abort_ = VORP_INTERFACE_FAILED;
      return false;
    }
    int rc = connect(fd, reinterpret_cast<const sockaddr *>(&addr.sa), addr.len);
    // A connect that succeeds at once is queued too; step() reports it when it polls the socket.
    if (rc == 0 || errno == EINPROGRESS) {
      attempts_.push_back({fd, addr});
      return true;
    }
    last_errno_ = errno;
    close(fd);
  }
  return false;
}

int Connector::step(int64_t now_ms, int *fd, Address *peer) {
  if (abort_) return abort_;
  if (!second_started_ && now_ms >= second_at_) {
    second_started_ = true;
    start_next(1, now_ms);
  }
  // i advances only past unfinished attempts, since erase() moves the next one into slot i.
  // Replacements are appended and so are polled in this same pass.
  for (size_t i = 0; i < attempts_.size();) {
    pollfd p = {attempts_[i].fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) {
      ++i;
      continue;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Writable only means the connect has ended; SO_ERROR tells whether it worked.
    getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0 && !(p.revents & (POLLERR | POLLHUP))) {
      *fd = attempts_[i].fd;
      *peer = attempts_[i].addr;
      // Removing the entry passes the descriptor to the caller, so the destructor closes only the
      // attempts left over.
      attempts_.erase(attempts_.begin() + static_cast<long>(i));
      return VORP_OK;
    }
    last_errno_ = err ? err : ECONNREFUSED;
    close(attempts_[i].fd);
    // Worked out before erase(), which drops the address it reads.
    size_t fam = attempts_[i].addr.family() == family_[0].front().family() ? 0 : 1;
    attempts_.erase(attempts_.begin() + static_cast<long>(i));
    // A failed attempt hands on to the next address of its family at once.
    if (start_next(fam, now_ms)) continue;
    if (abort_) return abort_;
    if (fam == 0 && !second_started_) {
      second_started_ = true;
      start_next(1, now_ms);
    }
  }
  if (abort_) return abort_;
  if (attempts_.empty()) {
    if (!second_started_) {
      second_started_ = true;
      if (start_next(1, now_ms)) return kInProgress;
    }
    return VORP_COULDNT_CONNECT;
  }
  return kInProgress;
}

void Connector::fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) const {
  for (const Attempt &a : attempts_) fds->push_back({a.fd, POLLOUT, 0});
  if (!second_started_ && next_[1] < family_[1].size()) {
    // With second_at_ 1200 and now_ms 1050 the wait is 150: a time-out of -1 becomes 150, one of
    // 100 stays.
    int64_t wait = second_at_ > now_ms ? second_at_ - now_ms : 0;
    if (*timeout_ms < 0 || wait < *timeout_ms) *timeout_ms = wait;
  }
}

}  // namespace vorp::net
