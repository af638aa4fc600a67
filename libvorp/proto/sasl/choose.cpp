/*
 * Turns server lists and login options into bit sets of mechanisms and picks one from their
 * intersection. Both parsers look names up in kMechs, whose order also decides the winner in
 * choose. Each step in choose only removes bits, so nothing the server did not offer or the
 * options did not allow can come back.
 */
#include "proto/sasl/choose.h"

#include "proto/sasl/codes.h"
#include "proto/sasl/crypto.h"
#include "util/ascii.h"

namespace vorp::sasl {

namespace {

struct Entry {
  Mech mech;
  std::string_view name;
};

// Strongest first: the order of preference.
constexpr Entry kMechs[] = {
    {Mech::kExternal, "EXTERNAL"},       {Mech::kOauthBearer, "OAUTHBEARER"},
    {Mech::kXoauth2, "XOAUTH2"},         {Mech::kScramSha256, "SCRAM-SHA-256"},
    {Mech::kScramSha1, "SCRAM-SHA-1"},   {Mech::kDigestMd5, "DIGEST-MD5"},
    {Mech::kCramMd5, "CRAM-MD5"},        {Mech::kPlain, "PLAIN"},
    {Mech::kLogin, "LOGIN"},
};

constexpr MechSet kClearText = bit(Mech::kPlain) | bit(Mech::kLogin) | bit(Mech::kXoauth2) |
                               bit(Mech::kOauthBearer);
constexpr MechSet kBearer = bit(Mech::kXoauth2) | bit(Mech::kOauthBearer);
constexpr MechSet kNeedCrypto = bit(Mech::kScramSha256) | bit(Mech::kScramSha1) |
                                bit(Mech::kDigestMd5) | bit(Mech::kCramMd5);

}  // namespace

std::string_view mech_name(Mech m) {
  for (const Entry &e : kMechs)
    if (e.mech == m) return e.name;
  return {};
}

std::optional<Mech> mech_from_name(std::string_view name) {
  for (const Entry &e : kMechs)
    if (ascii::iequals(e.name, name)) return e.mech;
  return std::nullopt;
}

MechSet parse_mech_list(std::string_view names) {
  MechSet set = 0;
  size_t i = 0;
  while (i < names.size()) {
    while (i < names.size() && ascii::is_space(names[i])) ++i;
    size_t start = i;
    while (i < names.size() && !ascii::is_space(names[i])) ++i;
    if (i > start)
      if (auto m = mech_from_name(names.substr(start, i - start))) set |= bit(*m);
  }
  return set;
}

// Writes *out only on success. "AUTH=PLAIN;AUTH=*" leaves every mechanism allowed with PLAIN also
// marked as named, which matters to choose on an unencrypted connection. "AUTH=+LOGIN" alone
// leaves no SASL mechanism allowed, since it sets command_login and names none.
int parse_login_options(std::string_view text, LoginOptions *out) {
  LoginOptions o;
  bool said = false, star = false;
  while (!text.empty()) {
    size_t semi = text.find(';');
    std::string_view item = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
    // Empty items, as from a doubled or trailing semicolon, are skipped and do not count as having
    // said anything.
    if (item.empty()) continue;
    if (!ascii::istarts_with(item, "AUTH=")) return kBadArgument;
    std::string_view v = item.substr(5);
    if (v.empty()) return kBadArgument;
    said = true;
    if (v == "*") {
      star = true;
    } else if (ascii::iequals(v, "+LOGIN")) {
      o.command_login = true;
    } else if (ascii::iequals(v, "+APOP")) {
      o.apop = true;
    } else if (auto m = mech_from_name(v)) {
      o.named |= bit(*m);
    }
  }
  // Saying anything narrows the choice to what was said; "*" keeps every
  // mechanism open beside it.
  if (said && !star) o.allowed = o.named;
  *out = o;
  return kOk;
}

std::optional<Mech> choose(const ChoiceInput &in) {
  MechSet usable = in.offered & in.options.allowed;
  // The complement is computed as int, so the cast brings it back to the width of MechSet.
  if (!have_crypto()) usable &= MechSet(~kNeedCrypto);
  // A bearer token rules out the password mechanisms even when a password is also present. With
  // neither, only EXTERNAL can remain.
  if (in.have_bearer) {
    usable &= kBearer | bit(Mech::kExternal);
  } else {
    usable &= MechSet(~kBearer);
    if (!in.have_password) usable &= bit(Mech::kExternal);
  }
  // A certificate login only when there is a certificate or the user named it.
  if (!in.have_client_cert && !has(in.options.named, Mech::kExternal))
    usable &= MechSet(~bit(Mech::kExternal));
  if (!in.encrypted) {
    // Being named exempts a clear-text mechanism but adds none: if only PLAIN is offered without
    // TLS, the result is nothing unless the options say AUTH=PLAIN.
    usable &= MechSet(~kClearText) | in.options.named;
  }
  for (const Entry &e : kMechs)
    if (has(usable, e.mech)) return e.mech;
  return std::nullopt;
}

}  // namespace vorp::sasl
