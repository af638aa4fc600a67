// Characters of an HTTP token (header field names, auth schemes, parameter
// names): shared by the header parsers that must split the same way.
#pragma once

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

}  // namespace vorp
