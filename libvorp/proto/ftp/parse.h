// Arguments of FTP replies and commands: reading what a server says about
// data connections, paths, sizes and times, and writing PORT and EPRT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorp::ftp {

struct HostPort {
  std::string host;  // a numeric address, or empty when the reply names none
  int port = 0;
};

// 227: the first "h1,h2,h3,h4,p1,p2" in the text, with or without brackets.
std::optional<HostPort> parse_pasv(std::string_view text);
// 229: "(|||port|)" with any printable delimiter; the host is empty.
std::optional<HostPort> parse_epsv(std::string_view text);

// PORT and EPRT arguments for a numeric address; none when the address is not
// numeric (or, for PORT, not IPv4) or the port is out of range.
std::optional<std::string> port_argument(std::string_view address, int port);
std::optional<std::string> eprt_argument(std::string_view address, int port);

// 257: the quoted path, with doubled quotes made single.
std::optional<std::string> parse_pwd(std::string_view text);
// 213 to SIZE: a decimal size.
std::optional<int64_t> parse_size(std::string_view text);
// 213 to MDTM: "YYYYMMDDHHMMSS" (fraction ignored), in seconds since 1970 UTC.
std::optional<int64_t> parse_mdtm(std::string_view text);
// 150: the size in "(N bytes)", when the server gives one.
std::optional<int64_t> parse_size_hint(std::string_view text);

}  // namespace vorp::ftp
