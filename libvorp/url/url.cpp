// URL handle: parsing, relative resolution, setting and rebuilding by part.
//
// Parts are stored in encoded form, except the host (decoded, so that it can
// be validated and converted for IDN) and the zone id.
#include "vorp/url.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "util/ascii.h"
#include "vorp/escape.h"
#include "vorp/strutil.h"

#ifdef VORP_HAVE_IDN2
#include <idn2.h>
#endif

using std::optional;
using std::string;
using std::string_view;

// Takes URLs apart, keeps the parts in a handle and puts them together again. Text for a whole URL
// passes clean_input and then goes to resolve, when the handle has a base and the text no scheme,
// or else to parse_absolute; both share the helpers for authority, tail and path. Single parts are
// checked by set_part, and get_part and build_url read the stored parts back. An unset optional
// means that the part is absent, while an empty query or fragment still has its delimiter. The
// public functions turn allocation failures into results, and vorp_url_set works on a copy.
struct VorpUrl {
  optional<string> scheme;  // lower case
  optional<string> user, password, options;
  optional<string> host;  // decoded; IPv6 in brackets
  optional<string> zoneid;
  optional<string> port;  // decimal without leading zeros
  string path;
  optional<string> query, fragment;
};

namespace {

// Longest URL accepted, so that a hostile redirect cannot eat memory.
constexpr size_t kMaxUrl = 8 * 1024 * 1024;

// One known scheme. Port 0 means that it has no default, which vorp_url_default_port reports as
// -1.
struct SchemeInfo {
  const char *name;
  int port;
  bool login_options;  // user info may carry ";options"
};

// A scheme outside this table is refused unless VORP_UF_ANY_SCHEME is given, and then has neither
// a default port nor login options.
const SchemeInfo kSchemes[] = {
    {"http", 80, false},   {"https", 443, false},  {"ws", 80, false},    {"wss", 443, false},
    {"ftp", 21, false},    {"ftps", 990, false},   {"file", 0, false},   {"sftp", 22, false},
    {"scp", 22, false},    {"telnet", 23, false},  {"tftp", 69, false},  {"dict", 2628, false},
    {"ldap", 389, false},  {"ldaps", 636, false},  {"imap", 143, true},  {"imaps", 993, true},
    {"pop3", 110, true},   {"pop3s", 995, true},   {"smtp", 25, true},   {"smtps", 465, true},
    {"gopher", 70, false}, {"gophers", 70, false}, {"rtsp", 554, false}, {"smb", 445, false},
    {"smbs", 445, false},  {"mqtt", 1883, false},
};

// The pointer leads into the static table and stays valid; null means an unknown scheme.
const SchemeInfo *find_scheme(string_view name) {
  for (const auto &s : kSchemes)
    if (vorp_strequal(name, s.name)) return &s;
  return nullptr;
}

using vorp::ascii::is_alpha;
using vorp::ascii::is_digit;
using vorp::ascii::lowered;

bool valid_scheme_text(string_view s) {
  if (s.empty() || s.size() > 40 || !is_alpha(s[0])) return false;
  for (char c : s)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Length of a leading "scheme:" that makes the text an absolute URL: the
// scheme must be followed by "//", except for file: URLs. 0 when none.
size_t scheme_length(string_view s) {
  // The limit of 40 goes with the one in valid_scheme_text and ends the search early in long text.
  // "localhost:8080/x" gives 0, because no "//" follows the colon, so a host with a port is not
  // taken for a scheme.
  size_t i = 0;
  while (i < s.size() && i <= 40 && s[i] != ':') ++i;
  if (i >= s.size() || !valid_scheme_text(s.substr(0, i))) return 0;
  if (s.substr(i + 1, 2) == "//" || vorp_strequal(s.substr(0, i), "file")) return i;
  return 0;
}

// Checks the whole input once: no control bytes; spaces only when allowed,
// and then stored as %20.
VorpUrlCode clean_input(string_view in, unsigned flags, string *out) {
  if (in.size() > kMaxUrl) return VORP_URL_TOO_LONG;
  out->clear();
  out->reserve(in.size());
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Tabs and line breaks are refused, not dropped. Bytes from 0x80 up pass, so a UTF-8 host name
    // gets through to parse_hostname; the unsigned copy keeps them from comparing as negative.
    if (c < 0x20 || c == 0x7f) return VORP_URL_MALFORMED;
    if (c == ' ') {
      if (!(flags & VORP_UF_ALLOW_SPACE)) return VORP_URL_MALFORMED;
      out->append("%20");
    } else {
      out->push_back(ch);
    }
  }
  return VORP_URL_OK;
}

// RFC 3986 section 5.2.4.
string remove_dot_segments(string_view in) {
  // Traced for "/a/b/../c": "/a" and "/b" move to out, "/../c" becomes "/c" and cuts out back to
  // "/a", then "/c" follows, giving "/a/c".
  string out;
  out.reserve(in.size());
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      // Leaves the second slash in place as the start of the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? string_view("/") : in.substr(3);
      // Drops the last segment with its slash. When out is empty the ".." has no effect, so
      // "/../x" gives "/x" and the path cannot climb above the root.
      size_t cut = out.rfind('/');
      out.erase(cut == string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 because a leading slash belongs to the segment it opens.
      size_t next = in.find('/', 1);
      if (next == string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

// Numeric IPv4 forms (as inet_aton reads them: 1 to 4 parts, decimal, octal
// with a leading 0, hex with 0x) in dotted-quad form; nullopt when `host` is
// not such a number.
optional<string> ipv4_normal(string_view host) {
  uint64_t parts[4];
  int n = 0;
  size_t i = 0;
  while (true) {
    // Refuses a fifth part and a trailing dot, as in "1.".
    if (n == 4 || i >= host.size()) return std::nullopt;
    int base = 10;
    if (host[i] == '0' && i + 1 < host.size() && (host[i + 1] == 'x' || host[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (host[i] == '0' && i + 1 < host.size() && host[i + 1] != '.') {
      // Only a zero with more digits after it marks octal, so "010" is 8, "08" is no number and a
      // lone "0" stays decimal.
      base = 8;
      i += 1;
    }
    uint64_t v = 0;
    size_t start = i;
    for (; i < host.size() && host[i] != '.'; ++i) {
      char c = host[i];
      int d = vorp::ascii::hex_value(c);
      if (d < 0 || d >= base) return std::nullopt;
      v = v * base + d;
      // Checked after each digit, so v fits in 32 bits before the next multiplication and the
      // 64-bit arithmetic cannot overflow.
      if (v > 0xffffffffu) return std::nullopt;
    }
    if (i == start && base != 16 && !(base == 8)) return std::nullopt;
    if (i == start && base == 16) return std::nullopt;
    parts[n++] = v;
    if (i == host.size()) break;
    ++i;  // the dot
  }
  uint64_t addr = 0;
  for (int k = 0; k < n - 1; ++k) {
    if (parts[k] > 255) return std::nullopt;
    addr = (addr << 8) | parts[k];
  }
  int last_bits = 8 * (4 - (n - 1));
  if (last_bits < 64 && parts[n - 1] >= (uint64_t{1} << last_bits)) return std::nullopt;
  addr = (addr << last_bits) | parts[n - 1];
  // Built by hand: every transfer parses its URL at least twice, and a
  // formatted print here was a quarter of the parse.
  string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned b = unsigned(addr >> shift) & 255;
    // The two tests leave out leading zeros: 7 prints one digit, and 105 prints "1", "0" and "5".
    if (b >= 100) out += char('0' + b / 100);
    if (b >= 10) out += char('0' + b / 10 % 10);
    out += char('0' + b % 10);
    if (shift) out += '.';
  }
  return out;
}

// As a zone id is limited to these characters, host_for_output can write it back without escaping.
bool zone_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// "[addr%25zone]" or "[addr%zone]".
VorpUrlCode parse_ipv6(string_view in, string *host, optional<string> *zone) {
  if (in.size() < 2 || in.front() != '[' || in.back() != ']') return VORP_URL_BAD_IPV6;
  string_view inner = in.substr(1, in.size() - 2);
  size_t pct = inner.find('%');
  string_view addr = inner.substr(0, pct);
  zone->reset();
  if (pct != string_view::npos) {
    string_view z = inner.substr(pct + 1);
    // Both "[fe80::1%25eth0]" and "[fe80::1%eth0]" give the zone "eth0".
    if (z.substr(0, 2) == "25") z.remove_prefix(2);  // RFC 6874 form
    string decoded = vorp_unescape(z);
    if (decoded.empty()) return VORP_URL_BAD_IPV6;
    for (char c : decoded)
      if (!zone_char(c)) return VORP_URL_BAD_IPV6;
    *zone = decoded;
  }
  // 45 characters is the longest textual IPv6 address, and the limit keeps the copy with its
  // terminator inside buf.
  if (addr.empty() || addr.size() > 45) return VORP_URL_BAD_IPV6;
  char buf[64];
  std::memcpy(buf, addr.data(), addr.size());
  buf[addr.size()] = '\0';
  unsigned char bin[16];
  // Parsing to binary and printing again leaves one spelling per address: "[0:0:0:0:0:0:0:1]" is
  // stored as "[::1]".
  if (inet_pton(AF_INET6, buf, bin) != 1) return VORP_URL_BAD_IPV6;
  char canon[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, bin, canon, sizeof canon)) return VORP_URL_BAD_IPV6;
  *host = string("[") + canon + "]";
  return VORP_URL_OK;
}

// The printable characters a host name may not hold. A switch rather than
// a search of a string: it runs for every character of every host.
bool forbidden_in_host(unsigned char c) {
  switch (c) {
    case '"': case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '`': case '{': case '|':
    case '}': return true;
    default: return false;
  }
}

// A host name or address (not bracketed): decoded, checked, normalised.
VorpUrlCode parse_hostname(string_view in, string *host) {
  if (in.empty()) return VORP_URL_BAD_HOST;
  // Decoding comes before the checks, so an escaped delimiter such as "%2F" is refused like a
  // plain one.
  string decoded = in.find('%') == string_view::npos ? string(in) : vorp_unescape(in);
  bool non_ascii = false;
  for (char ch : decoded) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      non_ascii = true;
      continue;
    }
    if (c <= 0x20 || c == 0x7f || forbidden_in_host(c)) return VORP_URL_BAD_HOST;
  }
  if (non_ascii) {
#ifdef VORP_HAVE_IDN2
    // The conversion is only a test here: its result is freed and the decoded name is kept.
    // host_for_output converts again when punycode is asked for.
    char *ascii = nullptr;
    int rc = idn2_to_ascii_8z(decoded.c_str(), &ascii, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) rc = idn2_to_ascii_8z(decoded.c_str(), &ascii, IDN2_TRANSITIONAL);
    if (rc == IDN2_MALLOC) return VORP_URL_OUT_OF_MEMORY;
    if (rc != IDN2_OK) return VORP_URL_BAD_HOST;
    idn2_free(ascii);
#else
    return VORP_URL_LACKS_IDN;
#endif
  }
  // Runs on the decoded text, so the numeric spellings of an address are stored as one dotted
  // quad.
  if (auto v4 = ipv4_normal(decoded)) {
    *host = std::move(*v4);
  } else {
    *host = std::move(decoded);
  }
  return VORP_URL_OK;
}

// Empty text clears the port, so "host:" means the same as "host". Storing the number again strips
// leading zeros: "0080" becomes "80".
VorpUrlCode parse_port(string_view in, optional<string> *port) {
  if (in.empty()) {
    port->reset();
    return VORP_URL_OK;
  }
  unsigned long v = 0;
  for (char c : in) {
    if (!is_digit(c)) return VORP_URL_BAD_PORT;
    v = v * 10 + (c - '0');
    // Tested after each digit, so a long run of digits fails before v can overflow.
    if (v > 65535) return VORP_URL_BAD_PORT;
  }
  *port = std::to_string(v);
  return VORP_URL_OK;
}

// "[user[;options][:password]@]host[:port]" into `u`.
VorpUrlCode parse_authority(string_view auth, unsigned flags, VorpUrl *u) {
  // Cleared first because resolve passes a copy of the base, whose login must not follow a
  // reference to another host.
  u->user.reset();
  u->password.reset();
  u->options.reset();
  size_t at = auth.rfind('@');
  if (at != string_view::npos) {
    if (flags & VORP_UF_NO_USER) return VORP_URL_BAD_USER;
    string_view info = auth.substr(0, at);
    auth.remove_prefix(at + 1);
    // The first colon ends the user name, so "me:a:b" has the password "a:b". The password is cut
    // off before the search for ";" below, or a semicolon in it would start the options.
    size_t colon = info.find(':');
    if (colon != string_view::npos) {
      u->password = string(info.substr(colon + 1));
      info = info.substr(0, colon);
    }
    // u->scheme must be set before this function runs, as it decides whether ";" splits off
    // options or stays in the user name.
    const SchemeInfo *si = u->scheme ? find_scheme(*u->scheme) : nullptr;
    size_t semi = info.find(';');
    if (si && si->login_options && semi != string_view::npos) {
      u->options = string(info.substr(semi + 1));
      info = info.substr(0, semi);
    }
    if (info.find_first_of("[]") != string_view::npos) return VORP_URL_BAD_USER;
    u->user = string(info);
  }
  string_view hostpart = auth;
  string_view portpart;
  // Brackets are handled first, since the colons inside them must not be taken for the port
  // separator.
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    if (close == string_view::npos) return VORP_URL_BAD_IPV6;
    hostpart = auth.substr(0, close + 1);
    string_view rest = auth.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return VORP_URL_BAD_PORT;
      portpart = rest.substr(1);
    }
    string h;
    optional<string> zone;
    if (VorpUrlCode rc = parse_ipv6(hostpart, &h, &zone)) return rc;
    u->host = std::move(h);
    u->zoneid = std::move(zone);
  } else {
    // For "host:1:2" the port is "2" and the host "host:1", which parse_hostname refuses for its
    // colon. An IPv6 address without brackets fails the same way.
    size_t colon = auth.rfind(':');
    if (colon != string_view::npos) {
      hostpart = auth.substr(0, colon);
      portpart = auth.substr(colon + 1);
    }
    string h;
    if (VorpUrlCode rc = parse_hostname(hostpart, &h)) return rc;
    u->host = std::move(h);
    u->zoneid.reset();
  }
  // Called for an empty portpart too, so that a port copied from a base URL is cleared.
  return parse_port(portpart, &u->port);
}

// Splits "path?query#fragment" into `u`.
void split_tail(string_view rest, string *path, optional<string> *query, optional<string> *frag) {
  // The fragment is cut off first, since a "?" after "#" belongs to it: "/a?x#b?c" gives "/a", "x"
  // and "b?c". "/a?" leaves an empty query, not an absent one.
  size_t hash = rest.find('#');
  if (hash != string_view::npos) {
    *frag = string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  } else {
    frag->reset();
  }
  size_t q = rest.find('?');
  if (q != string_view::npos) {
    *query = string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  } else {
    query->reset();
  }
  *path = string(rest);
}

// "ftp.example.com" gives "ftp". A host with none of these prefixes gets "http", or "https" when
// VORP_UF_DEFAULT_SCHEME is set as well.
const char *guess_scheme(string_view host, unsigned flags) {
  static const char *const kPrefixes[][2] = {{"ftp.", "ftp"},   {"dict.", "dict"},
                                             {"ldap.", "ldap"}, {"imap.", "imap"},
                                             {"smtp.", "smtp"}, {"pop3.", "pop3"}};
  for (const auto &p : kPrefixes)
    if (vorp_strprefix(host, p[0])) return p[1];
  return (flags & VORP_UF_DEFAULT_SCHEME) ? "https" : "http";
}

// An empty path becomes "/" and "a/b" becomes "/a/b". The slash is added before dots are removed,
// so leading dot segments are handled as below the root.
string finish_path(string_view path, unsigned flags) {
  string p = path.empty() ? string("/") : string(path);
  if (p[0] != '/') p.insert(p.begin(), '/');
  return (flags & VORP_UF_PATH_AS_IS) ? p : remove_dot_segments(p);
}

VorpUrlCode parse_file(string_view rest, unsigned flags, VorpUrl *u) {
  // file://[localhost]/path or file:/path
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    string_view host = rest.substr(0, slash);
    if (!host.empty() && !vorp_strequal(host, "localhost") && host != "127.0.0.1")
      return VORP_URL_BAD_FILE_URL;
    if (slash == string_view::npos) return VORP_URL_BAD_FILE_URL;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return VORP_URL_BAD_FILE_URL;
  string path;
  split_tail(rest, &path, &u->query, &u->fragment);
  u->path = finish_path(path, flags);
  return VORP_URL_OK;
}

// An absolute URL (or one without scheme, when the flags allow a guess).
VorpUrlCode parse_absolute(string_view in, unsigned flags, VorpUrl *u) {
  *u = VorpUrl();
  size_t slen = scheme_length(in);
  string_view rest = in;
  if (slen) {
    string scheme = lowered(in.substr(0, slen));
    if (!find_scheme(scheme) && !(flags & VORP_UF_ANY_SCHEME)) return VORP_URL_UNSUPPORTED_SCHEME;
    u->scheme = scheme;
    // Skips the colon. For schemes other than file, scheme_length has already seen the "//" that
    // is removed below.
    rest = in.substr(slen + 1);
    if (scheme == "file") return parse_file(rest, flags, u);
    rest.remove_prefix(2);  // "//"
  } else if (!(flags & (VORP_UF_GUESS_SCHEME | VORP_UF_DEFAULT_SCHEME))) {
    return VORP_URL_MALFORMED;
  }
  size_t end = rest.find_first_of("/?#");
  string_view auth = rest.substr(0, end);
  rest = end == string_view::npos ? string_view() : rest.substr(end);
  if (!u->scheme) {
    // Guess from the host name alone, without user info or port.
    string_view h = auth.substr(auth.rfind('@') == string_view::npos ? 0 : auth.rfind('@') + 1);
    u->scheme = (flags & VORP_UF_GUESS_SCHEME) ? guess_scheme(h, flags) : "https";
  }
  if (VorpUrlCode rc = parse_authority(auth, flags, u)) return rc;
  string path;
  split_tail(rest, &path, &u->query, &u->fragment);
  u->path = finish_path(path, flags);
  return VORP_URL_OK;
}

// Tells whether a relative reference can be resolved against u. A file URL stores no host and
// qualifies by its scheme alone.
bool has_base(const VorpUrl &u) { return u.scheme && (u.host || *u.scheme == "file"); }

// RFC 3986 section 5.2.2, on the parts of `base`.
VorpUrlCode resolve(const VorpUrl &base, string_view ref, unsigned flags, VorpUrl *u) {
  *u = base;
  u->fragment.reset();
  if (ref.substr(0, 2) == "//") {
    // A "//" reference keeps only the scheme of the base. The scheme is read without a test, so
    // the caller must have checked has_base.
    if (*base.scheme == "file") return parse_file(ref, flags, u);
    ref.remove_prefix(2);
    size_t end = ref.find_first_of("/?#");
    if (VorpUrlCode rc = parse_authority(ref.substr(0, end), flags, u)) return rc;
    string path;
    split_tail(end == string_view::npos ? string_view() : ref.substr(end), &path, &u->query,
               &u->fragment);
    u->path = finish_path(path, flags);
    return VORP_URL_OK;
  }
  string path;
  optional<string> query, frag;
  split_tail(ref, &path, &query, &frag);
  u->fragment = frag;
  // With no path in the reference the base path stays: "?x" replaces the query, "#f" keeps it, and
  // an empty reference only drops the fragment.
  if (path.empty()) {
    if (query) u->query = query;
    return VORP_URL_OK;
  }
  u->query = query;
  if (path[0] != '/') {
    // The reference replaces what follows the last slash of the base path: "/a/b" with "c" gives
    // "/a/c", and with "../c" it gives "/a/../c", which is reduced to "/c".
    size_t slash = base.path.rfind('/');
    path = (slash == string::npos ? string("/") : base.path.substr(0, slash + 1)) + path;
  }
  u->path = (flags & VORP_UF_PATH_AS_IS) ? path : remove_dot_segments(path);
  if (u->path.empty()) u->path = "/";
  return VORP_URL_OK;
}

// Checks or encodes a single part given by the caller. `forbidden` lists the
// bytes that would change the URL's structure; with VORP_UF_ENCODE they and
// every other reserved byte are escaped, except those in `keep`.
VorpUrlCode prepare_part(const char *value, unsigned flags, const char *forbidden, const char *keep,
                         VorpUrlCode bad, string *out) {
  string_view v(value);
  if (v.size() > kMaxUrl) return VORP_URL_TOO_LONG;
  if (flags & VORP_UF_ENCODE) {
    *out = vorp_escape(v, keep);
    return VORP_URL_OK;
  }
  out->clear();
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    // strchr also finds the terminator, so a zero byte must be caught by the control-byte test
    // before it.
    if (c < 0x20 || c == 0x7f || std::strchr(forbidden, c)) return bad;
    if (c == ' ') {
      if (!(flags & VORP_UF_ALLOW_SPACE)) return bad;
      out->append("%20");
    } else {
      out->push_back(ch);
    }
  }
  return VORP_URL_OK;
}

// u.host must be set and not empty.
string host_for_output(const VorpUrl &u, bool puny) {
  string h = *u.host;
  if (h[0] == '[') {
    if (u.zoneid) {
      // The zone goes back inside the brackets in its escaped form: "[fe80::1]" with "eth0" gives
      // "[fe80::1%25eth0]".
      h.pop_back();
      h += "%25" + *u.zoneid + "]";
    }
    return h;
  }
#ifdef VORP_HAVE_IDN2
  if (puny) {
    // One non-ASCII byte is enough to convert the whole name. The break is needed, as h is
    // replaced while the loop walks over its old characters. If the conversion fails, the name
    // goes out as stored.
    for (unsigned char c : h) {
      if (c >= 0x80) {
        char *ascii = nullptr;
        int rc = idn2_to_ascii_8z(h.c_str(), &ascii, IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK) rc = idn2_to_ascii_8z(h.c_str(), &ascii, IDN2_TRANSITIONAL);
        if (rc == IDN2_OK) {
          h = ascii;
          idn2_free(ascii);
        }
        break;
      }
    }
  }
#else
  (void)puny;
#endif
  return h;
}

VorpUrlCode build_url(const VorpUrl &u, unsigned flags, string *out) {
  if (!u.scheme) return VORP_URL_MISSING;
  const string &scheme = *u.scheme;
  string s = scheme + "://";
  if (scheme == "file") {
    s += u.path;
  } else {
    if (!u.host) return VORP_URL_MISSING;
    // A password without a user gives ":pw@", which parse_authority reads back as an empty user
    // name and that password.
    if (u.user || u.password || u.options) {
      s += u.user.value_or("");
      if (u.options) s += ";" + *u.options;
      if (u.password) s += ":" + *u.password;
      s += "@";
    }
    // A stored host holds no byte that needs escaping: those were refused.
    s += host_for_output(u, flags & VORP_UF_PUNYCODE);
    // For http, a stored "80" is left out under VORP_UF_NO_DEFAULT_PORT, and an absent port is
    // written as ":80" under VORP_UF_DEFAULT_PORT.
    int def = vorp_url_default_port(scheme.c_str());
    if (u.port) {
      if (!((flags & VORP_UF_NO_DEFAULT_PORT) && def > 0 && std::to_string(def) == *u.port))
        s += ":" + *u.port;
    } else if ((flags & VORP_UF_DEFAULT_PORT) && def > 0) {
      s += ":" + std::to_string(def);
    }
    s += u.path;
  }
  // Tests presence, not content, so an empty query still writes its "?".
  if (u.query) s += "?" + *u.query;
  if (u.fragment) s += "#" + *u.fragment;
  *out = std::move(s);
  return VORP_URL_OK;
}

// A case either sets field, for the shared handling after the switch, or fills *out itself. The
// path has no field but still passes through the decoding step.
VorpUrlCode get_part(const VorpUrl &u, VorpUrlPart part, unsigned flags, string *out) {
  const optional<string> *field = nullptr;
  bool decodable = true;
  switch (part) {
    case VORP_UPART_URL: return build_url(u, flags, out);
    case VORP_UPART_SCHEME:
      field = &u.scheme;
      decodable = false;
      break;
    case VORP_UPART_USER: field = &u.user; break;
    case VORP_UPART_PASSWORD: field = &u.password; break;
    case VORP_UPART_OPTIONS: field = &u.options; break;
    case VORP_UPART_HOST:
      if (!u.host) return VORP_URL_MISSING;
      *out = *u.host;
      // An IPv6 host is returned in brackets without its zone id, which is a part of its own.
      if ((*u.host)[0] != '[') *out = host_for_output(u, flags & VORP_UF_PUNYCODE);
      return VORP_URL_OK;
    case VORP_UPART_ZONEID:
      field = &u.zoneid;
      decodable = false;
      break;
    case VORP_UPART_PORT: {
      // The default is worked out from the current scheme and never stored, so it follows a later
      // change of scheme.
      int def = u.scheme ? vorp_url_default_port(u.scheme->c_str()) : -1;
      if (u.port) {
        if ((flags & VORP_UF_NO_DEFAULT_PORT) && def > 0 && std::to_string(def) == *u.port)
          return VORP_URL_MISSING;
        *out = *u.port;
        return VORP_URL_OK;
      }
      if ((flags & VORP_UF_DEFAULT_PORT) && def > 0) {
        *out = std::to_string(def);
        return VORP_URL_OK;
      }
      return VORP_URL_MISSING;
    }
    case VORP_UPART_PATH:
      if (!u.scheme && !u.host && u.path.empty()) return VORP_URL_MISSING;
      *out = u.path;
      break;
    case VORP_UPART_QUERY: field = &u.query; break;
    case VORP_UPART_FRAGMENT: field = &u.fragment; break;
    default: return VORP_URL_BAD_PART;
  }
  if (field) {
    if (!*field) return VORP_URL_MISSING;
    // An empty query or fragment counts as missing unless VORP_UF_GET_EMPTY is set; other parts
    // are returned even when empty.
    if ((*field)->empty() && (part == VORP_UPART_QUERY || part == VORP_UPART_FRAGMENT) &&
        !(flags & VORP_UF_GET_EMPTY))
      return VORP_URL_MISSING;
    *out = **field;
  }
  if (decodable && (flags & VORP_UF_DECODE)) {
    string d = vorp_unescape(*out);
    // A "%00" would decode to a zero byte, which ends the text early for a caller that reads it as
    // a C string.
    if (d.find('\0') != string::npos) return VORP_URL_BAD_ENCODING;
    *out = std::move(d);
  }
  return VORP_URL_OK;
}

// Picks the field, lets a null value clear the part, then checks and stores. Cases that break
// leave their text in v for the assignment at the end; URL and path have no field and must return
// on their own.
VorpUrlCode set_part(VorpUrl *u, VorpUrlPart part, const char *value, unsigned flags) {
  optional<string> *field = nullptr;
  switch (part) {
    case VORP_UPART_URL: field = nullptr; break;
    case VORP_UPART_SCHEME: field = &u->scheme; break;
    case VORP_UPART_USER: field = &u->user; break;
    case VORP_UPART_PASSWORD: field = &u->password; break;
    case VORP_UPART_OPTIONS: field = &u->options; break;
    case VORP_UPART_HOST: field = &u->host; break;
    case VORP_UPART_ZONEID: field = &u->zoneid; break;
    case VORP_UPART_PORT: field = &u->port; break;
    case VORP_UPART_PATH: break;
    case VORP_UPART_QUERY: field = &u->query; break;
    case VORP_UPART_FRAGMENT: field = &u->fragment; break;
    default: return VORP_URL_BAD_PART;
  }
  if (!value) {
    if (part == VORP_UPART_URL)
      *u = VorpUrl();
    else if (part == VORP_UPART_PATH)
      u->path.clear();
    else
      field->reset();
    return VORP_URL_OK;
  }
  string v;
  switch (part) {
    case VORP_UPART_URL: {
      string clean;
      if (VorpUrlCode rc = clean_input(value, flags, &clean)) return rc;
      VorpUrl next;
      // On a handle with a base, "example.com/x" is a relative path; on an empty one it is a host,
      // if a flag allows a missing scheme.
      VorpUrlCode rc = (has_base(*u) && !scheme_length(clean))
                           ? resolve(*u, clean, flags, &next)
                           : parse_absolute(clean, flags, &next);
      if (rc) return rc;
      *u = std::move(next);
      return VORP_URL_OK;
    }
    case VORP_UPART_SCHEME: {
      if (!valid_scheme_text(value)) return VORP_URL_BAD_SCHEME;
      string s = lowered(value);
      if (!find_scheme(s) && !(flags & VORP_UF_ANY_SCHEME)) return VORP_URL_UNSUPPORTED_SCHEME;
      u->scheme = s;
      return VORP_URL_OK;
    }
    case VORP_UPART_USER:
      if (VorpUrlCode rc = prepare_part(value, flags, "@/?#:[]", "", VORP_URL_BAD_USER, &v))
        return rc;
      break;
    case VORP_UPART_PASSWORD:
      // Colons are allowed here but not in the user name, which matches the split at the first
      // colon in parse_authority.
      if (VorpUrlCode rc = prepare_part(value, flags, "@/?#[]", "", VORP_URL_BAD_USER, &v))
        return rc;
      break;
    case VORP_UPART_OPTIONS:
      if (VorpUrlCode rc = prepare_part(value, flags, "@/?#:[]", "", VORP_URL_BAD_USER, &v))
        return rc;
      break;
    case VORP_UPART_HOST: {
      string_view sv(value);
      if (!sv.empty() && sv[0] == '[') {
        optional<string> zone;
        if (VorpUrlCode rc = parse_ipv6(sv, &v, &zone)) return rc;
        u->host = v;
        if (zone) u->zoneid = zone;
        return VORP_URL_OK;
      }
      if (VorpUrlCode rc = parse_hostname(sv, &v)) return rc;
      break;
    }
    case VORP_UPART_ZONEID:
      if (!*value) return VORP_URL_BAD_IPV6;
      for (const char *p = value; *p; ++p)
        if (!zone_char(*p)) return VORP_URL_BAD_IPV6;
      v = value;
      break;
    case VORP_UPART_PORT: {
      // parse_port takes empty text as "no port", so it is refused here; a null value is the way
      // to clear the port.
      if (!*value) return VORP_URL_BAD_PORT;
      optional<string> port;
      if (VorpUrlCode rc = parse_port(value, &port)) return rc;
      u->port = port;
      return VORP_URL_OK;
    }
    case VORP_UPART_PATH:
      if (VorpUrlCode rc =
              prepare_part(value, flags, "?#", "/:@!$&'()*+,;=", VORP_URL_BAD_PATH, &v))
        return rc;
      u->path = finish_path(v, flags);
      return VORP_URL_OK;
    case VORP_UPART_QUERY:
      if (VorpUrlCode rc =
              prepare_part(value, flags, "#", "/?:@!$&'()*+,;=", VORP_URL_BAD_QUERY, &v))
        return rc;
      // "a=1" with "b=2" appended becomes "a=1&b=2"; without an earlier query the new text stands
      // alone.
      if ((flags & VORP_UF_APPEND_QUERY) && u->query && !u->query->empty()) v = *u->query + "&" + v;
      break;
    case VORP_UPART_FRAGMENT:
      if (VorpUrlCode rc =
              prepare_part(value, flags, "", "/?:@!$&'()*+,;=#", VORP_URL_BAD_FRAGMENT, &v))
        return rc;
      break;
    default: return VORP_URL_BAD_PART;
  }
  *field = std::move(v);
  return VORP_URL_OK;
}

// Uses malloc to match the free in vorp_url_free, and copies one byte more for the terminator.
char *dup_text(const string &s) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

// Gives null when memory runs out. The handle is released with vorp_url_cleanup.
VorpUrl *vorp_url() { return new (std::nothrow) VorpUrl; }

// The copy is independent of src. Both a null source and a lack of memory give null.
VorpUrl *vorp_url_dup(const VorpUrl *src) {
  if (!src) return nullptr;
  try {
    return new VorpUrl(*src);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void vorp_url_cleanup(VorpUrl *url) { delete url; }

VorpUrlCode vorp_url_set(VorpUrl *url, VorpUrlPart part, const char *value, unsigned flags) {
  if (!url) return VORP_URL_BAD_HANDLE;
  try {
    // Work on a copy so that a failure leaves the handle as it was.
    VorpUrl next = *url;
    VorpUrlCode rc = set_part(&next, part, value, flags);
    if (rc == VORP_URL_OK) *url = std::move(next);
    return rc;
  } catch (const std::bad_alloc &) {
    return VORP_URL_OUT_OF_MEMORY;
  }
}

VorpUrlCode vorp_url_get(const VorpUrl *url, VorpUrlPart part, std::string *out, unsigned flags) {
  if (!url || !out) return VORP_URL_BAD_HANDLE;
  try {
    string s;
    VorpUrlCode rc = get_part(*url, part, flags, &s);
    // *out is written only on success and otherwise keeps its old text.
    if (rc == VORP_URL_OK) *out = std::move(s);
    return rc;
  } catch (const std::bad_alloc &) {
    return VORP_URL_OUT_OF_MEMORY;
  }
}

// *out is null after a failure. On success the caller owns the text and releases it with
// vorp_url_free.
VorpUrlCode vorp_url_get(const VorpUrl *url, VorpUrlPart part, char **out, unsigned flags) {
  if (!out) return VORP_URL_BAD_HANDLE;
  *out = nullptr;
  string s;
  VorpUrlCode rc = vorp_url_get(url, part, &s, flags);
  if (rc != VORP_URL_OK) return rc;
  if (s.find('\0') != string::npos) return VORP_URL_BAD_ENCODING;
  *out = dup_text(s);
  return *out ? VORP_URL_OK : VORP_URL_OUT_OF_MEMORY;
}

void vorp_url_free(char *text) { std::free(text); }

const char *vorp_url_strerror(VorpUrlCode code) {
  switch (code) {
    case VORP_URL_OK: return "No error";
    case VORP_URL_BAD_HANDLE: return "Missing URL handle or output argument";
    case VORP_URL_OUT_OF_MEMORY: return "Out of memory while handling a URL";
    case VORP_URL_UNSUPPORTED_SCHEME: return "URL scheme not supported";
    case VORP_URL_LACKS_IDN: return "International host name given but IDN support is not built in";
    case VORP_URL_MALFORMED: return "Malformed URL";
    case VORP_URL_BAD_SCHEME: return "Invalid URL scheme";
    case VORP_URL_BAD_USER: return "Invalid or unwanted user information in URL";
    case VORP_URL_BAD_HOST: return "Invalid host name in URL";
    case VORP_URL_BAD_IPV6: return "Invalid IPv6 address or zone id in URL";
    case VORP_URL_BAD_PORT: return "Port number is not a decimal number between 0 and 65535";
    case VORP_URL_BAD_PATH: return "Invalid characters in URL path";
    case VORP_URL_BAD_QUERY: return "Invalid characters in URL query";
    case VORP_URL_BAD_FRAGMENT: return "Invalid characters in URL fragment";
    case VORP_URL_BAD_FILE_URL: return "Invalid file URL";
    case VORP_URL_BAD_ENCODING: return "URL decoding would produce a zero byte";
    case VORP_URL_TOO_LONG: return "URL is too long";
    case VORP_URL_MISSING: return "The URL has no such part";
    case VORP_URL_BAD_PART: return "Unknown URL part";
  }
  // Reached for values that match no case above.
  return "Unknown URL error";
}

// Folds the codes into fewer numbers: one not named here, such as VORP_URL_BAD_PORT, becomes 3.
int vorp_url_result(VorpUrlCode code) {
  switch (code) {
    case VORP_URL_OK: return 0;
    case VORP_URL_OUT_OF_MEMORY: return 27;
    case VORP_URL_UNSUPPORTED_SCHEME: return 1;
    case VORP_URL_BAD_HANDLE: return 43;
    case VORP_URL_LACKS_IDN: return 4;
    default: return 3;
  }
}

// Null, an unknown scheme and one with port 0, such as file, all give -1, so callers test for a
// value above 0.
int vorp_url_default_port(const char *scheme) {
  if (!scheme) return -1;
  const SchemeInfo *s = find_scheme(scheme);
  return s && s->port > 0 ? s->port : -1;
}
