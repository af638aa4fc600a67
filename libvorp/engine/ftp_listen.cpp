/*
 * Opens the listening socket for an active-mode FTP data connection and accepts one connection on
 * it. open() resolves the address setting to a numeric address and a port range, listens on the
 * first port that binds, and returns the address and port to announce to the server. accept_one()
 * is then called again for as long as it returns kInProgress. Both work on fd_, which the listener
 * owns until a connection has been accepted.
 */
#include "engine/ftp_listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/connection.h"
#include "engine/proto_stream.h"
#include "vorp/vorp.h"

namespace vorp::engine {

namespace {

constexpr int kPortFailed = 30;  // the address cannot be used for PORT/EPRT

bool parse_port(const std::string &s, int *v) {
  // Five digits at most keep the sum far from overflowing an int; 99999 still fits and is refused
  // by the range check.
  if (s.empty() || s.size() > 5) return false;
  *v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    *v = *v * 10 + (c - '0');
  }
  return *v <= 65535;
}

// Splits "host[:lo[-hi]]" and "[v6][:lo[-hi]]"; a bare IPv6 address has no port.
bool split_address(const std::string &where, std::string *host, int *lo, int *hi) {
  *lo = *hi = 0;
  std::string ports;
  if (!where.empty() && where[0] == '[') {
    size_t close = where.find(']');
    if (close == std::string::npos) return false;
    *host = where.substr(1, close - 1);
    if (close + 1 < where.size()) {
      if (where[close + 1] != ':') return false;
      ports = where.substr(close + 2);
    }
  } else if (std::count(where.begin(), where.end(), ':') == 1) {
    // Exactly one colon means a port follows: "eth0:5000-5010" gives eth0, 5000 and 5010. An
    // address like "fe80::1" has more colons and is taken whole.
    size_t colon = where.find(':');
    *host = where.substr(0, colon);
    ports = where.substr(colon + 1);
  } else {
    *host = where;
  }
  if (ports.empty()) return true;
  size_t dash = ports.find('-');
  if (!parse_port(ports.substr(0, dash), lo)) return false;
  *hi = *lo;
  // A single port makes a range of one. An open end as in "5000-" is refused, and so is a reversed
  // range.
  if (dash != std::string::npos && !parse_port(ports.substr(dash + 1), hi)) return false;
  return *lo <= *hi;
}

// The first address of `name` in `family` (AF_UNSPEC: any).
bool interface_address(const std::string &name, int family, std::string *out) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
    // The list has one entry per address, so a name can come up several times, and some entries
    // carry no address.
    if (!i->ifa_addr || name != i->ifa_name) continue;
    int f = i->ifa_addr->sa_family;
    // Entries of other families, such as link-layer ones, are passed over.
    if ((f != AF_INET && f != AF_INET6) || (family != AF_UNSPEC && f != family)) continue;
    char text[INET6_ADDRSTRLEN];
    const void *a = f == AF_INET ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr)
                                 : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr);
    if (inet_ntop(f, a, text, sizeof text)) {
      *out = text;
      found = true;
    }
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

FtpListener::~FtpListener() {
  if (fd_ >= 0) close(fd_);
}

int FtpListener::open(const std::string &where, const Connection &control, std::string *address,
                      int *port, std::string *error) {
  std::string host;
  int lo = 0, hi = 0;
  if (!split_address(where, &host, &lo, &hi)) {
    *error = "cannot read the active-mode address \"" + where + "\"";
    return kPortFailed;
  }
  // Only the text form of an IPv6 address contains a colon.
  int control_family = control.local_ip.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (host.empty() || host == "-") {
    host = control.local_ip;
  } else {
    // Room enough for either family's result; only the status of the calls counts.
    in6_addr probe;
    if (inet_pton(AF_INET, host.c_str(), &probe) != 1 && inet_pton(AF_INET6, host.c_str(), &probe) != 1) {
      std::string found;
      // An address in the control connection's family is preferred, and one of the other family is
      // taken only if there is none.
      if (!interface_address(host, control_family, &found) &&
          !interface_address(host, AF_UNSPEC, &found)) {
        *error = "cannot use \"" + host + "\" for active mode: not an address or interface";
        return kPortFailed;
      }
      host = found;
    }
  }
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr) == 1) {
    ss.ss_family = AF_INET;
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr) == 1) {
    ss.ss_family = family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    *error = "cannot use \"" + host + "\" for active mode";
    return kPortFailed;
  }
  fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    *error = std::string("cannot open a socket for active mode: ") + strerror(errno);
    return kPortFailed;
  }
  bool bound = false;
  // Without a port, lo and hi are both 0: the loop runs once and the kernel picks the port. The
  // counter is an int because a 16-bit one would wrap at 65535 and never pass hi.
  for (int p = lo; p <= hi && !bound; ++p) {
    uint16_t net = htons(static_cast<uint16_t>(p));
    if (family == AF_INET)
      reinterpret_cast<sockaddr_in *>(&ss)->sin_port = net;
    else
      reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port = net;
    bound = bind(fd_, reinterpret_cast<sockaddr *>(&ss), len) == 0;
  }
  if (!bound || listen(fd_, 1) != 0) {
    *error = "cannot listen on " + host + " for active mode: " + strerror(errno);
    return kPortFailed;
  }
  // bind() was given the length of one family's address; getsockname() needs the size of the whole
  // buffer. The port it reports is the real one even when 0 was asked for.
  len = sizeof ss;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&ss), &len);
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                  : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
  *address = host;
  return VORP_OK;
}

int FtpListener::accept_one(int *out, std::string *error) {
  // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
  // are given again.
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ProtoStream::kInProgress;
    *error = std::string("accepting the data connection failed: ") + strerror(errno);
    return 10;
  }
  // One data connection is all that is wanted, so listening ends here. Setting fd_ to -1 keeps the
  // destructor from closing a descriptor number that may be in use again; the caller now owns the
  // accepted socket.
  close(fd_);
  fd_ = -1;
  *out = fd;
  return VORP_OK;
}

}  // namespace vorp::engine
