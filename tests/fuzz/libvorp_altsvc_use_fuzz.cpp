// Fuzzes what a connection makes of an Alt-Svc header: the cache takes the
// header for an origin, the next connection looks up an h3 alternative and
// goes where it says. The destination must be something the resolver and
// the connect job can take, whatever the header held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "altsvc/altsvc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const char *const kOrigins[] = {"example.test", "[::1]", "127.0.0.1", "Mixed.Case.test."};
  const char *origin = kOrigins[data[0] % 4];
  int port = data[0] & 4 ? 443 : 8443;
  std::string header(reinterpret_cast<const char *>(data + 1), size - 1);
  vorp::altsvc::Cache cache;
  cache.update("h2", origin, port, header, 1000);
  const vorp::altsvc::Entry *e = cache.lookup(origin, port, {"h3"}, 1001);
  if (!e) return 0;
  if (e->dst_alpn != "h3") std::abort();
  std::string host;
  int to_port = 0;
  std::string bare = origin;
  if (bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  vorp::altsvc::destination(*e, bare, port, &host, &to_port);
  if (to_port < 1 || to_port > 65535 || host.empty()) std::abort();
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == ':';
    if (!ok) std::abort();
  }
  // The file keeps what the cache learnt, and reads it back the same.
  vorp::altsvc::Cache again;
  again.load_text(cache.save_text(1001), 1001);
  const vorp::altsvc::Entry *f = again.lookup(origin, port, {"h3"}, 1001);
  if (!f || f->dst_host != e->dst_host || f->dst_port != e->dst_port) std::abort();
  return 0;
}
