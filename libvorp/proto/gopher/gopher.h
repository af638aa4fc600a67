// The request a gopher:// or gophers:// URL makes.
#pragma once

#include <string>
#include <string_view>

namespace vorp::gopher {

// The selector line for a URL path (still percent-encoded) and query: the
// item type (the first character after the '/') is dropped, the rest is
// decoded; a query belongs to the selector, so it is put back after '?'.
// An encoded TAB (%09) stays, as it starts a search. 3 when the decoded
// selector holds CR, LF or NUL; else 0 and `out` ends with CRLF.
int build_request(std::string_view path, std::string_view query, std::string *out);

}  // namespace vorp::gopher
