// Cookies: Set-Cookie parsing, the cookie store, cookie files and the Cookie
// request header. Everything here works on texts; the engine does the I/O.
//
// Cookie file format (one cookie per line, fields separated by a tab):
//   domain  tailmatch  path  secure  expires  name  value
// `domain` carries the "#HttpOnly_" prefix for HttpOnly cookies and a leading
// dot when it also matches subdomains; `tailmatch` and `secure` are TRUE or
// FALSE; `expires` is seconds since the epoch, 0 for a session cookie. Other
// lines starting with '#' and blank lines are comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::cookie {

// Limits for what a peer or a file may hand us.
constexpr size_t kMaxNameValue = 4096;   // name plus value
constexpr size_t kMaxAttribute = 1024;   // one attribute value
constexpr size_t kMaxHeaderLine = 8192;  // one Set-Cookie value or file line
constexpr size_t kMaxPerDomain = 150;
constexpr size_t kMaxCookies = 3000;
constexpr size_t kMaxCookieHeader = 8190;      // stored cookies are added up to this
constexpr int64_t kMaxLifetime = 400 * 86400;  // cap on Expires / Max-Age

enum class SameSite { kUnset, kNone, kLax, kStrict };

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, no leading dot
  std::string path;
  bool tailmatch = false;  // also matches subdomains of `domain`
  bool secure = false;
  bool http_only = false;
  SameSite same_site = SameSite::kUnset;
  int64_t expires = 0;   // seconds since the epoch; 0 = session cookie
  uint64_t created = 0;  // insertion order, for stable header order
};

// Where a response came from, or where a request goes.
struct Origin {
  std::string_view host;  // as in the URL; IPv6 with or without brackets
  std::string_view path;  // the URL path, "/" when empty
  bool secure = false;    // https, or a loopback host (see is_secure_origin)
};

// True for https and for loopback hosts, which count as secure contexts.
bool is_secure_origin(std::string_view scheme, std::string_view host);

enum class SetResult {
  kStored,
  kRemoved,    // an expired cookie replaced (deleted) a stored one
  kIgnored,    // valid but nothing to do (expired and nothing stored)
  kMalformed,  // no name=value, control characters, empty name and value
  kTooLarge,   // over kMaxNameValue / kMaxAttribute / kMaxHeaderLine
  kBadDomain,  // Domain does not cover the host, or is a public suffix
  kInsecure,   // Secure (or a prefix) from an insecure origin, or would
               // overwrite a secure cookie from one
  kBadPrefix,  // __Secure- / __Host- rules broken
};

// Parses one Set-Cookie value for `origin` at time `now` into `out`.
// Store rules (replacing, secure overwrite) are left to CookieStore.
SetResult parse_set_cookie(std::string_view header, const Origin &origin, int64_t now, Cookie *out);

// Parses a cookie date (the lenient algorithm browsers use). Returns false
// when the text holds no valid date.
bool parse_cookie_date(std::string_view text, int64_t *out);

enum class LineResult { kCookie, kComment, kMalformed };

// Parses one line of a cookie file (without its line feed).
LineResult parse_cookie_line(std::string_view line, Cookie *out);

// Formats one cookie as a cookie-file line (no line feed).
std::string format_cookie_line(const Cookie &c);

// The "name=value; name2=value2" cookie text setting. Returns false when the
// text holds characters that cannot go into a header (CR, LF, NUL).
bool cookie_text_valid(std::string_view text);

class CookieStore {
 public:
  CookieStore();

  // Set-Cookie from a response. Expired cookies are dropped first.
  SetResult set_from_header(std::string_view header, const Origin &origin, int64_t now);

  // Adds a parsed cookie, enforcing replacement and size rules.
  SetResult insert(Cookie c, bool from_secure_origin, int64_t now);

  // Cookie-file text. With `junk_session` session cookies are skipped.
  // Lines of the form "Set-Cookie: ..." (a saved response header) are read
  // too, for `origin` when given, else for their Domain attribute's host.
  // Returns the number of cookies added; `bad_lines` counts malformed ones.
  size_t load_text(std::string_view text, bool junk_session, int64_t now,
                   size_t *bad_lines = nullptr, const Origin *origin = nullptr);

  // The whole store in cookie-file form, header comment first, expired and
  // (with `skip_session`) session cookies left out.
  std::string save_text(int64_t now, bool skip_session = false) const;

  // Cookie header value for a request, "" when nothing matches. `extra`
  // (the cookie text setting) comes first; stored cookies with the same
  // name as one in `extra` are left out.
  std::string header_for(const Origin &origin, int64_t now, std::string_view extra = {}) const;

  // Cookies that would be sent, longest path first, then oldest first.
  std::vector<const Cookie *> matching(const Origin &origin, int64_t now) const;

  void drop_session_cookies();
  void drop_expired(int64_t now);
  void clear() { cookies_.clear(); }
  size_t size() const { return cookies_.size(); }

 private:
  static std::string key(const Cookie &c);
  size_t count_domain(const std::string &domain) const;

  // By domain, path and name: one domain's cookies sit together.
  std::map<std::string, Cookie> cookies_;
  uint64_t next_order_ = 1;
};

// File helpers around load_text / save_text. save_file writes a temporary
// file beside `path` and renames it, so a failed write leaves the old jar.
// Both return 0 on success or an errno value.
int load_file(CookieStore *store, const std::string &path, bool junk_session, int64_t now,
              const Origin *origin = nullptr);
int save_file(const CookieStore &store, const std::string &path, int64_t now);

}  // namespace vorp::cookie
