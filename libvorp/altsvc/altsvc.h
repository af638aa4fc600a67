// Alt-Svc: the response header, a cache of alternative services per origin
// with expiry, the lookup for a new connection and the cache file.
//
// Cache file: '#' lines and blank lines are comments; every other line is
//   SRC-ALPN SRC-HOST SRC-PORT DST-ALPN DST-HOST DST-PORT EXPIRY PERSIST
// separated by blanks: ALPN ids as sent on the wire ("h2", "h3"), hosts in
// lower case (IPv6 addresses in brackets), EXPIRY in seconds since 1970
// (UTC), PERSIST 0 or 1. Lines that do not fit are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorp::altsvc {

constexpr size_t kMaxHeader = 8192;
constexpr size_t kMaxPerHeader = 16;
constexpr size_t kMaxEntries = 5000;
constexpr size_t kMaxFile = 4u << 20;
constexpr int64_t kDefaultMaxAge = 86400;

struct Alternative {
  std::string alpn;  // percent-decoded protocol id
  std::string host;  // empty: the origin's own host
  int port = 0;
  int64_t max_age = kDefaultMaxAge;
  bool persist = false;
};

enum class ParseResult { kOk, kClear, kInvalid };

// Parses an Alt-Svc value: "clear" or a list of alternatives. Alternatives
// that do not parse make the whole header invalid (nothing is applied).
ParseResult parse_header(std::string_view value, std::vector<Alternative> *out);

struct Entry {
  std::string src_alpn, src_host;
  int src_port = 0;
  std::string dst_alpn, dst_host;
  int dst_port = 0;
  int64_t expires = 0;
  bool persist = false;
};

// Where a connection to the alternative goes: the host as the resolver
// takes it (no brackets) and the port; the origin's for what the entry
// leaves out.
void destination(const Entry &e, std::string_view origin_host, int origin_port,
                 std::string *host, int *port);

class Cache {
 public:
  // A header from the origin `host`:`port`, reached with `alpn`. A valid
  // header replaces what the origin announced before; "clear" drops it.
  ParseResult update(std::string_view alpn, std::string_view host, int port,
                     std::string_view header, int64_t now);

  // The first live alternative for the origin whose protocol is in
  // `wanted` (in order of preference), or null.
  const Entry *lookup(std::string_view host, int port, const std::vector<std::string_view> &wanted,
                      int64_t now) const;

  size_t load_text(std::string_view text, int64_t now, size_t *bad_lines = nullptr);
  std::string save_text(int64_t now) const;
  int load_file(const std::string &path, int64_t now);  // 0 or errno
  int save_file(const std::string &path, int64_t now) const;

  size_t size() const { return entries_.size(); }

 private:
  void add(Entry e);
  std::vector<Entry> entries_;
};

}  // namespace vorp::altsvc
