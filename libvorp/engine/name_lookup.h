// Resolving for a stream that opens its own socket (TFTP's datagrams): the
// caller's --resolve entries, the DNS cache of the loop or share, then the
// loop's resolver, as a connect job resolves.
#pragma once

#include <memory>
#include <string>

#include "net/resolve.h"
#include "share/state.h"

namespace vorp::engine {

class Loop;
struct Settings;

// The --resolve entry for host and port ("host:port:addr[,addr]", "+" kept,
// "-" removals skipped): true with `out` done (its addresses, or the
// failure when none of them parses); false when no entry names them.
bool from_resolve_list(const Settings &set, const std::string &host, int port, net::Lookup *out);
// The loop's or the share's DNS cache, with the transfer's lifetime set.
share::DnsCache &dns_cache_of(Settings &set, Loop *loop);
std::string dns_cache_key(const std::string &host, int port, int family);

class NameLookup {
 public:
  // `host` without brackets.
  void start(Settings &set, Loop *loop, const std::string &host, int port);
  bool done() const { return lookup_ && lookup_->done; }
  // Still waiting for the loop's resolver (the loop wakes the stream).
  bool waits() const { return lookup_ && !lookup_->done; }
  // Once done: the addresses, cached for later lookups; empty when the
  // name could not be resolved.
  const std::vector<net::Address> &addresses();

 private:
  Settings *set_ = nullptr;
  Loop *loop_ = nullptr;
  std::string cache_key_;  // "" when nothing is to be cached
  std::shared_ptr<net::Lookup> lookup_;
  bool kept_ = false;
};

}  // namespace vorp::engine
