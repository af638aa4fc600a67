// Fuzzes the TELNET -t option parser and the negotiator: the input up to
// the first NUL is a list of -t values (one a line) that configures the
// negotiator; the rest is the server's byte stream, fed in steps that the
// first option line's length picks. What we answer must be whole commands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/telnet/negotiate.h"
#include "proto/telnet/options.h"

using namespace vorp::telnet;

namespace {

// Every answer is IAC verb option, or IAC SB option ... IAC SE with IAC
// doubled inside.
void check_reply(std::string_view r) {
  size_t i = 0;
  while (i < r.size()) {
    if (static_cast<uint8_t>(r[i]) != kIac || i + 2 >= r.size()) __builtin_trap();
    uint8_t v = static_cast<uint8_t>(r[i + 1]);
    if (v >= kWill && v <= kDont) {
      i += 3;
      continue;
    }
    if (v != kSb) __builtin_trap();
    i += 3;
    for (;;) {
      if (i + 1 >= r.size()) __builtin_trap();
      if (static_cast<uint8_t>(r[i]) == kIac) {
        uint8_t n = static_cast<uint8_t>(r[i + 1]);
        i += 2;
        if (n == kSe) break;
        if (n != kIac) __builtin_trap();
      } else {
        ++i;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  size_t nul = in.find('\0');
  std::string_view opts = in.substr(0, nul);
  std::string_view stream = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  std::vector<std::string> list;
  while (!opts.empty()) {
    size_t nl = opts.find('\n');
    list.emplace_back(opts.substr(0, nl));
    opts = nl == std::string_view::npos ? std::string_view() : opts.substr(nl + 1);
  }
  TelnetOptions o;
  std::string bad;
  if (parse_options(list, &o, &bad) != 0) {
    bool found = false;
    for (const std::string &s : list) found = found || s == bad;
    if (!found) __builtin_trap();
    return 0;
  }
  size_t step = list.empty() ? 1 : list[0].size() % 9 + 1;
  Negotiator n(o);
  std::string out, reply;
  for (size_t pos = 0; pos < stream.size(); pos += step) {
    n.feed(stream.substr(pos, step), &out, &reply);
    if (pos % 5 == 0) n.set_window(static_cast<uint16_t>(pos), 255, &reply);
  }
  if (out.size() > stream.size()) __builtin_trap();
  check_reply(reply);
  std::string esc = Negotiator::escape(out);
  std::string back, none;
  Negotiator plain(TelnetOptions{});
  plain.feed(esc, &back, &none);
  if (back != out || !none.empty()) __builtin_trap();  // escaping round-trips
  return 0;
}
