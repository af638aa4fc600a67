// telnet://: the server's data to the caller's writer, the caller's upload
// data (standard input or -T) to the server, options negotiated on the way.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class TelnetHandler : public Handler {
 public:
  std::string_view scheme() const override { return "telnet"; }
  int default_port() const override { return 23; }
  int begin(Transfer &t) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;
};

}  // namespace vorp::engine
