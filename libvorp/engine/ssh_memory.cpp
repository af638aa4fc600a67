#ifdef VORP_HAVE_LIBSSH2
#include "engine/ssh_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vorp::engine {

namespace {

// Each block starts with its size, so a block can be told apart and
// grown; the header keeps the caller's part aligned as malloc's is.
constexpr size_t kHeader = alignof(std::max_align_t);
// Room for the largest packet the library reads (its payload limit plus
// the packet's own fields), and for anything from a quarter of it up.
constexpr size_t kPacket = 40 * 1024;
constexpr size_t kSmallest = kPacket / 4;

size_t &size_of(void *p) { return *reinterpret_cast<size_t *>(static_cast<char *>(p) - kHeader); }

}  // namespace

SshMemory::~SshMemory() {
  for (void *p : kept_) std::free(static_cast<char *>(p) - kHeader);
}

void *SshMemory::alloc(size_t n) {
  bool packet = n >= kSmallest && n <= kPacket;
  if (packet && !kept_.empty()) {
    void *p = kept_.back();
    kept_.pop_back();
    return p;
  }
  size_t room = packet ? kPacket : n;
  if (room > SIZE_MAX - kHeader) return nullptr;
  char *base = static_cast<char *>(std::malloc(room + kHeader));
  if (!base) return nullptr;
  *reinterpret_cast<size_t *>(base) = room;
  return base + kHeader;
}

void *SshMemory::realloc(void *p, size_t n) {
  if (!p) return alloc(n);
  size_t have = size_of(p);
  if (n <= have) return p;
  void *q = alloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, have);
  release(p);
  return q;
}

void SshMemory::release(void *p) {
  if (!p) return;
  if (size_of(p) == kPacket && kept_.size() < kKeep) {
    kept_.push_back(p);
    return;
  }
  std::free(static_cast<char *>(p) - kHeader);
}

}  // namespace vorp::engine
#endif
