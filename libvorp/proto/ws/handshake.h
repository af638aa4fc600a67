// The client side of the WebSocket opening handshake over an HTTP/1.1
// upgrade: the key, the request's header lines, and the check of the
// server's 101 answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorp::ws {

// Fills n bytes; false when no randomness is to be had.
using Random = std::function<bool(unsigned char *out, size_t n)>;

// Sixteen random bytes in base64; empty when the source fails.
std::string make_key(const Random &random);

// What the server must answer to `key` in Sec-WebSocket-Accept.
std::string accept_for(std::string_view key);

// The header lines (no line ends) to add to the GET request. `protocols`
// is a comma-separated list for Sec-WebSocket-Protocol, or empty.
std::vector<std::string> upgrade_headers(std::string_view key, std::string_view protocols = {});

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// 0 when the response switches to WebSocket for our key; else a result
// code with the reason in `why`.
int check_response(int status, const HeaderList &headers, std::string_view key, std::string_view protocols,
                   std::string *why);

}  // namespace vorp::ws
