/*
 * Turns Set-Cookie headers and cookie-file lines into checked cookies, keeps them in an ordered
 * map and builds the Cookie request header from them. A response header is parsed and checked
 * against its origin, then passes through the store's insert step, which handles secure shadowing,
 * deletion, replacement and eviction; file lines join the same path at that step. Requests go the
 * other way: cookies are filtered by domain, path, expiry and security, sorted, and joined under a
 * size cap. An expiry of 0 means a session cookie throughout, so each expiry test excludes 0
 * first. The caller passes in the current time, and one call should use one value of it.
 */
#include "cookie/cookie.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "util/ascii.h"
#include "util/cachefile.h"
#include "util/host.h"

#ifdef VORP_HAVE_PSL
#include <libpsl.h>
#endif

namespace vorp::cookie {
namespace {

using ascii::iequals;
using ascii::trim;

// Control characters other than tab never belong in a cookie.
bool has_ctl(std::string_view s) {
  // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count
  // as control characters.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

// Lower case, brackets and a trailing dot removed.
std::string normalize_host(std::string_view host) { return ascii::lowered(util::bare_host(host)); }

// A domain we can match and write back: no empty labels, nothing that
// would change how a file line or a header reads.
bool valid_domain(const std::string &d) {
  // A leading '#' would make the saved line read back as a comment, and a leading dot is the
  // file's mark for subdomain matching, so neither may be part of the stored name.
  if (d.empty() || d.front() == '.' || d.back() == '.' || d.front() == '#') return false;
  if (d.find("..") != std::string::npos) return false;
  // Refusing everything up to 0x20 also refuses the tab, which both the file format and the
  // store's map key use as a separator. Colons pass, since an IPv6 host contains them.
  for (unsigned char c : d)
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ';' || c == ',' || c == '=' ||
        c == '[' || c == ']')
      return false;
  return true;
}

// Expects a host without brackets, as normalize_host leaves it. The buffer holds the 16 bytes of
// an IPv6 address; its content is not used, only whether the text parsed.
bool is_ip(const std::string &host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Both sides must already be normalized, because the comparison is exact. With tailmatch,
// "example.com" matches "a.example.com": the last 11 characters agree and the one before them is a
// dot. "badexample.com" fails on that dot.
bool domain_match(const std::string &host, const Cookie &c) {
  if (host == c.domain) return true;
  if (!c.tailmatch || host.size() <= c.domain.size()) return false;
  return host.compare(host.size() - c.domain.size(), c.domain.size(), c.domain) == 0 &&
         host[host.size() - c.domain.size() - 1] == '.' && !is_ip(host);
}

// A prefix counts only when it ends at a segment border: "/docs" covers "/docs/a" but not
// "/docsx", while "/docs/" covers "/docs/a" through its own final slash. cpath must not be empty,
// since its last character is read; both parsers only produce paths that start with '/'.
bool path_match(std::string_view req, std::string_view cpath) {
  if (req == cpath) return true;
  if (req.size() < cpath.size() || req.compare(0, cpath.size(), cpath) != 0) return false;
  return cpath.back() == '/' || req[cpath.size()] == '/';
}

// The directory of the request path, used when no valid Path attribute was given: "/a/b/c?x=/y"
// gives "/a/b", and "/a" gives "/". The query is cut first, or a slash inside it would be taken
// for the last one.
std::string default_path(std::string_view url_path) {
  size_t q = url_path.find_first_of("?#");
  if (q != std::string_view::npos) url_path = url_path.substr(0, q);
  if (url_path.empty() || url_path[0] != '/') return "/";
  size_t slash = url_path.rfind('/');
  if (slash == 0) return "/";
  return std::string(url_path.substr(0, slash));
}

bool is_public_suffix(const std::string &domain) {
  // Top-level domains never take cookies, listed or not.
  if (domain.find('.') == std::string::npos) return true;
#ifdef VORP_HAVE_PSL
  // The newest of the system's list and the one built into libpsl; loaded
  // once and kept for the life of the process.
  static const psl_ctx_t *psl = [] {
    const psl_ctx_t *latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  // PSL_TYPE_NO_STAR_RULE keeps libpsl from treating an unlisted top-level name as a suffix by
  // default; names without a dot were already answered above.
  if (psl) return psl_is_public_suffix2(psl, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE);
#endif
  // Reached when libpsl is not compiled in or gave no list: then only names without a dot count as
  // public suffixes.
  return false;
}

// Accepts one optional sign and then digits only, so an empty string, a lone "-" or "12x" fails
// and leaves *out unchanged.
bool parse_int64(std::string_view s, int64_t *out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, with room for the largest digit, so v * 10 + 9 cannot overflow.
    // The loop goes on after saturating so that a later non-digit still rejects the text. Negating
    // INT64_MAX also fits.
    if (v > (INT64_MAX - 9) / 10) {
      v = INT64_MAX;  // saturate: huge lifetimes get capped anyway
      continue;
    }
    v = v * 10 + (c - '0');
  }
  *out = neg ? -v : v;
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year; January and
  // February belong to the year before. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy
  // 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// The colon (0x3a) is deliberately outside these ranges, so "10:18:14" stays one token for
// parse_time_token.
bool is_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) ||
         (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

// Reads 1 to max_digits digits at the start of tok; true when at least
// min_digits were found. *rest gets what follows.
bool leading_digits(std::string_view tok, size_t min_digits, size_t max_digits, int *value,
                    std::string_view *rest) {
  size_t n = 0;
  int v = 0;
  while (n < tok.size() && n < max_digits && tok[n] >= '0' && tok[n] <= '9')
    v = v * 10 + (tok[n++] - '0');
  if (n < min_digits) return false;
  // A longer run of digits is refused, not cut short. That is how "2021" fails as a day (at most 2
  // digits) and remains available as the year.
  if (n < tok.size() && tok[n] >= '0' && tok[n] <= '9') return false;  // too many digits
  *value = v;
  *rest = tok.substr(n);
  return true;
}

// All three parts are required, so "10:18" is no time; text after the seconds is ignored. A failed
// call may already have written *h and *m, which does no harm in parse_cookie_date: a later match
// overwrites all three, and without one the date is rejected.
bool parse_time_token(std::string_view tok, int *h, int *m, int *s) {
  std::string_view rest;
  if (!leading_digits(tok, 1, 2, h, &rest) || rest.empty() || rest[0] != ':') return false;
  if (!leading_digits(rest.substr(1), 1, 2, m, &rest) || rest.empty() || rest[0] != ':')
    return false;
  return leading_digits(rest.substr(1), 1, 2, s, &rest);
}

}  // namespace

bool is_secure_origin(std::string_view scheme, std::string_view host) {
  if (iequals(scheme, "https")) return true;
  // Normalizing first lets "[::1]", "LOCALHOST" and "localhost." reach the comparisons below in
  // one form.
  std::string h = normalize_host(host);
  if (h == "localhost" || h == "::1") return true;
  // The length test demands at least one character before ".localhost" and keeps the subtraction
  // from wrapping.
  if (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0) return true;
  unsigned char buf[4];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 && buf[0] == 127;
}

// Each token fills the first field that is still open and that it fits, so the order of the parts
// is mostly free. "Wed, 09 Jun 2021 10:18:14 GMT" skips "Wed", takes day 9, month 6, year 2021 and
// the time, ignores "GMT" and yields 1623233894. Zone names are not evaluated: the time is taken
// as UTC. *out is written only on success.
bool parse_cookie_date(std::string_view text, int64_t *out) {
  bool have_time = false, have_day = false, have_month = false, have_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view tok = text.substr(start, i - start);
    // Delimiters at the end of the text leave an empty last token.
    if (tok.empty()) continue;
    std::string_view rest;
    int v;
    if (!have_time && parse_time_token(tok, &hour, &minute, &second)) {
      have_time = true;
    } else if (!have_day && leading_digits(tok, 1, 2, &v, &rest)) {
      have_day = true;
      day = v;
    } else if (!have_month && tok.size() >= 3) {
      // Only the first three letters are compared, in any case, so "June" and "JUN" both give 6.
      for (int mi = 0; mi < 12; ++mi)
        if (iequals(tok.substr(0, 3), kMonths[mi])) {
          have_month = true;
          month = mi + 1;
        }
      // While the month is still open, a token of three or more characters lands in this branch,
      // so a year written before the month, as in "09 2021 Jun", has to be tried here too.
      if (!have_month && !have_year && leading_digits(tok, 2, 4, &v, &rest)) {
        have_year = true;
        year = v;
      }
    } else if (!have_year && leading_digits(tok, 2, 4, &v, &rest)) {
      have_year = true;
      year = v;
    }
  }
  if (!have_time || !have_day || !have_month || !have_year) return false;
  // Short years fall into 1970 to 2069: 94 becomes 1994 and 21 becomes 2021. Three-digit years
  // stay as they are and fail the 1601 limit below.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  if (year < 1601 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days for February, so the 29th needs the extra leap-year test. The index
  // is in range because have_month implies a month from 1 to 12.
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  *out = days_from_civil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 +
         second;
  return true;
}

// Builds the cookie in a local and moves it to *out only at the end, so any result other than
// kStored leaves *out untouched. The size and character checks run before the attributes are
// interpreted, and the domain, path and prefix rules after all of them are known, since attributes
// may come in any order.
SetResult parse_set_cookie(std::string_view header, const Origin &origin, int64_t now,
                           Cookie *out) {
  if (header.size() > kMaxHeaderLine) return SetResult::kTooLarge;
  size_t semi = header.find(';');
  std::string_view pair = header.substr(0, semi);
  std::string_view attrs =
      semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
  // Only the first '=' splits the pair: "a=b=c" has the name "a" and the value "b=c".
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return SetResult::kMalformed;
  std::string_view name = trim(pair.substr(0, eq));
  std::string_view value = trim(pair.substr(eq + 1));
  if (name.empty() && value.empty()) return SetResult::kMalformed;
  if (name.empty()) return SetResult::kMalformed;  // a nameless cookie cannot be sent back sanely
  // Tabs separate cookie-file fields: only the value (the last one) may hold them.
  if (has_ctl(name) || has_ctl(value) || name.find('\t') != std::string_view::npos)
    return SetResult::kMalformed;
  if (name.size() + value.size() > kMaxNameValue) return SetResult::kTooLarge;
  // A value in double quotes keeps its quotes (it is sent back as received).

  Cookie c;
  c.name = std::string(name);
  c.value = std::string(value);
  const std::string host = normalize_host(origin.host);
  bool have_domain = false, have_path = false, have_max_age = false;
  std::string domain_attr, path_attr;
  int64_t max_age = 0, expires = 0;
  bool have_expires = false;

  while (!attrs.empty()) {
    size_t next = attrs.find(';');
    std::string_view av = attrs.substr(0, next);
    attrs = next == std::string_view::npos ? std::string_view{} : attrs.substr(next + 1);
    size_t aeq = av.find('=');
    std::string_view an = trim(av.substr(0, aeq));
    std::string_view aval =
        aeq == std::string_view::npos ? std::string_view{} : trim(av.substr(aeq + 1));
    // The size and control character limits hold for each attribute, unknown ones included, and
    // breaking one rejects the whole cookie, whereas an unusable Max-Age or Expires is merely
    // skipped.
    if (aval.size() > kMaxAttribute) return SetResult::kTooLarge;
    if (has_ctl(aval)) return SetResult::kMalformed;
    if (iequals(an, "domain")) {
      // A leading dot carries no meaning here: ".example.com" and "example.com" are the same
      // attribute, and subdomain matching is recorded in tailmatch instead.
      if (!aval.empty() && aval.front() == '.') aval.remove_prefix(1);
      if (aval.empty()) continue;  // an empty Domain is ignored
      have_domain = true;
      domain_attr = normalize_host(aval);
    } else if (iequals(an, "path")) {
      if (aval.empty() || aval.front() != '/' || aval.find('\t') != std::string_view::npos) {
        have_path = false;  // the last Path attribute wins, a bad one resets it
        continue;
      }
      have_path = true;
      path_attr = std::string(aval);
    } else if (iequals(an, "max-age")) {
      int64_t v;
      // An unparsable number keeps an earlier valid Max-Age in force, unlike Path, where a bad
      // value resets the earlier one.
      if (!parse_int64(aval, &v)) continue;
      have_max_age = true;
      max_age = v;
    } else if (iequals(an, "expires")) {
      int64_t v;
      if (!parse_cookie_date(aval, &v)) continue;
      have_expires = true;
      expires = v;
    } else if (iequals(an, "secure")) {
      c.secure = true;
    } else if (iequals(an, "httponly")) {
      c.http_only = true;
    } else if (iequals(an, "samesite")) {
      if (iequals(aval, "strict"))
        c.same_site = SameSite::kStrict;
      else if (iequals(aval, "lax"))
        c.same_site = SameSite::kLax;
      else if (iequals(aval, "none"))
        c.same_site = SameSite::kNone;
    }
    // Unknown attributes are ignored.
  }

  // Lifetime: Max-Age wins over Expires; both are capped. An expiry at or
  // before now marks a deletion, kept as expires = 1.
  if (have_max_age) {
    // Deletion needs a value that is in the past yet not 0, since 0 would turn the cookie into a
    // session cookie. insert() recognizes it by its test for nonzero and not later than now.
    if (max_age <= 0)
      c.expires = 1;
    else
      c.expires = now + std::min(max_age, kMaxLifetime);
  } else if (have_expires) {
    if (expires <= now)
      c.expires = 1;
    else
      c.expires = std::min(expires, now + kMaxLifetime);
  }

  if (have_domain) {
    // An address may be named as its own Domain but never gets subdomain matching, and no other
    // Domain is accepted for it.
    bool ip = is_ip(host);
    if (domain_attr == host) {
      c.tailmatch = !ip;
    } else {
      // The Domain must cover the host: the host ends with "." + domain.
      if (ip || host.size() <= domain_attr.size() ||
          host.compare(host.size() - domain_attr.size(), domain_attr.size(), domain_attr) != 0 ||
          host[host.size() - domain_attr.size() - 1] != '.')
        return SetResult::kBadDomain;
      c.tailmatch = true;
    }
    // Without this check a host could set a cookie for every site below a shared suffix such as
    // "com". When the host is the suffix itself, the cookie is kept for that exact host.
    if (c.tailmatch && is_public_suffix(domain_attr)) {
      if (domain_attr != host) return SetResult::kBadDomain;
      c.tailmatch = false;  // a public suffix may only set cookies for itself
    }
    c.domain = domain_attr;
  } else {
    c.domain = host;
  }
  // Also covers the case without a Domain attribute, where the name comes from the origin and may
  // be empty or hold characters that would break a file line.
  if (!valid_domain(c.domain)) return SetResult::kBadDomain;
  c.path = have_path ? path_attr : default_path(origin.path);
  // A Path attribute was checked in the loop; this catches a default path taken from the request
  // URL.
  if (has_ctl(c.path) || c.path.find('\t') != std::string::npos) return SetResult::kMalformed;

  if (c.secure && !origin.secure) return SetResult::kInsecure;
  // Prefixes are matched in any case, so "__SECURE-" cannot dodge the rules.
  std::string_view nm = c.name;
  if (iequals(nm.substr(0, 9), "__Secure-") && (!c.secure || !origin.secure))
    return SetResult::kBadPrefix;
  // __Host- ties the cookie to one host, so a Domain attribute breaks the rule even when it equals
  // the host, and the path must be exactly "/".
  if (iequals(nm.substr(0, 7), "__Host-") &&
      (!c.secure || !origin.secure || have_domain || c.path != "/"))
    return SetResult::kBadPrefix;
  *out = std::move(c);
  return SetResult::kStored;
}

// Checks each field before copying it, and fills *out only for kCookie. The line is limited in
// size like a header because it may come from any file.
LineResult parse_cookie_line(std::string_view line, Cookie *out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxHeaderLine) return LineResult::kMalformed;
  Cookie c;
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  // Has to be tested before the comment rule, as the prefix itself starts with '#'.
  if (line.compare(0, kHttpOnly.size(), kHttpOnly) == 0) {
    c.http_only = true;
    line.remove_prefix(kHttpOnly.size());
  } else if (trim(line).empty() || line.front() == '#') {
    return LineResult::kComment;
  }
  std::string_view f[7];
  size_t n = 0;
  while (n < 7) {
    size_t tab = line.find('\t');
    // Six fields were taken at this point, so the rest of the line becomes the value, tabs
    // included. This matches parse_set_cookie, which permits tabs in values only.
    if (n == 6) tab = std::string_view::npos;  // the value may hold tabs
    f[n++] = line.substr(0, tab);
    if (tab == std::string_view::npos) {
      line = {};
      break;
    }
    line.remove_prefix(tab + 1);
  }
  // Six fields are enough: a line that ends after the name has an empty value, because f[6] stays
  // empty.
  if (n < 6) return LineResult::kMalformed;
  std::string_view domain = f[0];
  bool dot = !domain.empty() && domain.front() == '.';
  if (dot) domain.remove_prefix(1);
  c.domain = normalize_host(domain);
  if (!valid_domain(c.domain)) return LineResult::kMalformed;
  if (iequals(f[1], "TRUE"))
    c.tailmatch = true;
  else if (!iequals(f[1], "FALSE"))
    return LineResult::kMalformed;
  // Either mark turns on subdomain matching, so ".example.com" with FALSE still matches
  // subdomains.
  c.tailmatch = c.tailmatch || dot;
  if (f[2].empty() || f[2].front() != '/' || has_ctl(f[2])) return LineResult::kMalformed;
  if (iequals(f[3], "TRUE"))
    c.secure = true;
  else if (!iequals(f[3], "FALSE"))
    return LineResult::kMalformed;
  // Negative times are refused; 0 passes and means a session cookie.
  if (!parse_int64(f[4], &c.expires) || c.expires < 0) return LineResult::kMalformed;
  if (f[5].empty() || has_ctl(f[5]) || has_ctl(f[6])) return LineResult::kMalformed;
  if (f[5].size() + f[6].size() > kMaxNameValue) return LineResult::kMalformed;
  c.path = std::string(f[2]);
  c.name = std::string(f[5]);
  c.value = std::string(f[6]);
  *out = std::move(c);
  return LineResult::kCookie;
}

// The inverse of parse_cookie_line for the fields the format has. same_site and created have no
// column and are lost; save_text keeps the relative age through the order of the lines.
std::string format_cookie_line(const Cookie &c) {
  std::string out;
  if (c.http_only) out += "#HttpOnly_";
  if (c.tailmatch) out += '.';
  out += c.domain;
  out += c.tailmatch ? "\tTRUE\t" : "\tFALSE\t";
  out += c.path;
  out += c.secure ? "\tTRUE\t" : "\tFALSE\t";
  out += std::to_string(c.expires);
  out += '\t';
  out += c.name;
  out += '\t';
  out += c.value;
  return out;
}

bool cookie_text_valid(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

CookieStore::CookieStore() = default;

// origin.secure is used twice: the parser refuses a Secure cookie from an insecure origin, and
// insert() keeps such an origin from shadowing a stored secure one.
SetResult CookieStore::set_from_header(std::string_view header, const Origin &origin, int64_t now) {
  Cookie c;
  SetResult r = parse_set_cookie(header, origin, now, &c);
  if (r != SetResult::kStored) return r;
  return insert(std::move(c), origin.secure, now);
}

std::string CookieStore::key(const Cookie &c) {
  // Tabs never occur in the three parts (see valid_domain and the parsers).
  return c.domain + '\t' + c.path + '\t' + c.name;
}

size_t CookieStore::count_domain(const std::string &domain) const {
  size_t n = 0;
  // The tab ends the domain part, so the search starts at the first key of exactly this domain and
  // "example.com.au" is not counted for "example.com". The keys of one domain are adjacent, so the
  // first different domain ends the scan.
  for (auto it = cookies_.lower_bound(domain + '\t');
       it != cookies_.end() && it->second.domain == domain; ++it)
    ++n;
  return n;
}

// The order of steps matters: the shadowing check comes before deletion, so an insecure origin
// cannot remove a secure cookie by sending an expired one. Replacement comes before eviction, so
// updating a cookie in a full store pushes nothing out.
SetResult CookieStore::insert(Cookie c, bool from_secure_origin, int64_t now) {
  // An insecure origin may not shadow a secure cookie of the same name whose
  // domain and path cover it.
  if (!c.secure && !from_secure_origin) {
    for (const auto &[k, old] : cookies_) {
      if (!old.secure || old.name != c.name) continue;
      // Domains are compared both ways, since either cookie may cover the other's host. Paths are
      // compared one way: with a secure cookie at "/login", a new one at "/login/en" is refused
      // while one at "/" is allowed.
      bool dom = old.domain == c.domain || domain_match(c.domain, old) ||
                 (c.tailmatch && domain_match(old.domain, c));
      if (dom && path_match(c.path, old.path)) return SetResult::kInsecure;
    }
  }
  // The key is built while c is still intact; c is moved from further down.
  std::string k = key(c);
  auto same = cookies_.find(k);
  if (c.expires != 0 && c.expires <= now) {
    if (same == cookies_.end()) return SetResult::kIgnored;
    cookies_.erase(same);
    return SetResult::kRemoved;
  }
  if (same != cookies_.end()) {
    // Keeping the old number also means that a refreshed cookie does not become younger for
    // eviction.
    c.created = same->second.created;  // a replaced cookie keeps its place
    same->second = std::move(c);
    return SetResult::kStored;
  }
  // Make room: expired cookies first, then the oldest of the domain (or of
  // the whole store).
  size_t in_domain = count_domain(c.domain);
  // Expired cookies are purged here only when a limit is reached; until then they stay in the map
  // and the readers skip them. The domain is counted again because the purge may have freed a
  // place.
  if (in_domain >= kMaxPerDomain || cookies_.size() >= kMaxCookies) {
    drop_expired(now);
    in_domain = count_domain(c.domain);
  }
  if (in_domain >= kMaxPerDomain || cookies_.size() >= kMaxCookies) {
    auto victim = cookies_.end();
    // The domain limit goes first, so a domain that is full pays with its own oldest cookie and
    // not with another domain's. One eviction is enough, as each call adds at most one cookie.
    if (in_domain >= kMaxPerDomain) {
      for (auto it = cookies_.lower_bound(c.domain + '\t');
           it != cookies_.end() && it->second.domain == c.domain; ++it)
        if (victim == cookies_.end() || it->second.created < victim->second.created) victim = it;
    } else {
      for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
        if (victim == cookies_.end() || it->second.created < victim->second.created) victim = it;
    }
    if (victim != cookies_.end()) cookies_.erase(victim);
  }
  c.created = next_order_++;
  cookies_.emplace(std::move(k), std::move(c));
  return SetResult::kStored;
}

// A saved "Set-Cookie:" header line: for `origin`, or for the host its
// Domain attribute names.
static bool header_line(std::string_view value, int64_t now, const Origin *origin, Cookie *out) {
  // Declared out here because Origin holds only views: the string must live until the parse call
  // below is done.
  std::string host;
  if (!origin) {
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view av = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = av.find('=');
      if (eq != std::string_view::npos && iequals(trim(av.substr(0, eq)), "domain")) {
        std::string_view d = trim(av.substr(eq + 1));
        if (!d.empty() && d.front() == '.') d.remove_prefix(1);
        host = std::string(d);
      }
    }
    // Without an origin or a Domain attribute nothing tells which host the cookie belongs to, so
    // the line counts as malformed.
    if (host.empty()) return false;
  }
  // The file is the user's own, so it counts as a secure origin.
  Origin o = origin ? Origin{origin->host, origin->path, true} : Origin{host, "/", true};
  return parse_set_cookie(trim(value), o, now, out) == SetResult::kStored;
}

// Adds to what the store already holds, with later lines replacing earlier ones of the same
// domain, path and name. A malformed line is counted and skipped, and the rest is still read.
size_t CookieStore::load_text(std::string_view text, bool junk_session, int64_t now,
                              size_t *bad_lines, const Origin *origin) {
  size_t added = 0, bad = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    Cookie c;
    LineResult r;
    constexpr std::string_view kHeader = "Set-Cookie:";
    if (line.size() >= kHeader.size() && iequals(line.substr(0, kHeader.size()), kHeader)) {
      std::string_view value = line.substr(kHeader.size());
      if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      r = header_line(value, now, origin, &c) ? LineResult::kCookie : LineResult::kMalformed;
    } else {
      r = parse_cookie_line(line, &c);
    }
    if (r == LineResult::kMalformed) ++bad;
    if (r != LineResult::kCookie) continue;
    if (junk_session && c.expires == 0) continue;
    // Expired entries are dropped before insert(), which would otherwise take them as an order to
    // delete the stored cookie with the same key.
    if (c.expires != 0 && c.expires <= now) continue;
    // A file is the user's own: it may hold secure cookies for any origin.
    if (insert(std::move(c), true, now) == SetResult::kStored) ++added;
  }
  if (bad_lines) *bad_lines = bad;
  return added;
}

std::string CookieStore::save_text(int64_t now, bool skip_session) const {
  std::string out =
      "# Netscape HTTP Cookie File\n"
      "# Cookies saved by libvorp. Fields: domain, subdomains, path, secure,\n"
      "# expiry (seconds since 1970, 0 = session), name, value; tab-separated.\n"
      "# This file is rewritten on every save: changes made by hand may be lost.\n\n";
  std::vector<const Cookie *> list;
  for (const auto &[k, c] : cookies_) {
    if (c.expires != 0 && c.expires <= now) continue;
    if (skip_session && c.expires == 0) continue;
    list.push_back(&c);
  }
  // The map is sorted by key, so age has to be restored here: loading numbers the cookies in line
  // order, which then gives the same relative age again.
  std::sort(list.begin(), list.end(),
            [](const Cookie *a, const Cookie *b) { return a->created < b->created; });
  for (const Cookie *c : list) {
    out += format_cookie_line(*c);
    out += '\n';
  }
  return out;
}

// The pointers refer to entries of the map. Adding other cookies does not move them, but erasing
// or evicting an entry leaves its pointer dangling, so use the list before changing the store.
std::vector<const Cookie *> CookieStore::matching(const Origin &origin, int64_t now) const {
  const std::string host = normalize_host(origin.host);
  std::string_view path = origin.path;
  size_t q = path.find_first_of("?#");
  if (q != std::string_view::npos) path = path.substr(0, q);
  if (path.empty()) path = "/";
  std::vector<const Cookie *> list;
  // The whole store is walked, since a matching cookie may be filed under any parent domain of the
  // host.
  for (const auto &[k, c] : cookies_) {
    if (c.expires != 0 && c.expires <= now) continue;
    if (c.secure && !origin.secure) continue;
    if (!domain_match(host, c) || !path_match(path, c.path)) continue;
    list.push_back(&c);
  }
  std::stable_sort(list.begin(), list.end(), [](const Cookie *a, const Cookie *b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  return list;
}

std::string CookieStore::header_for(const Origin &origin, int64_t now,
                                    std::string_view extra) const {
  std::string out;
  std::vector<std::string_view> extra_names;
  extra = trim(extra);
  // Text with a line break or NUL could split the header, so it is left out entirely; the stored
  // cookies are still sent.
  if (!extra.empty() && cookie_text_valid(extra)) {
    out = std::string(extra);  // the caller's own text is never cut
    std::string_view rest = extra;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view item = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      extra_names.push_back(trim(item.substr(0, item.find('='))));
    }
  }
  for (const Cookie *c : matching(origin, now)) {
    // Names compare case-sensitively, so "SID" in the caller's text does not suppress a stored
    // "sid".
    if (std::find(extra_names.begin(), extra_names.end(), c->name) != extra_names.end()) continue;
    // Counts the '=' and, after the first item, the "; ": with "a=1" in place, adding b=2 costs 1
    // + 1 + 1 + 2 = 5 bytes and gives "a=1; b=2", 8 in all.
    size_t add = c->name.size() + 1 + c->value.size() + (out.empty() ? 0 : 2);
    // A later, shorter cookie may still fit, so the loop continues. If the caller's text alone
    // reaches the cap, no stored cookie is added.
    if (out.size() + add > kMaxCookieHeader) continue;  // skip what does not fit
    if (!out.empty()) out += "; ";
    out += c->name;
    out += '=';
    out += c->value;
  }
  return out;
}

void CookieStore::drop_session_cookies() {
  std::erase_if(cookies_, [](const auto &kv) { return kv.second.expires == 0; });
}

// An expiry equal to now already counts as expired, the same boundary that insert(), matching()
// and save_text() use.
void CookieStore::drop_expired(int64_t now) {
  std::erase_if(cookies_, [now](const auto &kv) {
    return kv.second.expires != 0 && kv.second.expires <= now;
  });
}

// Merges the file into the store without clearing it. Malformed lines are not reported: the count
// is dropped and the result is still 0, so only a failed read gives an error.
int load_file(CookieStore *store, const std::string &path, bool junk_session, int64_t now,
              const Origin *origin) {
  constexpr size_t kMaxFile = 64u << 20;  // a cookie file is never this big
  std::string text;
  if (int err = vorp::util::read_small_file(path, kMaxFile, &text)) return err;
  store->load_text(text, junk_session, now, nullptr, origin);
  return 0;
}

// Session cookies are written too, since skip_session keeps its default; a caller that does not
// want them kept has to drop them first or pass junk_session when loading.
int save_file(const CookieStore &store, const std::string &path, int64_t now) {
  return vorp::util::replace_file(path, store.save_text(now));
}

}  // namespace vorp::cookie
