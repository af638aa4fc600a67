// HTTP Strict Transport Security: the response header, a cache of known
// hosts with expiry, the http-to-https upgrade decision and the cache file.
//
// Cache file: '#' lines and blank lines are comments; every other line is
//   HOST EXPIRY SCOPE
// separated by blanks: HOST in lower case without a trailing dot, EXPIRY in
// seconds since 1970 (UTC), SCOPE "subdomains" (the rule covers every name
// under HOST) or "host". Lines that do not fit are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::hsts {

constexpr size_t kMaxHeader = 4096;
constexpr size_t kMaxEntries = 10000;
constexpr size_t kMaxFile = 4u << 20;

struct Policy {
  int64_t max_age = 0;
  bool include_subdomains = false;
};

// Parses a Strict-Transport-Security value. False when it must be ignored:
// no or bad max-age, a directive given twice, a broken quoted string.
bool parse_header(std::string_view value, Policy *out);

struct Entry {
  std::string host;
  int64_t expires = 0;
  bool include_subdomains = false;
};

enum class UpdateResult { kStored, kRemoved, kIgnored };

class Cache {
 public:
  // A header received over https from `host`; headers over plain http and
  // from IP addresses are ignored, as the rules ask.
  UpdateResult update(std::string_view host, bool secure, std::string_view header, int64_t now);
  // Adds or replaces an entry (max_age 0 removes it).
  UpdateResult apply(std::string_view host, const Policy &p, int64_t now);

  // The entry that covers `host` now, or null.
  const Entry *find(std::string_view host, int64_t now) const;
  // True when a plain http request to `host` must go to https instead.
  bool should_upgrade(std::string_view host, int64_t now) const {
    return find(host, now) != nullptr;
  }

  size_t load_text(std::string_view text, int64_t now, size_t *bad_lines = nullptr);
  std::string save_text(int64_t now) const;
  int load_file(const std::string &path, int64_t now);  // 0 or errno
  int save_file(const std::string &path, int64_t now) const;

  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vorp::hsts
