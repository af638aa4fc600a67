// Fuzzes the LDAP core: the input as a filter text (what encodes must be one
// whole BER element), and as the server's byte stream to the client (the
// first byte picks the feeding step and whether it binds first).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/ldap/ber.h"
#include "proto/ldap/client.h"
#include "proto/ldap/filter.h"

using namespace vorp::ldap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);

  BerWriter w;
  if (encode_filter(in, &w) && ber_frame(w.bytes(), SIZE_MAX) != static_cast<int64_t>(w.bytes().size()))
    __builtin_trap();

  LdapSettings s;
  if (data[0] & 16) s.user = "cn=fuzz";
  s.query.dn = "dc=x";
  s.max_message = 4096;
  Client c(s);
  LdapEvents ev;
  c.start(ev);
  size_t step = (data[0] & 15) + 1;
  bool ended = false;
  for (size_t pos = 0; pos <= in.size(); pos += step) {
    for (const LdapEvent &e : ev) {
      if (ended) __builtin_trap();  // nothing after the end
      if (e.kind == LdapEvent::kDone || e.kind == LdapEvent::kFailed) ended = true;
      if (e.kind == LdapEvent::kWrite && e.bytes.compare(0, 4, "DN: ") != 0) __builtin_trap();
    }
    ev.clear();
    if (pos < in.size()) c.on_bytes(in.substr(pos, step), ev);
  }
  c.closed(ev);
  if (!c.finished()) __builtin_trap();
  return 0;
}
