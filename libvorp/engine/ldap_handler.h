// ldap:// and ldaps://: the search the URL names, each entry written as it
// comes; a simple bind with the user setting, anonymous otherwise.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class LdapHandler : public Handler {
 public:
  explicit LdapHandler(bool tls) : tls_(tls) {}
  std::string_view scheme() const override { return tls_ ? "ldaps" : "ldap"; }
  int default_port() const override { return tls_ ? 636 : 389; }
  int begin(Transfer &t) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;

 private:
  bool tls_;
};

}  // namespace vorp::engine
