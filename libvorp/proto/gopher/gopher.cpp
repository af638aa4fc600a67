/*
 * Builds the single request line from path and query, decoding both before the check for CR, LF
 * and NUL so that percent-encoded ones are caught too.
 */
#include "proto/gopher/gopher.h"

#include "vorp/escape.h"

namespace vorp::gopher {

int build_request(std::string_view path, std::string_view query, std::string *out) {
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (!path.empty()) path.remove_prefix(1);  // the item type
  std::string selector = vorp_unescape(path);
  if (!query.empty()) selector += "?" + vorp_unescape(query);
  if (selector.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return 3;
  *out = selector + "\r\n";
  return 0;
}

}  // namespace vorp::gopher
