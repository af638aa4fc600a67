/*
 * Splits the still encoded path and query of an LDAP URL into a search, then decodes the pieces.
 * Splitting comes first so that an encoded "?" or "," stays part of its value. Errors return
 * kBadUrl with a reason in *why, and *out may then be partly filled.
 */
#include "proto/ldap/query.h"

#include "proto/ldap/codes.h"
#include "util/ascii.h"
#include "vorp/escape.h"

namespace vorp::ldap {

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool decoded(std::string_view in, std::string *out) {
  *out = vorp_unescape(in);
  return out->find('\0') == std::string::npos;
}

}  // namespace

int parse_query(std::string_view path, std::string_view query, LdapQuery *out, std::string *why) {
  *out = LdapQuery();
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (!decoded(path, &out->dn)) return *why = "NUL in the DN", rc::kBadUrl;
  std::vector<std::string_view> fields = split(query, '?');
  if (fields.size() > 4) return *why = "too many parts in the LDAP URL", rc::kBadUrl;
  // Missing trailing parts become empty views, so the indexes up to 3 are valid.
  fields.resize(4);
  for (std::string_view a : split(fields[0], ',')) {
    std::string name;
    if (!decoded(a, &name)) return *why = "NUL in an attribute", rc::kBadUrl;
    if (!name.empty()) out->attributes.push_back(name);
  }
  std::string scope;
  decoded(fields[1], &scope);
  if (scope.empty() || ascii::iequals(scope, "base")) out->scope = kBase;
  else if (ascii::iequals(scope, "one")) out->scope = kOne;
  else if (ascii::iequals(scope, "sub")) out->scope = kSub;
  else return *why = "bad scope \"" + scope + "\" in the LDAP URL", rc::kBadUrl;
  // An empty part keeps the default filter from LdapQuery.
  if (!fields[2].empty() && !decoded(fields[2], &out->filter)) return *why = "NUL in the filter", rc::kBadUrl;
  for (std::string_view e : split(fields[3], ',')) {
    std::string ext;
    decoded(e, &ext);
    // A leading "!" marks an extension as critical; others are ignored.
    if (!ext.empty() && ext[0] == '!') return *why = "unsupported critical extension " + ext, rc::kBadUrl;
  }
  return rc::kOk;
}

}  // namespace vorp::ldap
