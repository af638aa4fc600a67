// The request a dict:// URL makes: its path names a lookup, a match or any
// other command, with the parts separated by ':'.
#pragma once

#include <string>
#include <string_view>

namespace vorp::dict {

// From the URL path (still percent-encoded, with or without its leading
// '/'), the whole request: CLIENT, the command, QUIT, each CRLF-ended.
//   d:word[:database]                 (also define:, lookup:)  DEFINE database word
//   m:word[:database[:strategy]]      (also match:, find:)     MATCH database strategy word
//   anything else                     the decoded path, ':' read as ' '
// The default database is "!" (all, first match), the default strategy ".".
// 3 when the path is empty, a word is missing, or a decoded part holds CR,
// LF or NUL; else 0.
int build_request(std::string_view path, std::string_view client, std::string *out);

}  // namespace vorp::dict
