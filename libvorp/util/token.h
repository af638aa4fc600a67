// Characters of an HTTP token (header field names, auth schemes, parameter
// names) and a cursor over a header value: shared by the header parsers
// that must split the same way. Quoted strings stay with each parser, whose
// rules for them differ.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/ascii.h"

namespace vorp {

inline bool is_tchar(char c) {
  if (ascii::is_alnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

struct TokenCursor {
  std::string_view s;
  size_t p = 0;
  bool end() const { return p >= s.size(); }
  char peek(size_t k = 0) const { return p + k < s.size() ? s[p + k] : '\0'; }
  void ws() {
    while (!end() && ascii::is_blank(s[p])) ++p;
  }
  std::string_view token() {
    size_t start = p;
    while (!end() && is_tchar(s[p])) ++p;
    return s.substr(start, p - start);
  }
};

}  // namespace vorp
