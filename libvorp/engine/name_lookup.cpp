/*
 * Answers a lookup from the first source that has something and wraps each answer in the same
 * net::Lookup, so callers need not know where it came from. start() leaves a finished lookup for a
 * configured or cached answer and the resolver's own, possibly pending, one otherwise. addresses()
 * reads it once done and puts a resolver answer into the cache. It uses the settings and loop
 * pointers saved by start(), so both must still be alive then.
 */
#include "engine/name_lookup.h"

#include <cstdlib>

#include "engine/clock.h"
#include "engine/loop.h"
#include "engine/settings.h"
#include "util/ascii.h"

namespace vorp::engine {

share::DnsCache &dns_cache_of(Settings &set, Loop *loop) {
  share::DnsCache &cache = set.share && set.share->share_dns ? set.share->dns : loop->dns;
  // Seconds become milliseconds, so 60 gives 60000; any negative setting becomes exactly -1.
  cache.ttl_ms = set.dns_cache_timeout_s < 0 ? -1 : set.dns_cache_timeout_s * 1000;
  return cache;
}

std::string dns_cache_key(const std::string &host, int port, int family) {
  return ascii::lowered(host) + ":" + std::to_string(port) + ":" + std::to_string(family);
}

bool from_resolve_list(const Settings &set, const std::string &host, int port, net::Lookup *out) {
  for (std::string entry : set.resolve) {
    if (!entry.empty() && entry[0] == '+') entry.erase(0, 1);
    if (entry.empty() || entry[0] == '-') continue;
    size_t c1 = entry.find(':');
    size_t c2 = c1 == std::string::npos ? c1 : entry.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    // The first entry that matches decides, so later entries for the same host and port are not
    // looked at.
    if (!ascii::iequals(entry.substr(0, c1), host) ||
        atoi(entry.substr(c1 + 1, c2 - c1 - 1).c_str()) != port)
      continue;
    std::string addrs = entry.substr(c2 + 1);
    size_t pos = 0;
    // The bound is <= so that an empty piece, such as one after a trailing comma, still gets a
    // pass; it fails to parse and adds nothing.
    while (pos <= addrs.size()) {
      size_t comma = addrs.find(',', pos);
      std::string a = addrs.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      if (a.size() > 2 && a.front() == '[') a = a.substr(1, a.size() - 2);
      net::Address addr;
      if (net::parse_literal(a, port, &addr)) out->addresses.push_back(addr);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    out->done = true;
    out->result = out->addresses.empty() ? VORP_COULDNT_RESOLVE_HOST : VORP_OK;
    return true;
  }
  return false;
}

void NameLookup::start(Settings &set, Loop *loop, const std::string &host, int port) {
  set_ = &set;
  loop_ = loop;
  kept_ = false;
  cache_key_.clear();
  int family = set.ip_resolve == VORP_IPRESOLVE_V4   ? AF_INET
               : set.ip_resolve == VORP_IPRESOLVE_V6 ? AF_INET6
                                                     : AF_UNSPEC;
  auto local = std::make_shared<net::Lookup>();
  if (from_resolve_list(set, host, port, local.get())) {
    lookup_ = local;
    return;
  }
  share::DnsCache &cache = dns_cache_of(set, loop);
  std::vector<share::CachedAddress> cached;
  std::string key = dns_cache_key(host, port, family);
  if (cache.get(key, now_ms(), &cached)) {
    for (auto &c : cached) local->addresses.push_back({c.sa, c.len});
    local->done = true;
    lookup_ = local;
    return;
  }
  // Set only on the resolver path: an empty key tells addresses() that the answer came from an
  // entry or the cache and must not be stored again.
  cache_key_ = key;
  lookup_ = loop->resolver.lookup(host, port, family);
}

const std::vector<net::Address> &NameLookup::addresses() {
  static const std::vector<net::Address> none;
  if (!done()) return none;
  if (lookup_->result != 0) lookup_->addresses.clear();
  // Failed lookups are emptied above and so never cached, and kept_ limits the store to the first
  // call after completion.
  if (!kept_ && !cache_key_.empty() && !lookup_->addresses.empty()) {
    std::vector<share::CachedAddress> keep;
    for (auto &a : lookup_->addresses) keep.push_back({a.sa, a.len});
    dns_cache_of(*set_, loop_).put(cache_key_, std::move(keep), now_ms());
  }
  kept_ = true;
  return lookup_->addresses;
}

}  // namespace vorp::engine
