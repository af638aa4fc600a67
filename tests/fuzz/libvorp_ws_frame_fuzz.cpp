// Fuzzes the WebSocket frame decoder: the first byte picks the feeding step
// and the message bound, the rest is what the server sends after the
// handshake. Checks that what it asks us to send is a valid masked control
// frame and that messages keep their bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/ws/frame.h"

using namespace vorp::ws;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t step = (data[0] & 15) + 1;
  DecoderLimits limits;
  limits.max_message = (data[0] & 16) ? 64 : 4096;
  unsigned char counter = data[0];
  Decoder d([&](unsigned char *out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = counter++;
    return true;
  }, limits);
  std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
  bool ended = false;
  for (size_t pos = 0; pos < in.size(); pos += step) {
    WsEvents ev;
    d.feed(in.substr(pos, step), ev);
    for (const WsEvent &e : ev) {
      if (ended) __builtin_trap();
      switch (e.kind) {
        case WsEvent::kMessage:
          if (e.data.size() > limits.max_message) __builtin_trap();
          if (e.type == Opcode::kText && !valid_utf8(e.data)) __builtin_trap();
          break;
        case WsEvent::kSend: {
          const std::string &f = e.data;
          if (f.size() < 6 || !(f[0] & 0x80) || !(f[0] & 8) || (f[1] & 0x7f) > 125) __builtin_trap();
          if (static_cast<size_t>(f[1] & 0x7f) + 6 != f.size() || !(f[1] & 0x80)) __builtin_trap();
          break;
        }
        case WsEvent::kClose:
        case WsEvent::kError: ended = true; break;
      }
    }
    if (ended != d.done()) __builtin_trap();
  }
  return 0;
}
