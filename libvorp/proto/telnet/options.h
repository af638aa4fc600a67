// The values a user gives with -t NAME=value, as one record: what we answer
// when the server asks for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorp::telnet {

struct TelnetOptions {
  std::string ttype;     // TTYPE=vt100
  std::string xdisploc;  // XDISPLOC=host:0
  std::vector<std::pair<std::string, std::string>> env;  // NEW_ENV=name,value (repeatable)
  std::optional<std::pair<uint16_t, uint16_t>> window;    // WS=80x24: columns, rows
};

// 0, or 49 with the offending option in `bad`. Names are matched without
// regard to case; a later TTYPE, XDISPLOC or WS replaces an earlier one.
int parse_options(const std::vector<std::string> &list, TelnetOptions *out, std::string *bad);

}  // namespace vorp::telnet
