// Search filters from their text form (RFC 4515) to BER (RFC 4511 4.5.1):
// and, or, not, equality, substrings, >=, <=, ~= and presence, with \XX
// escapes in values. Extensible matches are not supported.
#pragma once

#include <string_view>

#include "proto/ldap/ber.h"

namespace vorp::ldap {

// False (nothing useful written) for a malformed filter. A filter without
// its outer parentheses ("cn=ann") is taken as if it had them.
bool encode_filter(std::string_view text, BerWriter *w);

}  // namespace vorp::ldap
