// Non-blocking TCP connect over a list of addresses, racing IPv6 and IPv4
// ("happy eyeballs"): the first family starts at once, the other after a
// short delay or as soon as the first runs out of addresses.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/resolve.h"

namespace vorp::net {

struct SocketSetup {
  // Creates the socket; -1 on failure. Defaults to socket(2).
  std::function<int(const Address &)> open;
  // Configures a fresh socket before connecting; false aborts the attempt.
  std::function<bool(int fd)> configure;
  int64_t eyeballs_delay_ms = 200;
  int type = SOCK_STREAM;  // SOCK_DGRAM: a "connected" UDP socket, up at once
  // Local end: an address, an interface name, "if!name" or "host!address";
  // and a local port with how many ports from it may be tried.
  std::string interface;
  int local_port = 0;
  int local_port_range = 1;
};

// Binds a fresh socket of `family` as the setup asks. Returns 0 or errno.
int bind_local(int fd, int family, const SocketSetup &setup);

class Connector {
 public:
  ~Connector();
  void start(std::vector<Address> addresses, SocketSetup setup, int64_t now_ms);
  // Moves on; returns 0 with *fd set once connected, kInProgress while
  // trying, else VORP_COULDNT_CONNECT (or VORP_ABORTED_BY_CALLBACK).
  int step(int64_t now_ms, int *fd, Address *peer);
  void fill_poll(std::vector<pollfd> *fds, int64_t now_ms, int64_t *timeout_ms) const;
  int last_errno() const { return last_errno_; }
  // Texts for the trace: "Trying a:p..." as each attempt starts.
  std::vector<std::string> take_notes() { return std::move(notes_); }
  static constexpr int kInProgress = -1;

 private:
  struct Attempt {
    int fd;
    Address addr;
  };
  bool start_next(size_t family_index, int64_t now_ms);
  std::vector<Address> family_[2];  // first family tried, then the other
  size_t next_[2] = {0, 0};
  std::vector<Attempt> attempts_;
  SocketSetup setup_;
  int64_t second_at_ = 0;
  bool second_started_ = false;
  int last_errno_ = 0;
  int abort_ = 0;
  std::vector<std::string> notes_;
};

}  // namespace vorp::net
