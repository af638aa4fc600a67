/*
 * Turns a list of NAME=value strings into a TelnetOptions record, stopping at the first entry it
 * cannot take. parse_options hands each string to apply, which splits it at the first '=' and uses
 * parse_u16 for the two window numbers.
 */
#include "proto/telnet/options.h"

#include <charconv>
#include <string_view>

#include "proto/telnet/codes.h"
#include "util/ascii.h"

namespace vorp::telnet {

namespace {

bool parse_u16(std::string_view s, uint16_t *out) {
  unsigned v = 0;
  if (s.empty() || !ascii::is_digit(s[0])) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > 0xffff) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

bool apply(std::string_view opt, TelnetOptions *out) {
  size_t eq = opt.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = opt.substr(0, eq), value = opt.substr(eq + 1);
  if (value.empty()) return false;
  if (ascii::iequals(name, "TTYPE")) {
    out->ttype = value;
  } else if (ascii::iequals(name, "XDISPLOC")) {
    out->xdisploc = value;
  } else if (ascii::iequals(name, "NEW_ENV")) {
    // Splits at the first comma only, so A,b,c gives the name A and the value b,c; the value may
    // be empty, the name may not.
    size_t comma = value.find(',');
    if (comma == std::string_view::npos || comma == 0) return false;
    out->env.emplace_back(value.substr(0, comma), value.substr(comma + 1));
  } else if (ascii::iequals(name, "WS")) {
    size_t x = value.find_first_of("xX");
    uint16_t cols, rows;
    // Both halves are parsed before the window is touched: 80x24 gives 80 and 24, while 80x and
    // 80x24x fail.
    if (x == std::string_view::npos || !parse_u16(value.substr(0, x), &cols) || !parse_u16(value.substr(x + 1), &rows))
      return false;
    out->window = std::make_pair(cols, rows);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int parse_options(const std::vector<std::string> &list, TelnetOptions *out, std::string *bad) {
  for (const std::string &opt : list) {
    // Entries before a refused one stay applied in `out`.
    if (!apply(opt, out)) {
      *bad = opt;
      return rc::kBadOption;
    }
  }
  return rc::kOk;
}

}  // namespace vorp::telnet
