// The search an LDAP URL names (RFC 4516): ldap://host/dn?attributes?scope?filter?extensions
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorp::ldap {

enum Scope { kBase = 0, kOne = 1, kSub = 2 };

struct LdapQuery {
  std::string dn;
  std::vector<std::string> attributes;  // empty: all user attributes
  Scope scope = kBase;
  std::string filter = "(objectClass=*)";
};

// `path` and `query` as they stand in the URL (percent-encoded, the path
// with its "/"). 0, or 3 with the reason in `why`: a bad scope, a NUL in a
// part, or a critical extension (none is supported).
int parse_query(std::string_view path, std::string_view query, LdapQuery *out, std::string *why);

}  // namespace vorp::ldap
