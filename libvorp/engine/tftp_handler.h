// tftp://: one file down or up over UDP. The server answers from a port of
// its own (the transfer ID), so no connection is made: the stream opens an
// unconnected datagram socket and keeps to the server's address.
#pragma once

#include "engine/protocol.h"

namespace vorp::engine {

class TftpHandler : public Handler {
 public:
  std::string_view scheme() const override { return "tftp"; }
  int default_port() const override { return 69; }
  int begin(Transfer &t) const override;
  int open_stream(ProtoSink &sink, Connection *conn, bool reused,
                  std::unique_ptr<ProtoStream> *out) const override;
};

}  // namespace vorp::engine
