// Set-Cookie values from a hostile server, fed into a store and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cookie/cookie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vorp::cookie;
  std::string_view in(reinterpret_cast<const char *>(data), size);
  // First line: request host and path; every further line is one header.
  size_t nl = in.find('\n');
  std::string_view target = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  size_t sp = target.find(' ');
  Origin origin{target.substr(0, sp), sp == std::string_view::npos ? "/" : target.substr(sp + 1),
                size % 2 == 0};
  CookieStore store;
  constexpr int64_t now = 1767225600;
  while (!in.empty()) {
    nl = in.find('\n');
    store.set_from_header(in.substr(0, nl), origin, now);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  }
  std::string header = store.header_for(origin, now);
  if (header.size() > kMaxCookieHeader) __builtin_trap();
  // What we write must read back as the same store.
  std::string text = store.save_text(now);
  CookieStore back;
  back.load_text(text, false, now);
  if (back.save_text(now) != text) __builtin_trap();
  return 0;
}
