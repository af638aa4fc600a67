// Memory for one SSH session's libssh2. It takes a block for every packet
// it reads and gives it back soon after; through malloc that churn makes
// the C library hand the top of its heap back and fault it in again, a
// good part of a bulk transfer's system time. Packet-sized blocks are
// kept here for the next packets instead.
#pragma once

#include <cstddef>
#include <vector>

namespace vorp::engine {

class SshMemory {
 public:
  SshMemory() { kept_.reserve(kKeep); }
  ~SshMemory();
  SshMemory(const SshMemory &) = delete;
  SshMemory &operator=(const SshMemory &) = delete;

  void *alloc(size_t n);
  void *realloc(void *p, size_t n);
  void release(void *p);

 private:
  static constexpr size_t kKeep = 8;  // blocks kept at most
  std::vector<void *> kept_;  // blocks of the packet size, free
};

}  // namespace vorp::engine
