// What makes a connection fit a transfer: a kept or shared connection is
// handed only to a transfer whose key compares equal in every part.
#pragma once

#include <string>

namespace vorp::conn {

struct Key {
  std::string scheme;  // lower case
  std::string host;    // lower case, as in the URL (brackets kept)
  int port = 0;
  // Where the socket really goes when that is not host:port (connect-to,
  // a Unix socket path).
  std::string route;
  // Every hop in front of the server: pre-proxy, proxy, and the TLS
  // configuration towards a TLS proxy.
  std::string proxy;
  std::string tls;      // the TLS configuration towards the server
  std::string haproxy;  // the client address claimed in a PROXY line
  // The protocols offered in ALPN, or the one spoken by prior knowledge.
  std::string protocols;
  // Who the session logged in as, where a login belongs to the connection.
  std::string login;
  bool haproxy_line = false;

  bool operator==(const Key &) const = default;
  bool empty() const { return scheme.empty(); }
  // The host part the per-host limit counts by.
  bool same_host(const Key &o) const { return host == o.host && port == o.port; }
};

}  // namespace vorp::conn
