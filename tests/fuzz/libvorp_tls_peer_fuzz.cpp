// Hostile peer bytes into a client handshake, and hostile session-file data
// into the session store: neither may crash or report success wrongly.
#include <cstdint>
#include <memory>
#include <string>

#include "tls/tls.h"

using namespace vorp::tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::shared_ptr<TlsContext> ctx = [] {
    TlsConfig c;
    c.verify_peer = c.verify_host = false;
    c.alpn = {"http/1.1"};
    std::shared_ptr<TlsContext> out;
    std::string err;
    TlsContext::create(c, &out, &err);
    return out;
  }();
  if (!ctx) return 0;
  std::unique_ptr<TlsSession> s;
  std::string err;
  if (TlsSession::create(ctx, "localhost", 443, nullptr, &s, &err) != kTlsOk) return 0;
  s->handshake();
  s->take_out();
  // Deliver in two pieces, so that record reassembly is exercised too.
  size_t half = size / 2;
  s->feed_in(data, half);
  int rc = s->handshake();
  s->feed_in(data + half, size - half);
  rc = s->handshake();
  if (rc == kTlsOk) __builtin_trap();  // no certificate was ever sent legitimately
  s->feed_eof();
  uint8_t buf[256];
  size_t got;
  s->read(buf, sizeof buf, &got);

  TlsSessionStore store;
  std::string_view all(reinterpret_cast<const char *>(data), size);
  if (size >= 48) store.import(all.substr(0, 48), all.substr(48), 0);
  return 0;
}
