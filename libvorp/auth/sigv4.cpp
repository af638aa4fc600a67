/*
 * Signs a request by reducing it to a canonical text, hashing that, and signing the hash with a
 * key derived from secret, day, region and service. sigv4_sign drives the work: it settles region
 * and service, then date and payload hash, then assembles headers, path and query with the helpers
 * above it. The receiver rebuilds the same text from what arrives, so one differing byte in the
 * normalizing breaks the signature. The time comes in with the request; sigv4_now() and its
 * replaceable clock serve whoever fills that in.
 */
#include "auth/sigv4.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "auth/auth.h"
#include "auth/hash.h"
#include "util/ascii.h"

namespace vorp::auth {
namespace {

using ascii::lowered;
using ascii::uppered;

// Accepts 1 to 64 letters, digits, "-" or "_". The colon and slash that separate fields in the
// setting and the scope are therefore ruled out.
bool plain(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!ascii::is_alnum(c) && c != '-' && c != '_') return false;
  return true;
}

std::string canonical_component_raw(std::string_view raw);

// Percent-decodes then encodes everything but the unreserved characters.
std::string canonical_component(std::string_view s) {
  // Decoding first makes equivalent spellings meet: "%7e" and "~" both end as "~", and "%2f" ends
  // as "%2F". A "%" without two hex digits after it is kept as a character and becomes "%25".
  std::string raw;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ascii::hex_value(s[i + 1]) >= 0 &&
        ascii::hex_value(s[i + 2]) >= 0) {
      raw += char(ascii::hex_value(s[i + 1]) * 16 + ascii::hex_value(s[i + 2]));
      i += 2;
    } else {
      raw += s[i];
    }
  }
  return canonical_component_raw(raw);
}

// Encodes everything but the unreserved characters.
std::string canonical_component_raw(std::string_view raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    if (ascii::is_alnum(char(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Each segment normalized to one level of encoding; services other than
// object stores want the result encoded once more.
std::string canonical_path(std::string_view p, bool twice) {
  std::string out;
  // Splitting comes before decoding, so an encoded slash inside a segment stays "%2F" and does not
  // turn into a separator. With twice set, "a%20b" becomes "a%2520b".
  while (true) {
    size_t slash = p.find('/');
    std::string seg = canonical_component(p.substr(0, slash));
    out += twice ? canonical_component_raw(seg) : seg;
    if (slash == std::string_view::npos) break;
    out += '/';
    p.remove_prefix(slash + 1);
  }
  return out;
}

std::string canonical_query(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> items;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view item = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    // A name without "=" gets an empty value, and empty items are dropped: "b=2&&a" comes out as
    // "a=&b=2".
    items.emplace_back(
        canonical_component(item.substr(0, eq)),
        eq == std::string_view::npos ? "" : canonical_component(item.substr(eq + 1)));
  }
  // Sorts the encoded forms, by name and then by value, so the sender's order does not matter.
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto &[k, v] : items) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

// Drops outer blanks and shrinks inner runs to one space: "  a   b " gives "a b". A blank is held
// back until another character follows, so trailing ones are never written.
std::string trim_value(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// "YYYYMMDDTHHMMSSZ" for seconds since the epoch.
std::string amz_time(int64_t t) {
  // Rounds down for times before the epoch too: t = -1 gives day -1 and second 86399, where plain
  // division would give day 0 and a negative second.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  // Civil date from days since 1970-01-01.
  int64_t z = days + 719468;
  // The year is counted from March here, which puts the leap day last. For t = 0: z = 719468, era
  // = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, so day 1 of month 1.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the previous March-based year, so they move on by one: 1969
  // becomes 1970 in the example above.
  y += m <= 2;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lldZ", (long long)y,
                (long long)m, (long long)d, (long long)(secs / 3600), (long long)(secs / 60 % 60),
                (long long)(secs % 60));
  return buf;
}

// An address literal names no service or region.
bool address_literal(std::string_view h) {
  // A colon can only mean IPv6 here, because host_only has already removed a port.
  if (h.find(':') != std::string_view::npos || (!h.empty() && h[0] == '[')) return true;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

// Host without its port (a bracketed IPv6 address keeps its brackets).
std::string_view host_only(std::string_view h) {
  // "[::1]:443" gives "[::1]". Without a closing bracket, find() + 1 wraps to 0 and the result is
  // empty, which sigv4_sign then refuses for lack of labels.
  if (!h.empty() && h[0] == '[') return h.substr(0, h.find(']') + 1);
  return h.substr(0, h.find(':'));
}

// True for an empty string as well, so the caller checks the length first.
bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

SigV4Clock g_clock = nullptr;

}  // namespace

void sigv4_set_clock(SigV4Clock clock) { g_clock = clock; }

int64_t sigv4_now() { return g_clock ? g_clock() : static_cast<int64_t>(time(nullptr)); }

bool parse_sigv4_setting(std::string_view text, SigV4Params *out) {
  if (text.empty()) text = "aws";
  std::string_view parts[4];
  size_t n = 0;
  while (true) {
    // Reached with four parts stored and another colon seen, so a fifth part is refused before it
    // could overrun the array.
    if (n == 4) return false;
    size_t colon = text.find(':');
    parts[n++] = text.substr(0, colon);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  for (size_t i = 0; i < n; ++i)
    if (!plain(parts[i])) return false;
  // Filled in locally and moved out at the end, so a refused setting leaves *out as it was.
  SigV4Params p;
  p.provider1 = std::string(parts[0]);
  p.provider2 = std::string(n > 1 ? parts[1] : parts[0]);
  if (n > 2) p.region = std::string(parts[2]);
  if (n > 3) p.service = std::string(parts[3]);
  *out = std::move(p);
  return true;
}

SigV4Result sigv4_sign(const SigV4Params &params, std::string_view key_id, std::string_view secret,
                       const SigV4Request &req,
                       std::vector<std::pair<std::string, std::string>> *out) {
  // SigV4Params can be filled without the parser, so the names are tested again; the non-empty
  // guarantee is also what makes p2cap[0] valid below.
  if (!plain(params.provider1) || !plain(params.provider2) || !header_safe(key_id))
    return SigV4Result::kBadSetting;
  std::string region = params.region, service = params.service;
  if (region.empty() || service.empty()) {
    // service.region.rest-of-host
    std::string_view h = host_only(req.host);
    size_t d1 = h.find('.');
    size_t d2 = d1 == std::string_view::npos ? d1 : h.find('.', d1 + 1);
    // Two non-empty labels followed by a dot are required even if just one of the two values is
    // missing. "s3.eu-west-1.example.com" has d1 = 2 and d2 = 12, giving "s3" and "eu-west-1".
    if (d2 == std::string_view::npos || address_literal(h) || d1 == 0 || d2 == d1 + 1)
      return SigV4Result::kNoRegion;
    if (service.empty()) service = std::string(h.substr(0, d1));
    if (region.empty()) region = std::string(h.substr(d1 + 1, d2 - d1 - 1));
  }
  const std::string p1u = uppered(params.provider1), p1l = lowered(params.provider1);
  // Lowered first and then capitalized, so "AMZ" and "amz" both lead to "X-Amz-Date".
  std::string p2cap = lowered(params.provider2);
  p2cap[0] = ascii::upper(p2cap[0]);
  const std::string algorithm = p1u + "4-HMAC-SHA256";
  const std::string date_header = "X-" + p2cap + "-Date";
  const std::string sha_header = "x-" + lowered(params.provider2) + "-content-sha256";
  const std::string date_name = lowered(date_header);
  // Headers the caller sends itself take the place of ours.
  const std::string *given_date = nullptr, *given_sha = nullptr;
  for (const auto &[k, v] : req.headers) {
    std::string name = lowered(k);
    if (name == date_name) given_date = &v;
    if (name == sha_header) given_sha = &v;
  }
  const std::string when = given_date ? trim_value(*given_date) : amz_time(req.now);
  // The first eight characters become the day in the scope and in the key, so a caller's date in
  // another format cannot be used.
  if (when.size() < 8 || !digits(std::string_view(when).substr(0, 8))) return SigV4Result::kBadDate;
  const std::string day = when.substr(0, 8);

  std::string payload_hash;
  if (given_sha)
    payload_hash = trim_value(*given_sha);
  else if (!req.payload_hash.empty())
    payload_hash = std::string(req.payload_hash);
  else
    payload_hash = hex_digest(Hash::kSha256, req.payload);
  // A real SHA-256 has 64 hex digits even for an empty payload, so an empty string from hex_digest
  // means that hashing failed.
  if (payload_hash.empty()) return SigV4Result::kNoCrypto;

  std::vector<std::pair<std::string, std::string>> hdrs;
  hdrs.emplace_back("host", trim_value(req.host));
  if (!given_date) hdrs.emplace_back(date_name, when);
  // Object stores want the payload hash as a header, and a receiver can only
  // check an unsigned payload when told so; others do without.
  const bool send_sha = !given_sha && (service == "s3" || payload_hash == kUnsignedPayload);
  if (send_sha) hdrs.emplace_back(sha_header, payload_hash);
  for (const auto &[k, v] : req.headers) {
    std::string name = lowered(k);
    // The host is already listed from req.host, and Authorization is what this function produces,
    // so it cannot sign itself.
    if (name == "host" || name == "authorization") continue;
    hdrs.emplace_back(name, trim_value(v));
  }
  // Stable, so that values of a repeated name are joined in the order in which they are sent.
  std::stable_sort(hdrs.begin(), hdrs.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::string canon_headers, signed_headers;
  for (size_t i = 0; i < hdrs.size(); ++i) {
    // Repeated names are folded into one line, values joined by commas.
    if (i > 0 && hdrs[i].first == hdrs[i - 1].first) {
      // Overwrites the line feed of the previous line: "a:1" followed by a second a with value 2
      // becomes "a:1,2".
      canon_headers.back() = ',';
      canon_headers += hdrs[i].second + "\n";
      continue;
    }
    canon_headers += hdrs[i].first + ":" + hdrs[i].second + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += hdrs[i].first;
  }
  std::string path = canonical_path(req.path.empty() ? "/" : req.path, service != "s3");
  // canon_headers already ends in a line feed, so the extra one leaves an empty line before the
  // list of signed names.
  std::string canonical = std::string(req.method) + "\n" + path + "\n" +
                          canonical_query(req.query) + "\n" + canon_headers + "\n" +
                          signed_headers + "\n" + payload_hash;
  std::string scope = day + "/" + region + "/" + service + "/" + p1l + "4_request";
  std::string to_sign =
      algorithm + "\n" + when + "\n" + scope + "\n" + hex_digest(Hash::kSha256, canonical);

  // Every step's raw output is the key of the next, which ties the final key to one day, region
  // and service. For provider "aws" the chain starts from "AWS4" plus the secret and ends with
  // "aws4_request".
  std::string k = hmac_sha256(p1u + "4" + std::string(secret), day);
  k = hmac_sha256(k, region);
  k = hmac_sha256(k, service);
  k = hmac_sha256(k, p1l + "4_request");
  std::string signature = to_hex(hmac_sha256(k, to_sign));
  if (signature.empty()) return SigV4Result::kNoCrypto;

  // Nothing has been added to out before this point, so an error return leaves the caller's list
  // untouched.
  if (!given_date) out->emplace_back(date_header, when);
  if (send_sha) out->emplace_back(sha_header, payload_hash);
  out->emplace_back("Authorization", algorithm + " Credential=" + std::string(key_id) + "/" +
                                         scope + ", SignedHeaders=" + signed_headers +
                                         ", Signature=" + signature);
  return SigV4Result::kOk;
}

}  // namespace vorp::auth
