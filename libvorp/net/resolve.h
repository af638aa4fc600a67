// Name resolution: local answers for literal addresses and special-use
// names, everything else asynchronously through c-ares.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorp::net {

struct Address {
  sockaddr_storage sa;
  socklen_t len;
  int family() const { return sa.ss_family; }
};

// Numeric text of an address ("127.0.0.1", "::1") and its port.
std::string address_text(const sockaddr *sa);
int address_port(const sockaddr *sa);
// Parses a literal IPv4 or IPv6 address (no brackets) with a port.
bool parse_literal(const std::string &text, int port, Address *out);

struct Lookup {
  bool done = false;
  int result = 0;  // 0, or VORP_COULDNT_RESOLVE_HOST
  std::vector<Address> addresses;
};

class Resolver {
 public:
  Resolver();
  ~Resolver();
  Resolver(const Resolver &) = delete;
  Resolver &operator=(const Resolver &) = delete;

  // Starts a lookup. `family` is AF_UNSPEC, AF_INET or AF_INET6. Names
  // that need no name server are answered before this returns.
  std::shared_ptr<Lookup> lookup(const std::string &host, int port, int family);
  // Descriptors the resolver waits on, and how long until it wants to run.
  void fill_poll(std::vector<pollfd> *fds, int64_t *timeout_ms);
  // Lets the resolver work after a poll (or a time-out).
  void process(const std::vector<pollfd> &fds);
  bool busy() const { return pending_ > 0; }

 private:
  struct Channel;
  std::unique_ptr<Channel> channel_;
  int pending_ = 0;
  friend struct ResolverAccess;
};

// The resolver library's version number, 0 when none is built in.
int resolver_version_num();

}  // namespace vorp::net
