/*
 * Parses authentication challenges into a list, ranks them to choose one to answer, and builds
 * Basic and Bearer values. One header can hold several challenges, and commas separate both
 * challenges and parameters, so the parser looks ahead to tell a new scheme from another
 * parameter. The chosen result points into the caller's list instead of copying from it. Two
 * separate helpers decide whether credentials may go to another endpoint and hide them in header
 * text meant for display.
 */
#include "auth/auth.h"

#include "auth/digest.h"
#include "auth/hash.h"
#include "util/ascii.h"
#include "util/token.h"

namespace vorp::auth {
namespace {

using ascii::iequals;
using ascii::lower;

bool is_t68char(char c) {
  return ascii::is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

using Cursor = TokenCursor;

// Token68 right at the cursor, ending the challenge: its length, or 0.
size_t token68_at(const Cursor &c) {
  // Padding may follow only after at least one token68 character, and a comma or the end must come
  // next. "abc==" gives 5, while realm="x" gives 0 because a quote follows the '=', so it is read
  // as a parameter.
  size_t q = c.p;
  while (q < c.s.size() && is_t68char(c.s[q])) ++q;
  if (q == c.p) return 0;
  while (q < c.s.size() && c.s[q] == '=') ++q;
  size_t len = q - c.p;
  while (q < c.s.size() && (c.s[q] == ' ' || c.s[q] == '\t')) ++q;
  return (q == c.s.size() || c.s[q] == ',') ? len : 0;
}

// True when the cursor is at "token OWS =" (an auth-param).
bool param_at(const Cursor &c) {
  // Looks ahead on a copy, so the caller's cursor stays at the name.
  Cursor t = c;
  if (t.token().empty()) return false;
  t.ws();
  return t.peek() == '=';
}

// The caller must have seen the opening quote, as it is skipped unchecked.
bool quoted(Cursor &c, std::string *out) {
  ++c.p;  // opening quote
  while (!c.end()) {
    char ch = c.s[c.p++];
    if (ch == '"') return true;
    if (ch == '\\') {
      if (c.end()) return false;
      ch = c.s[c.p++];
    }
    // Tested after the backslash is resolved, so an escaped line break is refused too.
    if (ch == '\r' || ch == '\n' || ch == '\0') return false;
    *out += ch;
  }
  return false;  // unterminated
}

}  // namespace

// With duplicate names the first one wins. The pointer is good only while the challenge and its
// parameters stay unchanged.
const std::string *Challenge::param(std::string_view name) const {
  for (const Param &p : params)
    if (iequals(p.name, name)) return &p.value;
  return nullptr;
}

bool parse_challenges(std::string_view value, std::vector<Challenge> *out) {
  if (value.size() > kMaxChallengeHeader) return false;
  Cursor c{value};
  for (;;) {
    // Empty list elements are allowed.
    for (;;) {
      c.ws();
      if (c.peek() != ',') break;
      ++c.p;
    }
    if (c.end()) return true;
    std::string_view scheme = c.token();
    if (scheme.empty()) return false;
    // Counts what earlier headers already put in `out`, so the limit covers the whole response.
    if (out->size() >= kMaxChallenges) return false;
    Challenge ch;
    ch.scheme.reserve(scheme.size());
    for (char x : scheme) ch.scheme += lower(x);
    c.ws();
    // Zero means no token68, and the rest is then read as parameters.
    if (size_t n = c.peek() == ',' ? 0 : token68_at(c)) {
      ch.token68 = std::string(value.substr(c.p, n));
      c.p += n;
      out->push_back(std::move(ch));
      continue;
    }
    // Parameters until one that is not "name=" (the next challenge's scheme).
    for (;;) {
      c.ws();
      if (c.end() || c.peek() == ',') {
        // Skip commas, then decide what follows.
        while (!c.end() && (c.peek() == ',' || c.peek() == ' ' || c.peek() == '\t')) ++c.p;
        // After a comma, "name =" continues this challenge and other text starts a new one. In
        // "Digest qop=auth, Basic realm=x" the word after "Basic" is not '=', so the Digest
        // challenge ends there.
        if (c.end() || !param_at(c)) break;
      }
      std::string_view name = c.token();
      if (name.empty()) return false;
      c.ws();
      if (c.peek() != '=') return false;
      ++c.p;
      c.ws();
      Param prm;
      for (char x : name) prm.name += lower(x);
      if (c.peek() == '"') {
        if (!quoted(c, &prm.value)) return false;
      } else {
        std::string_view v = c.token();
        if (v.empty()) return false;
        prm.value = std::string(v);
      }
      // Bounds the memory that one challenge can take.
      if (ch.params.size() >= 64) return false;
      ch.params.push_back(std::move(prm));
      c.ws();
      if (!c.end() && c.peek() != ',') return false;
    }
    // Reached only when all parameters parsed, so a half-read challenge is not handed out. A bare
    // scheme arrives here with no parameters.
    out->push_back(std::move(ch));
  }
}

// User "a" with password "b" encodes "a:b" and gives "Basic YTpi".
std::string basic_value(std::string_view user, std::string_view password) {
  std::string raw;
  raw.reserve(user.size() + 1 + password.size());
  raw += user;
  raw += ':';
  raw += password;
  return "Basic " + base64_encode(raw);
}

std::string bearer_value(std::string_view token) { return "Bearer " + std::string(token); }

bool header_safe(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// Higher rank wins, and the strict comparison keeps the first of equals. The result points into
// `offered`, which must outlive it and stay unchanged.
Choice pick_method(const std::vector<Challenge> &offered, uint32_t allowed) {
  Choice best;
  int best_rank = 0;
  for (const Challenge &ch : offered) {
    int rank = 0;
    uint32_t m = 0;
    if (ch.scheme == "digest" && (allowed & kDigest)) {
      DigestChallenge d;
      // A Digest challenge that cannot be answered keeps rank 0, so a Basic or Bearer one beside
      // it can still be chosen.
      if (parse_digest(ch, &d) == DigestResult::kOk) {
        m = kDigest;
        rank = d.hash == Hash::kSha256 ? 5 : 4;
      }
    } else if (ch.scheme == "bearer" && (allowed & kBearer)) {
      m = kBearer;
      rank = 3;
    } else if (ch.scheme == "basic" && (allowed & kBasic)) {
      m = kBasic;
      rank = 2;
    }
    if (rank > best_rank) {
      best_rank = rank;
      best.method = m;
      best.challenge = &ch;
    }
  }
  return best;
}

bool may_send_credentials(const Endpoint &origin, const Endpoint &target, bool trusted) {
  if (trusted) return true;
  // One trailing dot is ignored, so "example.com." and "example.com" count as the same host.
  auto host = [](std::string_view h) {
    if (!h.empty() && h.back() == '.') h.remove_suffix(1);
    return h;
  };
  // Ports are compared as plain numbers, so both endpoints must state a default port in the same
  // way.
  return iequals(origin.scheme, target.scheme) && iequals(host(origin.host), host(target.host)) &&
         origin.port == target.port;
}

std::string redact_credentials(std::string_view head) {
  std::string out;
  out.reserve(head.size());
  while (!head.empty()) {
    size_t nl = head.find('\n');
    // The last line may lack a newline; it then takes all that is left.
    std::string_view line = head.substr(0, nl == std::string_view::npos ? head.size() : nl + 1);
    head.remove_prefix(line.size());
    std::string_view body = line, end;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    // Holds the line's own ending, appended unchanged after the replacement.
    end = line.substr(body.size());
    size_t colon = body.find(':');
    std::string_view name = colon == std::string_view::npos ? body : body.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (colon == std::string_view::npos ||
        !(iequals(name, "Authorization") || iequals(name, "Proxy-Authorization"))) {
      out += line;
      continue;
    }
    // Keep the name, the blanks and the scheme when a credential follows it.
    size_t v = colon + 1;
    while (v < body.size() && (body[v] == ' ' || body[v] == '\t')) ++v;
    // An empty value has nothing to hide.
    if (v == body.size()) {
      out += line;
      continue;
    }
    size_t sp = body.find_first_of(" \t", v);
    size_t keep = v;
    if (sp != std::string_view::npos) {
      // Without a second word there is no scheme to show, so the only word is hidden as well:
      // "Authorization: abc" becomes "Authorization: [redacted]".
      size_t cred = body.find_first_not_of(" \t", sp);
      if (cred != std::string_view::npos) keep = cred;
    }
    out += body.substr(0, keep);
    out += "[redacted]";
    out += end;
  }
  return out;
}

}  // namespace vorp::auth
