// Fuzzes the TFTP packet decoder and the transfer machine behind it. The
// first byte picks the settings; then each record is a source-port byte, a
// length byte (0xff: a timer expiry instead) and that many datagram bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/tftp/packet.h"
#include "proto/tftp/transfer.h"

using namespace vorp::tftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  Packet p;
  if (decode(in, &p) && p.op == Op::kData && p.data.size() > kMaxBlockSize) __builtin_trap();
  if (size == 0) return 0;

  uint8_t flags = data[0];
  TftpSettings s;
  s.upload = flags & 1;
  s.no_options = flags & 2;
  s.blksize = (flags & 4) ? 8 : (flags & 8) ? 1024 : 0;
  s.timeout_s = (flags & 16) ? 3 : 0;
  s.upload_size = (flags & 32) ? 100 : -1;
  s.max_tries = 3;
  s.filename = "f";
  Transfer t(s);
  Events ev;
  t.start(ev);
  bool ended = false;
  uint64_t written = 0;
  size_t pos = 1;
  int rounds = 0;
  while (!ev.empty()) {
    if (++rounds > 100000) __builtin_trap();
    Events now;
    now.swap(ev);
    for (const Event &e : now) {
      if (ended) __builtin_trap();  // nothing after the end
      switch (e.kind) {
        case Event::kSend:
          if (!decode(e.bytes, &p)) __builtin_trap();  // we only send well-formed packets
          break;
        case Event::kWrite:
          if (e.bytes.empty() || e.bytes.size() > t.blksize()) __builtin_trap();
          written += e.bytes.size();
          break;
        case Event::kNeedData:
          if (e.size != t.blksize()) __builtin_trap();
          t.supply(std::string(written++ % 3 ? e.size : e.size / 2, 'u'), ev);
          break;
        case Event::kDone:
        case Event::kFailed: ended = true; break;
        default: break;
      }
    }
    if (!ev.empty() || ended) continue;
    if (pos + 2 > size) break;
    uint16_t port = static_cast<uint16_t>(40000 + data[pos] % 4);
    uint8_t len = data[pos + 1];
    pos += 2;
    if (len == 0xff) {
      t.on_timeout(ev);
      continue;
    }
    size_t n = std::min<size_t>(len, size - pos);
    std::string dgram(in.substr(pos, n));
    pos += n;
    t.on_datagram(port, dgram, ev);
  }
  if (ended != t.finished()) __builtin_trap();
  return 0;
}
