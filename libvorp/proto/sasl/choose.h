// Which SASL mechanism to use: the names servers offer, what the user's login
// options allow, and the choice between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorp::sasl {

enum class Mech : uint16_t {
  kExternal = 1u << 0,
  kLogin = 1u << 1,
  kPlain = 1u << 2,
  kCramMd5 = 1u << 3,
  kDigestMd5 = 1u << 4,
  kScramSha1 = 1u << 5,
  kScramSha256 = 1u << 6,
  kXoauth2 = 1u << 7,
  kOauthBearer = 1u << 8,
};

using MechSet = uint16_t;
inline constexpr MechSet kAllMechs = 0x1ff;
inline constexpr MechSet bit(Mech m) { return static_cast<MechSet>(m); }
inline constexpr bool has(MechSet s, Mech m) { return (s & bit(m)) != 0; }

// The registered name ("SCRAM-SHA-256"); the lookup ignores ASCII case.
std::string_view mech_name(Mech m);
std::optional<Mech> mech_from_name(std::string_view name);
// Names separated by blanks, as in "AUTH PLAIN LOGIN" lists; unknown names
// (mechanisms this layer does not speak) are skipped.
MechSet parse_mech_list(std::string_view names);

// What the login options ("AUTH=SCRAM-SHA-256;AUTH=PLAIN", "AUTH=*",
// "AUTH=+LOGIN") ask for.
struct LoginOptions {
  MechSet allowed = kAllMechs;  // SASL mechanisms that may be used
  MechSet named = 0;             // those the user named one by one
  bool command_login = false;    // "+LOGIN": the protocol's own login command
  bool apop = false;             // "+APOP"
};

// Parses the option text; an item other than AUTH=... gives kBadArgument.
// Unknown mechanism names are kept out of `allowed`, so naming only unknown
// ones leaves nothing to agree on.
int parse_login_options(std::string_view text, LoginOptions *out);

struct ChoiceInput {
  MechSet offered = 0;      // what the server announced
  LoginOptions options;
  bool encrypted = false;   // the connection runs over TLS
  bool have_password = false;
  bool have_bearer = false;
  bool have_client_cert = false;
};

// The strongest mechanism both sides allow, or nothing. Over an unencrypted
// connection mechanisms that send the secret itself (PLAIN, LOGIN and the
// bearer-token ones) are used only when the options name them.
std::optional<Mech> choose(const ChoiceInput &in);

}  // namespace vorp::sasl
