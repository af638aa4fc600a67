/*
 * Turns Alt-Svc header values into cache entries, finds a live one for a new connection, and reads
 * and writes the cache as text lines. A header is parsed in full before the cache changes, then
 * the origin's old entries are replaced. Entries from headers and from files go through the same
 * insertion step, which keeps the size limit. Hosts are brought to one spelling before they are
 * compared, so lookups can use plain equality. The caller passes the current time, and entries
 * store an absolute expiry computed from it.
 */
#include "altsvc/altsvc.h"

#include <algorithm>

#include "util/ascii.h"
#include "util/cachefile.h"
#include "util/token.h"

namespace vorp::altsvc {
namespace {

using ascii::lowered;

using Cursor = TokenCursor;

// Appends the unescaped text to `out`, so \" inside the quotes yields a plain quote. On false the
// cursor may have moved and `out` may hold part of the text, so callers give up on the whole
// header.
bool quoted(Cursor &c, std::string *out) {
  if (c.peek() != '"') return false;
  ++c.p;
  while (!c.end()) {
    char ch = c.s[c.p++];
    if (ch == '"') return true;
    if (ch == '\\') {
      if (c.end()) return false;
      ch = c.s[c.p++];
    }
    *out += ch;
  }
  return false;
}

// A host we can connect to and write into the file: a name or a bracketed
// IPv6 address, no blanks or controls.
bool valid_host(std::string_view h) {
  // An alternative may leave its host out, as in ":443". Callers that need a host test for empty
  // themselves.
  if (h.empty()) return true;
  if (h.front() == '[') {
    // At least one character must stand between the brackets, so "[]" fails.
    if (h.size() < 3 || h.back() != ']') return false;
    for (char c : h.substr(1, h.size() - 2))
      if (ascii::hex_value(c) < 0 && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : h)
    if (!ascii::is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return h.front() != '.' && h.find("..") == std::string_view::npos;
}

bool parse_port(std::string_view s, int *out) {
  // The length limit keeps v at 99999 or less, so the int cannot overflow before the range check.
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  *out = v;
  return true;
}

bool parse_seconds(std::string_view s, int64_t *out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // A huge number is pinned, not refused. INT64_MAX / 2 is itself above the threshold, so later
    // digits keep the value there while the loop still checks that they are digits.
    v = v > (INT64_MAX - 9) / 10 ? INT64_MAX / 2 : v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// Host as stored: lower case, trailing dot dropped, IPv6 in brackets.
std::string origin_host(std::string_view h) {
  // One trailing dot goes, so "Example.COM." and "example.com" share their entries.
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::string out = lowered(h);
  // A colon can only mean IPv6 here, as the port comes separately: "::1" becomes "[::1]".
  if (out.find(':') != std::string::npos && out.front() != '[') out = "[" + out + "]";
  return out;
}

// Only visible ASCII passes. A blank in an id would split into two fields in the cache file.
bool valid_alpn(std::string_view a) {
  if (a.empty() || a.size() > 64) return false;
  for (char c : a)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      return false;
  return true;
}

// Compares before adding so the sum cannot overflow. `now` must not be negative, or the
// subtraction itself could.
int64_t add_saturating(int64_t now, int64_t age) {
  return age > INT64_MAX - now ? INT64_MAX : now + age;
}

}  // namespace

ParseResult parse_header(std::string_view value, std::vector<Alternative> *out) {
  if (value.size() > kMaxHeader) return ParseResult::kInvalid;
  Cursor c{value};
  c.ws();
  {
    // Works on a copy of the cursor, so a protocol that happens to be called "clear", as in
    // clear=":443", is read again from its start as an alternative.
    Cursor t = c;
    std::string_view tok = t.token();
    t.ws();
    if (lowered(tok) == "clear" && t.end()) return ParseResult::kClear;
  }
  std::vector<Alternative> list;
  for (;;) {
    c.ws();
    // Takes the comma between alternatives and also skips empty list elements.
    if (c.peek() == ',') {
      ++c.p;
      continue;
    }
    if (c.end()) break;
    Alternative a;
    std::string_view id = c.token();
    if (id.empty() || c.peek() != '=') return ParseResult::kInvalid;
    ++c.p;
    for (size_t i = 0; i < id.size(); ++i) {
      if (id[i] == '%') {
        // Both hex digits must be there. "h%33" decodes to "h3", since 3 * 16 + 3 is 51, the code
        // of '3'.
        if (i + 2 >= id.size() || ascii::hex_value(id[i + 1]) < 0 ||
            ascii::hex_value(id[i + 2]) < 0)
          return ParseResult::kInvalid;
        a.alpn += char(ascii::hex_value(id[i + 1]) * 16 + ascii::hex_value(id[i + 2]));
        i += 2;
      } else {
        a.alpn += id[i];
      }
    }
    std::string authority;
    if (!quoted(c, &authority)) return ParseResult::kInvalid;
    // The last colon separates the port, which leaves the colons of an IPv6 address in the host:
    // "[::1]:443" gives "[::1]" and 443.
    size_t colon = authority.rfind(':');
    if (colon == std::string::npos ||
        !parse_port(std::string_view(authority).substr(colon + 1), &a.port))
      return ParseResult::kInvalid;
    a.host = lowered(std::string_view(authority).substr(0, colon));
    if (!valid_host(a.host) || !valid_alpn(a.alpn)) return ParseResult::kInvalid;
    // Parameters.
    for (;;) {
      c.ws();
      if (c.peek() != ';') break;
      ++c.p;
      c.ws();
      std::string_view name = c.token();
      // Nothing is consumed here. The loop goes on at another ';', and otherwise leaves the check
      // after it to accept a comma or the end.
      if (name.empty()) continue;  // an empty parameter
      c.ws();
      if (c.peek() != '=') return ParseResult::kInvalid;
      ++c.p;
      c.ws();
      std::string val;
      if (c.peek() == '"') {
        if (!quoted(c, &val)) return ParseResult::kInvalid;
      } else {
        val = std::string(c.token());
      }
      // Parameters with other names are parsed for syntax and then ignored.
      std::string n = lowered(name);
      if (n == "ma") {
        if (!parse_seconds(val, &a.max_age)) return ParseResult::kInvalid;
      } else if (n == "persist") {
        a.persist = val == "1";
      }
    }
    c.ws();
    if (!c.end() && c.peek() != ',') return ParseResult::kInvalid;
    // Alternatives over the limit are dropped but still parsed, so an error in one of them still
    // makes the header invalid.
    if (list.size() < kMaxPerHeader) list.push_back(std::move(a));
  }
  // A value of only blanks and commas is invalid, so it cannot wipe what the origin announced
  // earlier.
  if (list.empty()) return ParseResult::kInvalid;
  *out = std::move(list);
  return ParseResult::kOk;
}

// When the cache is full, the entry that expires soonest makes room, even if the new one expires
// sooner still. Adding or erasing can invalidate pointers that lookup() returned.
void Cache::add(Entry e) {
  if (entries_.size() >= kMaxEntries) {
    auto victim =
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry &a, const Entry &b) { return a.expires < b.expires; });
    entries_.erase(victim);
  }
  entries_.push_back(std::move(e));
}

void destination(const Entry &e, std::string_view origin, int origin_port, std::string *host,
                 int *port) {
  std::string_view h = e.dst_host.empty() ? origin : std::string_view(e.dst_host);
  // Brackets belong to the header and file spelling; "[::1]" goes to the resolver as "::1".
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  *host = lowered(h);
  *port = e.dst_port >= 1 && e.dst_port <= 65535 ? e.dst_port : origin_port;
}

ParseResult Cache::update(std::string_view alpn, std::string_view host_in, int port,
                          std::string_view header, int64_t now) {
  std::vector<Alternative> alts;
  ParseResult r = parse_header(header, &alts);
  // Returns before anything is erased, so a broken header leaves the cache as it was.
  if (r == ParseResult::kInvalid) return r;
  std::string host = origin_host(host_in);
  if (!valid_host(host) || host.empty() || !valid_alpn(alpn) || port < 1 || port > 65535)
    return ParseResult::kInvalid;
  // The source protocol is not compared: a header received over h3 also replaces what came over
  // h2.
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(),
                     [&](const Entry &e) { return e.src_host == host && e.src_port == port; }),
      entries_.end());
  if (r == ParseResult::kClear) return r;
  for (const Alternative &a : alts) {
    // ma=0 adds nothing, and as the old entries are already gone, it withdraws the service.
    if (a.max_age == 0) continue;
    // An omitted host is filled in now, so the stored line always has one. With now 1000 and ma=60
    // the entry expires at 1060.
    add({std::string(alpn), host, port, a.alpn, a.host.empty() ? host : a.host, a.port,
         add_saturating(now, a.max_age), a.persist});
  }
  return ParseResult::kOk;
}

const Entry *Cache::lookup(std::string_view host_in, int port,
                           const std::vector<std::string_view> &wanted, int64_t now) const {
  std::string host = origin_host(host_in);
  // The outer loop runs over the protocols, so the caller's preference outweighs the order in
  // which entries were stored.
  for (std::string_view w : wanted)
    for (const Entry &e : entries_)
      if (e.expires > now && e.src_host == host && e.src_port == port && e.dst_alpn == w) return &e;
  return nullptr;
}

size_t Cache::load_text(std::string_view text, int64_t now, size_t *bad_lines) {
  size_t added = 0, bad = 0;
  util::for_each_line(text, [&](std::string_view line) {
    std::string_view f[8];
    size_t n = util::split_fields(line, f, 8);
    Entry e;
    // The last two tests demand the stored spelling. A source host with capitals or a trailing dot
    // would never equal the normalized host in lookup().
    if (n != 8 || !valid_alpn(f[0]) || !valid_alpn(f[3]) || f[1].empty() || !valid_host(f[1]) ||
        f[4].empty() || !valid_host(f[4]) || !parse_port(f[2], &e.src_port) ||
        !parse_port(f[5], &e.dst_port) || !parse_seconds(f[6], &e.expires) ||
        (f[7] != "0" && f[7] != "1") || origin_host(f[1]) != f[1] || lowered(f[4]) != f[4]) {
      ++bad;
      return;
    }
    // An expired line is well formed, so it counts neither as bad nor as added.
    if (e.expires <= now) return;
    e.src_alpn = std::string(f[0]);
    e.src_host = std::string(f[1]);
    e.dst_alpn = std::string(f[3]);
    e.dst_host = std::string(f[4]);
    e.persist = f[7] == "1";
    add(std::move(e));
    ++added;
  });
  if (bad_lines) *bad_lines = bad;
  // Counts accepted lines, not growth: add() may have evicted others. Existing entries stay and
  // duplicates are not merged, so loading the same text twice stores it twice.
  return added;
}

std::string Cache::save_text(int64_t now) const {
  std::string out =
      "# Alternative services known to libvorp.\n"
      "# SRC-ALPN SRC-HOST SRC-PORT DST-ALPN DST-HOST DST-PORT EXPIRY PERSIST\n";
  for (const Entry &e : entries_) {
    // Expired entries are left out of the text but stay in memory.
    if (e.expires <= now) continue;
    out += e.src_alpn + " " + e.src_host + " " + std::to_string(e.src_port) + " " + e.dst_alpn +
           " " + e.dst_host + " " + std::to_string(e.dst_port) + " " + std::to_string(e.expires) +
           (e.persist ? " 1\n" : " 0\n");
  }
  return out;
}

int Cache::load_file(const std::string &path, int64_t now) {
  std::string text;
  int err = util::read_small_file(path, kMaxFile, &text);
  if (err) return err;
  load_text(text, now);
  return 0;
}

int Cache::save_file(const std::string &path, int64_t now) const {
  return util::replace_file(path, save_text(now));
}

}  // namespace vorp::altsvc
