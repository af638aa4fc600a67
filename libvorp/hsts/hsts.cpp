/*
 * Turns Strict-Transport-Security headers and saved text lines into expiring host entries, then
 * answers whether a host is covered at a given time. Header updates and loaded lines both end in
 * apply, which alone changes the entry list, so both obey the same host checks, replacement rule
 * and size limit. Host names are normalized before storing and before lookup, which lets plain
 * string comparison match them. The caller supplies the current time; entries hold absolute expiry
 * times, and expired ones are skipped by lookups and saves rather than purged there.
 */
#include "hsts/hsts.h"

#include <arpa/inet.h>

#include <algorithm>

#include "util/ascii.h"
#include "util/cachefile.h"
#include "util/host.h"

namespace vorp::hsts {
namespace {

using ascii::lower;
using ascii::trim;

// Lower case, no brackets or trailing dot; empty when not a usable name.
std::string normalize(std::string_view host) {
  host = util::bare_host(host);
  std::string out;
  for (char c : host) {
    // The cast keeps bytes above 0x7f from comparing as negative. Refusing blanks also keeps a
    // stored name a single field in the saved text.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '/') return {};
    out += lower(c);
  }
  if (out.empty() || out.front() == '.' || out.find("..") != std::string::npos) return {};
  return out;
}

bool is_ip(const std::string &h) {
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

bool parse_seconds(std::string_view s, int64_t *out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Testing before multiplying avoids signed overflow. INT64_MAX / 2 is itself above the
    // threshold, so further digits leave it there, while a later non-digit still fails the parse.
    v = v > (INT64_MAX - 9) / 10 ? INT64_MAX / 2 : v * 10 + (c - '0');  // saturate
  }
  *out = v;
  return true;
}

// Needs a non-negative now, because INT64_MAX - now could itself overflow otherwise.
int64_t add_saturating(int64_t now, int64_t age) {
  return age > INT64_MAX - now ? INT64_MAX : now + age;
}

}  // namespace

bool parse_header(std::string_view value, Policy *out) {
  if (value.size() > kMaxHeader) return false;
  Policy p;
  bool have_age = false, have_sub = false;
  std::vector<std::string> seen;
  size_t i = 0;
  while (i <= value.size()) {
    // One directive: name [= token | quoted-string], up to ';'.
    size_t start = i;
    std::string val;
    while (i < value.size() && value[i] != ';' && value[i] != '=') ++i;
    std::string_view name = trim(value.substr(start, i - start));
    if (i < value.size() && value[i] == '=') {
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (i < value.size() && value[i] == '"') {
        ++i;
        // Inside quotes, ';' and '=' are plain data and a backslash takes the next character
        // literally, so max-age="60" yields 60.
        for (;;) {
          if (i >= value.size()) return false;
          char c = value[i++];
          if (c == '"') break;
          if (c == '\\') {
            if (i >= value.size()) return false;
            c = value[i++];
          }
          val += c;
        }
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        if (i < value.size() && value[i] != ';') return false;
      } else {
        size_t vs = i;
        while (i < value.size() && value[i] != ';') ++i;
        val = std::string(trim(value.substr(vs, i - vs)));
      }
    }
    // At the end of the text this moves i to size + 1, which ends the loop; a trailing ';' costs
    // one more pass with an empty name.
    ++i;  // past ';' (or the end)
    if (name.empty()) continue;
    std::string lname;
    for (char c : name) lname += lower(c);
    if (std::find(seen.begin(), seen.end(), lname) != seen.end()) return false;
    seen.push_back(lname);
    if (lname == "max-age") {
      if (!parse_seconds(val, &p.max_age)) return false;
      have_age = true;
    } else if (lname == "includesubdomains") {
      have_sub = true;
    }
    // Other directives are ignored.
  }
  if (!have_age) return false;
  p.include_subdomains = have_sub;
  *out = p;
  return true;
}

UpdateResult Cache::update(std::string_view host, bool secure, std::string_view header,
                           int64_t now) {
  if (!secure) return UpdateResult::kIgnored;
  Policy p;
  // A malformed header leaves an existing entry for the host untouched.
  if (!parse_header(header, &p)) return UpdateResult::kIgnored;
  return apply(host, p, now);
}

UpdateResult Cache::apply(std::string_view host_in, const Policy &p, int64_t now) {
  std::string host = normalize(host_in);
  if (host.empty() || is_ip(host)) return UpdateResult::kIgnored;
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry &e) { return e.host == host; });
  if (p.max_age == 0) {
    if (it == entries_.end()) return UpdateResult::kIgnored;
    entries_.erase(it);
    return UpdateResult::kRemoved;
  }
  Entry e{host, add_saturating(now, p.max_age), p.include_subdomains};
  if (it != entries_.end()) {
    *it = std::move(e);
    return UpdateResult::kStored;
  }
  if (entries_.size() >= kMaxEntries) {
    // Drop what expires first.
    auto victim =
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry &a, const Entry &b) { return a.expires < b.expires; });
    // Expired entries have the smallest times, so they go before live ones.
    entries_.erase(victim);
  }
  entries_.push_back(std::move(e));
  return UpdateResult::kStored;
}

const Entry *Cache::find(std::string_view host_in, int64_t now) const {
  std::string host = normalize(host_in);
  if (host.empty() || is_ip(host)) return nullptr;
  // Exact match first, then each parent that covers its subdomains.
  std::string_view h = host;
  bool exact = true;
  for (;;) {
    for (const Entry &e : entries_) {
      if (e.expires <= now || e.host != h) continue;
      // A host-only parent does not stop the walk: for a.b.example, an unsuitable b.example is
      // passed over and example is tried next. The pointer refers into entries_, so a later change
      // to the cache can invalidate it.
      if (exact || e.include_subdomains) return &e;
    }
    size_t dot = h.find('.');
    if (dot == std::string_view::npos) return nullptr;
    h.remove_prefix(dot + 1);
    exact = false;
  }
}

size_t Cache::load_text(std::string_view text, int64_t now, size_t *bad_lines) {
  size_t added = 0, bad = 0;
  util::for_each_line(text, [&](std::string_view line) {
    std::string_view f[3];
    size_t n = util::split_fields(line, f, 3);
    int64_t expires;
    std::string host = n == 3 ? normalize(f[0]) : std::string();
    if (n != 3 || host.empty() || host != f[0] || is_ip(host) || !parse_seconds(f[1], &expires) ||
        (f[2] != "subdomains" && f[2] != "host")) {
      ++bad;
      return;
    }
    // This also keeps max_age above zero below, since zero would make apply remove the host. Apply
    // adds now back, restoring the saved expiry.
    if (expires <= now) return;
    Policy p{expires - now, f[2] == "subdomains"};
    if (apply(host, p, now) == UpdateResult::kStored) ++added;
  });
  if (bad_lines) *bad_lines = bad;
  return added;
}

std::string Cache::save_text(int64_t now) const {
  std::string out =
      "# Strict-Transport-Security hosts known to libvorp.\n"
      "# HOST EXPIRY(seconds since 1970, UTC) SCOPE(subdomains|host)\n";
  for (const Entry &e : entries_) {
    if (e.expires <= now) continue;
    out += e.host + " " + std::to_string(e.expires) +
           (e.include_subdomains ? " subdomains\n" : " host\n");
  }
  return out;
}

int Cache::load_file(const std::string &path, int64_t now) {
  std::string text;
  int err = util::read_small_file(path, kMaxFile, &text);
  // A failed read returns before the cache is touched; a successful one merges into the entries
  // already held.
  if (err) return err;
  load_text(text, now);
  return 0;
}

int Cache::save_file(const std::string &path, int64_t now) const {
  return util::replace_file(path, save_text(now));
}

}  // namespace vorp::hsts
