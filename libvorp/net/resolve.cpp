/*
 * Turns host names and literal addresses into socket addresses with the port filled in. lookup()
 * returns a shared Lookup that is complete at once for literals and special names; with c-ares,
 * other names are completed later by a callback, while the caller alternates fill_poll(), its own
 * poll and process(). pending_ counts the queries still open and gates both of those calls. Built
 * without c-ares, lookup() blocks in getaddrinfo() and the polling calls do nothing.
 */
#include "net/resolve.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <cstring>

#include "util/ascii.h"
#include "vorp/vorp.h"

#ifdef VORP_HAVE_CARES
#include <ares.h>
#endif

namespace vorp::net {

namespace {

// Matches the label itself or a name below it, ignoring case and one trailing dot: "a.localhost."
// matches "localhost", but "notlocalhost" does not, because the character before the tail is 't'
// and not '.'. The label must be given in lower case.
bool ends_with_label(const std::string &host, const char *label) {
  std::string h = ascii::lowered(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  size_t n = std::strlen(label);
  if (h == label) return true;
  return h.size() > n && h.compare(h.size() - n, n, label) == 0 && h[h.size() - n - 1] == '.';
}

void add_loopback(int family, int port, std::vector<Address> *out) {
  Address a;
  if (family != AF_INET6 && parse_literal("127.0.0.1", port, &a)) out->push_back(a);
  if (family != AF_INET && parse_literal("::1", port, &a)) out->push_back(a);
}

}  // namespace

std::string address_text(const sockaddr *sa) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, buf, sizeof buf);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, buf, sizeof buf);
  return buf;
}

int address_port(const sockaddr *sa) {
  if (sa->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
  if (sa->sa_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
  return 0;
}

bool parse_literal(const std::string &text, int port, Address *out) {
  std::memset(out, 0, sizeof *out);
  auto *v4 = reinterpret_cast<sockaddr_in *>(&out->sa);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    out->len = sizeof(sockaddr_in);
    return true;
  }
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out->sa);
  std::string addr = text;
  std::string zone;
  size_t pct = addr.find('%');
  // inet_pton() does not take a zone, so it is cut off first: "fe80::1%3" becomes "fe80::1" with
  // zone "3".
  if (pct != std::string::npos) {
    zone = addr.substr(pct + 1);
    addr.resize(pct);
  }
  if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    if (!zone.empty()) {
      char *end;
      // strtoul() stops at the first non-digit: "3" is consumed whole and used as the index, while
      // "eth0" leaves text over and is looked up by name.
      unsigned long id = std::strtoul(zone.c_str(), &end, 10);
      // A zone is an interface number or name.
      v6->sin6_scope_id = *end ? if_nametoindex(zone.c_str()) : static_cast<uint32_t>(id);
    }
    out->len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

#ifdef VORP_HAVE_CARES

struct Resolver::Channel {
  ares_channel channel = nullptr;
  bool ok = false;
};

// c-ares takes a plain function pointer, so the callback lives in a struct that Resolver befriends
// to let it lower pending_.
struct ResolverAccess {
  // Created by lookup() and deleted by done(). Its shared_ptr keeps the Lookup alive even if the
  // caller drops its own.
  struct Pending {
    std::shared_ptr<Lookup> lookup;
    Resolver *resolver;
    int port;
  };
  static void done(void *arg, int status, int, struct ares_addrinfo *res) {
    auto *p = static_cast<Pending *>(arg);
    if (status == ARES_SUCCESS && res) {
      for (ares_addrinfo_node *n = res->nodes; n; n = n->ai_next) {
        if (n->ai_family != AF_INET && n->ai_family != AF_INET6) continue;
        Address a;
        std::memset(&a, 0, sizeof a);
        std::memcpy(&a.sa, n->ai_addr, n->ai_addrlen);
        a.len = n->ai_addrlen;
        // The query names no service, so the port is filled in here.
        if (a.family() == AF_INET)
          reinterpret_cast<sockaddr_in *>(&a.sa)->sin_port = htons(static_cast<uint16_t>(p->port));
        else
          reinterpret_cast<sockaddr_in6 *>(&a.sa)->sin6_port =
              htons(static_cast<uint16_t>(p->port));
        p->lookup->addresses.push_back(a);
      }
    }
    if (res) ares_freeaddrinfo(res);
    // A failed query and a reply without IPv4 or IPv6 nodes end as the same error.
    p->lookup->result = p->lookup->addresses.empty() ? VORP_COULDNT_RESOLVE_HOST : VORP_OK;
    p->lookup->done = true;
    if (p->resolver) --p->resolver->pending_;
    delete p;
  }
};

Resolver::Resolver() = default;

Resolver::~Resolver() {
  // Done in the destructor body, while pending_ still exists, because the cancelled callbacks
  // decrement it through their Resolver pointer.
  if (channel_ && channel_->ok) {
    // Cancelled lookups call back with ARES_EDESTRUCTION; nobody waits on them.
    ares_destroy(channel_->channel);
  }
}

std::shared_ptr<Lookup> Resolver::lookup(const std::string &host, int port, int family) {
  auto result = std::make_shared<Lookup>();
  Address a;
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  if (parse_literal(bare, port, &a)) {
    // A literal of the wrong family leaves the list empty and so fails at the end, without a name
    // server being asked.
    if (family == AF_UNSPEC || family == a.family()) result->addresses.push_back(a);
  } else if (ends_with_label(bare, "localhost")) {
    add_loopback(family, port, &result->addresses);
  } else if (ends_with_label(bare, "invalid") || bare.empty()) {
    // Never asked of a name server.
  } else {
    // The channel is made for the first name that needs it; if ares_init() fails, this and later
    // such lookups fall through to the error below.
    if (!channel_) {
      channel_ = std::make_unique<Channel>();
      channel_->ok = ares_init(&channel_->channel) == ARES_SUCCESS;
    }
    if (channel_->ok) {
      ares_addrinfo_hints hints;
      std::memset(&hints, 0, sizeof hints);
      hints.ai_family = family;
      hints.ai_socktype = SOCK_STREAM;
      auto *p = new ResolverAccess::Pending{result, this, port};
      // Counted before the call, since c-ares may run done() before ares_getaddrinfo() returns.
      ++pending_;
      ares_getaddrinfo(channel_->channel, bare.c_str(), nullptr, &hints, ResolverAccess::done, p);
      return result;
    }
  }
  result->result = result->addresses.empty() ? VORP_COULDNT_RESOLVE_HOST : VORP_OK;
  result->done = true;
  return result;
}

void Resolver::fill_poll(std::vector<pollfd> *fds, int64_t *timeout_ms) {
  if (!channel_ || !channel_->ok || pending_ == 0) return;
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  int bits = ares_getsock(channel_->channel, socks, ARES_GETSOCK_MAXNUM);
  // Slots that c-ares does not use have neither bit set, and their socks entry must not be read.
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short ev = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) ev |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) ev |= POLLOUT;
    if (ev) fds->push_back({socks[i], ev, 0});
  }
  timeval tv;
  timeval *t = ares_timeout(channel_->channel, nullptr, &tv);
  if (t) {
    // 1 s and 250000 us give 1250 ms. A negative *timeout_ms means no limit yet and is replaced;
    // otherwise the smaller value wins.
    int64_t ms = static_cast<int64_t>(t->tv_sec) * 1000 + t->tv_usec / 1000;
    if (*timeout_ms < 0 || ms < *timeout_ms) *timeout_ms = ms;
  }
}

void Resolver::process(const std::vector<pollfd> &fds) {
  if (!channel_ || !channel_->ok || pending_ == 0) return;
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  int bits = ares_getsock(channel_->channel, socks, ARES_GETSOCK_MAXNUM);
  bool any = false;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    if (!ARES_GETSOCK_READABLE(bits, i) && !ARES_GETSOCK_WRITABLE(bits, i)) continue;
    for (const pollfd &p : fds) {
      if (p.fd != socks[i] || !p.revents) continue;
      // Errors and hang-ups count as readable so that c-ares reads the socket and notices the
      // failure.
      ares_socket_t r = (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD;
      ares_socket_t w = (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD;
      ares_process_fd(channel_->channel, r, w);
      any = true;
    }
  }
  // Time-outs and retries are handled by a call without ready descriptors.
  if (!any) ares_process_fd(channel_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

int resolver_version_num() {
  int v = 0;
  ares_version(&v);
  return v;
}

#else

// Empty but complete, because the unique_ptr in Resolver needs the full type where the destructor
// is defined.
struct Resolver::Channel {};
Resolver::Resolver() = default;
Resolver::~Resolver() = default;

std::shared_ptr<Lookup> Resolver::lookup(const std::string &host, int port, int family) {
  // Without c-ares the system resolver blocks; acceptable only as a fallback.
  auto result = std::make_shared<Lookup>();
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  Address a;
  if (parse_literal(bare, port, &a)) {
    if (family == AF_UNSPEC || family == a.family()) result->addresses.push_back(a);
  } else if (ends_with_label(bare, "localhost")) {
    add_loopback(family, port, &result->addresses);
  } else if (!ends_with_label(bare, "invalid")) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // Passing the port as the service makes getaddrinfo() fill it into each address.
    if (getaddrinfo(bare.c_str(), std::to_string(port).c_str(), &hints, &res) == 0) {
      for (addrinfo *n = res; n; n = n->ai_next) {
        std::memset(&a, 0, sizeof a);
        std::memcpy(&a.sa, n->ai_addr, n->ai_addrlen);
        a.len = n->ai_addrlen;
        result->addresses.push_back(a);
      }
      freeaddrinfo(res);
    }
  }
  result->result = result->addresses.empty() ? VORP_COULDNT_RESOLVE_HOST : VORP_OK;
  result->done = true;
  return result;
}
// lookup() has finished before it returns, so there is nothing to wait for or drive.
void Resolver::fill_poll(std::vector<pollfd> *, int64_t *) {}
void Resolver::process(const std::vector<pollfd> &) {}
int resolver_version_num() { return 0; }

#endif

}  // namespace vorp::net
