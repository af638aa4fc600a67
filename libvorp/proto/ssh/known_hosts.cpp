/*
 * Reads known-hosts text into the list of keys that apply to one host, then judges the key a
 * server presents against that list or against a pinned fingerprint. known_keys() splits each line
 * into fields, matches the host field by pattern or by salted hash, and keeps the entries whose
 * blob agrees with the stated type. check_host_key() draws the verdict from that list, and
 * hostkey_methods() draws the algorithms to ask for. No state is kept between calls.
 */
#include "proto/ssh/known_hosts.h"

#include "auth/hash.h"
#include "proto/sasl/base64.h"
#include "proto/sasl/crypto.h"
#include "util/ascii.h"

namespace vorp::ssh {

namespace {

// Shell-style: '*' any run, '?' one character; case does not matter.
bool glob_match(std::string_view pat, std::string_view name) {
  // `star` is the last '*' met and `mark` the place in the name up to which it reaches. On a
  // mismatch that star takes one more character and matching resumes behind it, without recursion.
  // With "*.b" and "a.c.b" the first '.' matches, 'b' fails on 'c', and the star grows until it
  // covers "a.c".
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || ascii::lower(pat[p]) == ascii::lower(name[n]))) {
      ++p, ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// "|1|salt|hash": HMAC-SHA1 of the name under the salt.
bool hashed_match(std::string_view entry, std::string_view name) {
  // hosts_match() has seen the "|1|", so there are three characters to remove.
  entry.remove_prefix(3);
  size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = sasl::base64_decode(entry.substr(0, bar));
  auto hash = sasl::base64_decode(entry.substr(bar + 1));
  if (!salt || !hash) return false;
  std::string mac = sasl::hmac(sasl::Digest::kSha1, *salt, name);
  // The empty test keeps a failed HMAC from equalling an empty decoded hash.
  return !mac.empty() && sasl::same_bytes(mac, *hash);
}

// The host field: comma-separated patterns, '!' negating; one negated
// match rules the line out.
bool hosts_match(std::string_view field, std::string_view name) {
  // A hashed field is taken whole, as one name, and is not split at commas.
  if (field.substr(0, 3) == "|1|") return hashed_match(field, name);
  bool hit = false;
  while (!field.empty()) {
    size_t comma = field.find(',');
    std::string_view pat = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    bool neg = !pat.empty() && pat[0] == '!';
    if (neg) pat.remove_prefix(1);
    if (glob_match(pat, name)) {
      // This overrides an earlier hit: "*.lan,!db.lan" does not match db.lan.
      if (neg) return false;
      hit = true;
    }
  }
  return hit;
}

// Returns a view into the caller's text and moves *line past it. An empty result means that no
// field is left.
std::string_view next_field(std::string_view *line) {
  size_t s = line->find_first_not_of(" \t");
  if (s == std::string_view::npos) {
    *line = {};
    return {};
  }
  line->remove_prefix(s);
  size_t e = line->find_first_of(" \t");
  std::string_view f = line->substr(0, e);
  line->remove_prefix(e == std::string_view::npos ? line->size() : e);
  return f;
}

std::string unpadded_base64(std::string_view bytes) {
  std::string b = auth::base64_encode(bytes);
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

}  // namespace

std::vector<KnownKey> known_keys(std::string_view text, std::string_view host, int port) {
  // Hashed entries depend on the exact bytes, so the name must be lower case here; glob_match()
  // would ignore case anyway. "Db.lan" at port 2222 becomes "[db.lan]:2222", and the brackets are
  // plain characters to the matcher.
  std::string name = ascii::lowered(std::string(host));
  if (port != 22) name = "[" + name + "]:" + std::to_string(port);
  std::vector<KnownKey> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view first = next_field(&line);
    if (first.empty() || first[0] == '#') continue;
    bool revoked = false;
    if (first[0] == '@') {
      if (first != "@revoked") continue;  // CA lines vouch for certificates only
      revoked = true;
      first = next_field(&line);
    }
    std::string_view type = next_field(&line);
    std::string_view key = next_field(&line);
    if (type.empty() || key.empty() || !hosts_match(first, name)) continue;
    auto blob = sasl::base64_decode(key);
    // Bad base64 or a blob of another type drops this line only. A blob too short to name a type
    // gives "", which never equals the non-empty field.
    if (!blob || key_type(*blob) != type) continue;
    out.push_back({std::string(type), std::move(*blob), revoked});
  }
  return out;
}

HostCheck check_host_key(const std::vector<KnownKey> &known, std::string_view blob) {
  std::string type = key_type(blob);
  bool same_type = false, match = false;
  for (const KnownKey &k : known) {
    // The whole list is read before a match is reported, so a revocation wins even when it stands
    // after a good entry. Revoked entries count for nothing else: a host with only other, revoked
    // keys is unknown, not changed.
    if (k.blob == blob && k.revoked) return HostCheck::kRevoked;
    if (k.revoked) continue;
    if (k.blob == blob) match = true;
    if (k.type == type) same_type = true;
  }
  if (match) return HostCheck::kMatch;
  return same_type ? HostCheck::kChanged : HostCheck::kUnknown;
}

std::string key_type(std::string_view blob) {
  if (blob.size() < 4) return "";
  // The length is big-endian: 00 00 00 0b is 11, the size of "ssh-ed25519".
  size_t len = (static_cast<size_t>(static_cast<unsigned char>(blob[0])) << 24) |
               (static_cast<size_t>(static_cast<unsigned char>(blob[1])) << 16) |
               (static_cast<size_t>(static_cast<unsigned char>(blob[2])) << 8) |
               static_cast<size_t>(static_cast<unsigned char>(blob[3]));
  // The size test above keeps this subtraction from wrapping round.
  if (len > blob.size() - 4 || len > 64) return "";
  return std::string(blob.substr(4, len));
}

std::string hostkey_methods(const std::vector<KnownKey> &known) {
  std::string out;
  auto add = [&out](std::string_view m) {
    std::string item(m);
    // Commas on both sides make this compare whole names, not parts of longer ones.
    if (("," + out + ",").find("," + item + ",") != std::string::npos) return;
    if (!out.empty()) out += ",";
    out += item;
  };
  for (const KnownKey &k : known) {
    if (k.revoked) continue;
    // One ssh-rsa entry gives "rsa-sha2-512,rsa-sha2-256,ssh-rsa", the older signature last.
    if (k.type == "ssh-rsa") {
      // The same key signs with either SHA-2 algorithm.
      add("rsa-sha2-512");
      add("rsa-sha2-256");
    }
    add(k.type);
  }
  return out;
}

std::string sha256_fingerprint(std::string_view blob) {
  return "SHA256:" + unpadded_base64(auth::digest(auth::Hash::kSha256, blob));
}

bool sha256_pin_matches(std::string_view pin, std::string_view blob) {
  if (pin.substr(0, 7) == "SHA256:") pin.remove_prefix(7);
  while (!pin.empty() && pin.back() == '=') pin.remove_suffix(1);
  // A pin of nothing but prefix or padding is empty by now and must match no key.
  return !pin.empty() && pin == unpadded_base64(auth::digest(auth::Hash::kSha256, blob));
}

bool md5_pin_matches(std::string_view pin, std::string_view blob) {
  std::string want = auth::hex_digest(auth::Hash::kMd5, blob);
  // Without the empty test, an empty pin would match a digest that failed.
  return !want.empty() && ascii::lowered(std::string(pin)) == want;
}

}  // namespace vorp::ssh
