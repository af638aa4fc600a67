// Cookie-file text from disk: any bytes must parse or be refused, and what
// is kept must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cookie/cookie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace vorp::cookie;
  std::string_view in(reinterpret_cast<const char *>(data), size);
  Cookie c;
  if (parse_cookie_line(in, &c) == LineResult::kCookie) {
    Cookie again;
    if (parse_cookie_line(format_cookie_line(c), &again) != LineResult::kCookie) __builtin_trap();
    if (again.name != c.name || again.value != c.value || again.domain != c.domain ||
        again.path != c.path || again.expires != c.expires || again.secure != c.secure ||
        again.tailmatch != c.tailmatch || again.http_only != c.http_only)
      __builtin_trap();
  }
  constexpr int64_t now = 1767225600;
  CookieStore store;
  store.load_text(in, size % 2 == 0, now);
  std::string text = store.save_text(now);
  CookieStore back;
  back.load_text(text, false, now);
  if (back.save_text(now) != text) __builtin_trap();
  store.header_for({"h.test", "/", true}, now);
  return 0;
}
