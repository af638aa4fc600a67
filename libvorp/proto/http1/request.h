// HTTP/1.x request head writer: the library's own headers merged with the
// caller's, no I/O.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorp::http1 {

struct RequestHead {
  std::string method;
  std::string target;
  int version = 11;  // 10 or 11
  // The library's own headers, in sending order.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Custom header lines: "Name: value" replaces the library's header of that
// name or adds one; "Name:" removes the library's header; "Name;" sends the
// header with an empty value. Lines without ':' or ';' are ignored.
std::string write_request_head(const RequestHead &head, const std::vector<std::string> &custom);

// True when the custom lines set or remove a header of this name.
bool custom_has(const std::vector<std::string> &custom, std::string_view name);
// The value a custom line gives the header `name`, if any line sets it.
const std::string *custom_value(const std::vector<std::string> &custom, std::string_view name,
                                std::string *scratch);

// The header fields write_request_head sends for these, in sending order
// (a "Name;" line gives an empty value).
std::vector<std::pair<std::string, std::string>> sent_fields(
    const RequestHead &head, const std::vector<std::string> &custom);

}  // namespace vorp::http1
