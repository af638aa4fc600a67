/*
 * Checks a Digest challenge, keeps the state of the current nonce and computes the answers to it.
 * A session first takes a challenge, then authorizes any number of requests with it, counting each
 * one. A challenge that arrives after an answer is a refusal unless it is marked stale, and an
 * accepted one resets the count and the session key. Failures to produce a value show up as an
 * empty string.
 */
#include "auth/digest.h"

#include <cstdio>

#include "util/ascii.h"

namespace vorp::auth {
namespace {

using ascii::iequals;

// A quoted-string for the Authorization header.
void put_quoted(std::string *out, std::string_view name, std::string_view value) {
  *out += name;
  *out += "=\"";
  // Escapes only quotes and backslashes: a"b is written as a\"b. Line breaks pass through, so
  // header_safe() has to refuse them beforehand.
  for (char c : value) {
    if (c == '"' || c == '\\') *out += '\\';
    *out += c;
  }
  *out += '"';
}

}  // namespace

DigestResult parse_digest(const Challenge &ch, DigestChallenge *out) {
  if (ch.scheme != "digest") return DigestResult::kMalformed;
  DigestChallenge d;
  const std::string *nonce = ch.param("nonce");
  const std::string *realm = ch.param("realm");
  // An empty realm is accepted, but the parameter must be present; the nonce must also have text.
  if (!nonce || nonce->empty() || !realm) return DigestResult::kMalformed;
  d.nonce = *nonce;
  d.realm = *realm;
  if (const std::string *v = ch.param("opaque")) d.opaque = *v;
  if (const std::string *v = ch.param("stale")) d.stale = iequals(*v, "true");
  if (const std::string *v = ch.param("userhash")) d.userhash = iequals(*v, "true");
  if (const std::string *v = ch.param("algorithm")) {
    d.algorithm = *v;
    std::string_view a = *v;
    // "MD5-sess" sets the flag and leaves "MD5" for the comparison, while d.algorithm keeps the
    // full spelling to send back. Without the parameter the hash stays MD5.
    if (a.size() > 5 && iequals(a.substr(a.size() - 5), "-sess")) {
      d.sess = true;
      a.remove_suffix(5);
    }
    if (iequals(a, "MD5"))
      d.hash = Hash::kMd5;
    else if (iequals(a, "SHA-256"))
      d.hash = Hash::kSha256;
    else
      return DigestResult::kUnsupported;
  }
  // Unknown values in the list are skipped as long as one known value is there. No qop at all is
  // fine and selects the shorter response formula.
  if (const std::string *v = ch.param("qop")) {
    std::string_view list = *v;
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      item = ascii::trim(item);
      if (iequals(item, "auth"))
        d.qop_auth = true;
      else if (iequals(item, "auth-int"))
        d.qop_auth_int = true;
    }
    if (!d.qop_auth && !d.qop_auth_int) return DigestResult::kUnsupported;
  }
  // These strings are echoed in the answer, so a line break in one would end the header early.
  for (const std::string *s : {&d.nonce, &d.realm, &d.opaque, &d.algorithm})
    if (!header_safe(*s)) return DigestResult::kMalformed;
  *out = std::move(d);
  return DigestResult::kOk;
}

DigestResult DigestSession::on_challenge(const Challenge &ch) {
  DigestChallenge d;
  DigestResult r = parse_digest(ch, &d);
  // A challenge that does not parse leaves the session as it was.
  if (r != DigestResult::kOk) return r;
  // Having answered, a fresh challenge means the credentials were wrong,
  // unless the server says only the nonce went stale.
  if (answered_ && !d.stale) return DigestResult::kRejected;
  ch_ = std::move(d);
  have_ = true;
  answered_ = false;
  // The count and the -sess key belong to one nonce, so both start afresh with the new one.
  nc_ = 0;
  sess_ha1_.clear();
  return DigestResult::kOk;
}

std::string DigestSession::authorize(const DigestRequest &req) {
  if (!have_ || !header_safe(req.user) || !header_safe(req.uri)) return {};
  std::string cnonce(req.cnonce);
  if (cnonce.empty()) {
    unsigned char raw[16];
    if (!random_bytes(raw, sizeof raw)) return {};
    // 16 random bytes become 32 hex digits.
    cnonce = to_hex(std::string_view(reinterpret_cast<char *>(raw), sizeof raw));
  }
  const Hash h = ch_.hash;
  const bool use_qop = ch_.qop_auth || ch_.qop_auth_int;
  // auth-int only when auth is not offered: it needs the whole body.
  const bool int_qop = !ch_.qop_auth && ch_.qop_auth_int;
  const char *qop = int_qop ? "auth-int" : "auth";

  std::string a1 = std::string(req.user) + ":" + ch_.realm + ":" + std::string(req.password);
  std::string ha1 = hex_digest(h, a1);
  // An empty digest means hashing failed; nothing has been counted or marked as answered yet.
  if (ha1.empty()) return {};
  if (ch_.sess) {
    // Computed once per nonce and kept: later requests bring other cnonces, but the key stays tied
    // to the first.
    if (sess_ha1_.empty()) {
      sess_ha1_ = hex_digest(h, ha1 + ":" + ch_.nonce + ":" + cnonce);
    }
    ha1 = sess_ha1_;
  }
  std::string a2 = std::string(req.method) + ":" + std::string(req.uri);
  // The body's hash becomes part of the response, so the caller must pass exactly the body it
  // sends.
  if (int_qop) a2 += ":" + hex_digest(h, req.body);
  std::string ha2 = hex_digest(h, a2);

  char nc[9];
  // Raised before use, so the first request on a nonce carries 00000001. Eight hex digits and the
  // NUL fill the buffer exactly.
  ++nc_;
  std::snprintf(nc, sizeof nc, "%08x", unsigned(nc_));
  std::string response =
      use_qop
          ? hex_digest(h, ha1 + ":" + ch_.nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2)
          : hex_digest(h, ha1 + ":" + ch_.nonce + ":" + ha2);

  std::string user(req.user);
  // Only the username field gets the hash; the response above was computed from the plain name.
  if (ch_.userhash) user = hex_digest(h, user + ":" + ch_.realm);

  std::string out = "Digest ";
  put_quoted(&out, "username", user);
  out += ", ";
  put_quoted(&out, "realm", ch_.realm);
  out += ", ";
  put_quoted(&out, "nonce", ch_.nonce);
  out += ", ";
  put_quoted(&out, "uri", req.uri);
  // Sent only if the server named an algorithm, and without quotes, like qop and nc below.
  if (!ch_.algorithm.empty()) {
    out += ", algorithm=";
    out += ch_.algorithm;
  }
  out += ", ";
  put_quoted(&out, "response", response);
  if (!ch_.opaque.empty()) {
    out += ", ";
    put_quoted(&out, "opaque", ch_.opaque);
  }
  if (use_qop) {
    out += ", qop=";
    out += qop;
    out += ", nc=";
    out += nc;
    out += ", ";
    put_quoted(&out, "cnonce", cnonce);
  }
  if (ch_.userhash) out += ", userhash=true";
  // Set only once a value exists, so an earlier failure does not make the next challenge look like
  // a refusal.
  answered_ = true;
  return out;
}

}  // namespace vorp::auth
